#pragma once
// Child processes of the run time.
//
// A child is started without a shell from an explicit argument list, with standard input from
// the null device and standard output and error on pipes. Dropping its handle while it still
// runs kills it (SIGKILL) and reaps it. The pipes are read asynchronously, one line at a time or
// whole.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::shell {

// The longest line that a reader hands out whole. A longer one comes in pieces of at most this
// many bytes, cut between characters, so that a child that never ends a line can't fill memory.
inline constexpr std::size_t kLongestLine = 64 * 1024;
// The most that `capture` keeps of each output: the first bytes of standard output, the last
// (whole lines) of standard error. The rest is read and dropped.
inline constexpr std::size_t kMostCaptured = 1024 * 1024;

// Drops the front of `text` so that at most `most` bytes are left, beginning with a whole line.
void keep_last_lines(std::string& text, std::size_t most);

// Reads one pipe of a child.
class LineReader {
 public:
  enum class Status { line, end, failure };
  struct Next {
    Status status = Status::end;
    std::string text;  // the line, without its "\n" and a "\r" before it
    int error = 0;     // the errno of a failure; EILSEQ for a line that is not UTF-8
    bool cut = false;  // a piece of a longer line: the line goes on after it
  };
  // Which end of an output `read_all` keeps.
  enum class Keep { first, last };

  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  ~LineReader();

  // Waits until a whole line, the end of the output or a read failure is at hand, without taking
  // it. The wait may be cancelled (or lose a race) at any point without losing any output.
  Task<void> ready();
  // Takes what `ready` found: the next line; a last line without "\n" counts as a line.
  Next take();
  // `ready`, then `take`.
  Task<Next> next();
  // Up to `most` bytes of everything up to the end of the output (the first ones, or the last
  // whole lines), and the errno of a read failure (0 at the end of the output).
  Task<std::pair<std::string, int>> read_all(std::size_t most, Keep keep);

 private:
  friend class Child;
  struct Impl;
  explicit LineReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ExitStatus {
  int code = -1;   // the exit code, -1 when the child ended by a signal
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
};

class Child {
 public:
  // Starts `program` with `args` (argv[0] is the program's path). The child inherits the
  // environment. Fails with the system's error text ("No such file or directory (os error 2)").
  static Result<Child> start(const std::filesystem::path& program, const std::vector<std::string>& args);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // kills and reaps a child that has not been waited for

  // The pipes, each given out once; absent afterwards.
  std::optional<LineReader> take_stdout();
  std::optional<LineReader> take_stderr();

  // Waits for the child to end and reaps it; absent when no status could be obtained.
  Task<std::optional<ExitStatus>> wait();
  // Sends SIGKILL; a failure (the child is already gone) is ignored.
  void kill();
  int pid() const;

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct Captured {
  ExitStatus status;  // code -1 and signal 0 when no status could be obtained
  std::string out;    // the first kMostCaptured bytes
  std::string err;    // the last kMostCaptured bytes, whole lines
};

// Runs a child to its end and collects both outputs (as much of each as Captured keeps). Fails with the system's error text
// when it cannot be started or read; absent when `limit` passed first (the child is killed).
Task<Result<std::optional<Captured>>> capture(std::filesystem::path program, std::vector<std::string> args,
                                              std::chrono::steady_clock::duration limit);

}  // namespace quillora::shell
