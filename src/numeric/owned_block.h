// owned_block.h - working storage of a known number of elements, obtained
// from the library's one allocator and released when its owner goes: a
// block of n trivially copyable values, and an array of n objects built in
// place. A failure to obtain is silent (ok() false), for callers that report
// it in their own words.
#ifndef PEMRIX_NUMERIC_OWNED_BLOCK_H
#define PEMRIX_NUMERIC_OWNED_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "allocation.h"

namespace pemrix {

// n values of T (uninitialised). An empty block is a valid placeholder.
template <typename T>
class OwnedBlock {
    static_assert(std::is_trivially_copyable<T>::value, "a block holds plain values");

  public:
    OwnedBlock() = default;
    ~OwnedBlock() { release_block(data_); }
    OwnedBlock(const OwnedBlock &) = delete;
    OwnedBlock &operator=(const OwnedBlock &) = delete;

    // Obtains n values (n * sizeof(T) must fit a size: the caller checks
    // it); false when the block cannot be had. A block held before is
    // released first.
    bool obtain(std::size_t n) {
        release_block(data_);
        data_ = nullptr;
        size_ = 0;
        void *block = obtain_block(n * sizeof(T));
        if (block == nullptr) return false;
        data_ = static_cast<T *>(block);
        size_ = n;
        return true;
    }
    // Obtains n values, each set to value.
    bool obtain_filled(std::size_t n, T value) {
        if (!obtain(n)) return false;
        for (std::size_t k = 0; k < n; ++k) data_[k] = value;
        return true;
    }

    bool ok() const { return data_ != nullptr; }
    std::size_t size() const { return size_; }
    T *get() const { return data_; }
    T &operator[](std::size_t k) const { return data_[k]; }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

// n objects of T, default-constructed in one block and destroyed, last
// first, when the array goes.
template <typename T>
class OwnedArray {
  public:
    OwnedArray() = default;
    ~OwnedArray() { clear(); }
    OwnedArray(const OwnedArray &) = delete;
    OwnedArray &operator=(const OwnedArray &) = delete;

    bool obtain(std::size_t n) {
        clear();
        void *block = obtain_block(n * sizeof(T));
        if (block == nullptr) return false;
        data_ = static_cast<T *>(block);
        for (; size_ < n; ++size_) new (data_ + size_) T();
        return true;
    }

    bool ok() const { return data_ != nullptr; }
    std::size_t size() const { return size_; }
    T &operator[](std::size_t k) const { return data_[k]; }
    T *begin() const { return data_; }
    T *end() const { return data_ + size_; }

  private:
    void clear() {
        while (size_ > 0) data_[--size_].~T();
        release_block(data_);
        data_ = nullptr;
    }
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

// One T built in a block of the library's storage and held by any number of
// owners: copies share it, and the last owner to go destroys it. The count
// is not atomic: owners are made and dropped on one thread.
template <typename T>
class Shared {
  public:
    Shared() = default;
    ~Shared() { drop(); }
    Shared(const Shared &other) : held_(other.held_) {
        if (held_ != nullptr) ++held_->owners;
    }
    Shared &operator=(const Shared &other) {
        if (this != &other) {
            drop();
            held_ = other.held_;
            if (held_ != nullptr) ++held_->owners;
        }
        return *this;
    }

    // A new T (default-constructed) held by this owner alone; false when
    // its block cannot be had.
    bool make() {
        drop();
        void *block = obtain_block(sizeof(Held));
        if (block == nullptr) return false;
        held_ = new (block) Held();
        return true;
    }

    bool ok() const { return held_ != nullptr; }
    T *get() const { return held_ != nullptr ? &held_->value : nullptr; }
    T &operator*() const { return held_->value; }
    T *operator->() const { return &held_->value; }
    int owners() const { return held_ != nullptr ? held_->owners : 0; }

  private:
    struct Held {
        T value;
        int owners = 1;
    };
    void drop() {
        if (held_ == nullptr) return;
        if (--held_->owners == 0) {
            held_->~Held();
            release_block(held_);
        }
        held_ = nullptr;
    }
    Held *held_ = nullptr;
};

}  // namespace pemrix

#endif
