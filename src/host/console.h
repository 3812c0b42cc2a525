// console.h - the library's one route to the R console.
//
// Every text the library shows goes through console_print, which formats it
// and hands the finished text to Rprintf as a host call. Nothing else in the
// library calls Rprintf. While a ConsoleCollector is open the texts are kept
// instead, for an entry point that returns them to R.
#ifndef PEMRIX_CONSOLE_H
#define PEMRIX_CONSOLE_H

namespace pemrix {

// Formats like printf and hands the whole text to the console in one piece.
void console_print(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The three-line error report: a fixed header, the message and a fixed
// trailer. Returns to the caller.
void error_report(const char *message);

// Keeps console text instead of printing it, while a Collecting of it is in
// scope: the number of lines and the first kKeptLines of them (each up to
// kLineWidth characters), in constant storage however many lines come, so a
// flood of reports costs time linear in its length. A text that does not end
// its line counts as a line of its own at the end. The innermost Collecting
// collects.
class ConsoleCollector {
  public:
    static constexpr int kKeptLines = 20;
    static constexpr int kLineWidth = 256;

    ConsoleCollector() = default;
    ConsoleCollector(const ConsoleCollector &) = delete;
    ConsoleCollector &operator=(const ConsoleCollector &) = delete;

    class Collecting {
      public:
        explicit Collecting(ConsoleCollector &collector);
        ~Collecting();
        Collecting(const Collecting &) = delete;
        Collecting &operator=(const Collecting &) = delete;

      private:
        ConsoleCollector *outer_;
    };

    long lines() const { return complete_ + (pending_ > 0 ? 1 : 0); }
    int kept() const;
    // Line k of the kept ones, 0 <= k < kept(), without its newline.
    const char *line(int k) const;
    void add(const char *text);

  private:
    long complete_ = 0;
    int pending_ = 0;  // characters of the line in progress
    char first_[kKeptLines][kLineWidth];
};

}  // namespace pemrix

#endif
