// fuzz_host.h - the embedded R that every fuzz target runs on, and a reader
// of typed values from the fuzzer's bytes.
#ifndef PEMRIX_FUZZ_HOST_H
#define PEMRIX_FUZZ_HOST_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

// Starts R once (base R only, console output discarded, R's default
// generator seeded).
void start_host();

// Aborts unless every block the library obtained has been released (the
// fuzzer's own leak check is off: R's allocations would set it off on every
// input that draws).
void expect_all_released();

// While it lives, the working directory is a private temporary directory
// (the same one for the whole run); the fuzzer's own relative paths work
// again once it is gone.
class WorkingDirectory {
  public:
    WorkingDirectory();
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

  private:
    int previous_;
};

// Seeds R's generator with set.seed(1), so that a call draws the same
// uniforms whenever its input is run.
void reseed();

// Reads typed values off the input; past its end every value is 0.
class Input {
  public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    template <typename T>
    T take() {
        T value{};
        if (used_ + sizeof(T) <= size_) {
            std::memcpy(&value, data_ + used_, sizeof(T));
            used_ += sizeof(T);
        } else {
            used_ = size_;
        }
        return value;
    }
    double take_double() { return take<double>(); }
    int take_int() { return take<std::int32_t>(); }
    // An int in 0..bound.
    int take_bounded(int bound) {
        const std::uint32_t raw = take<std::uint32_t>();
        return static_cast<int>(raw % static_cast<std::uint32_t>(bound + 1));
    }
    std::size_t remaining() const { return size_ - used_; }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace fuzz

#endif
