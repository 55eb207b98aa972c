/*
 * Starts children with posix_spawn, their outputs on pipes read by LineReaders on the runtime's
 * executor, and follows each child through a pidfd held in a shared Reaper. The Reaper outlives
 * the Child while a blocking-pool job from wait or from the destructor still holds it; its mutex
 * and flag keep the status of whichever call reaped. capture starts a child, reads both pipes to
 * their end at once and then waits for its status, all under a time limit.
 */
#include "shell/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
// This glibc's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <array>
#include <cerrno>
#include <tuple>
#include <mutex>

#include "shell/files.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"

extern char** environ;

namespace quillora::shell {

namespace asio = boost::asio;

namespace {

// How long a dropped handle waits for its killed child before leaving the reaping to the
// blocking pool (a child stuck in the kernel may take longer to die).
constexpr int kReapWaitMs = 1000;

bool valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

// Drops the line and its '\n' from the buffer, and a '\r' before it: "ab\r\ncd" with end 3 gives
// "ab", leaving "cd".
std::string take_line(std::string& buffer, std::size_t end) {
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Where a piece of the first `most` bytes of the text ends: before a last character that those
// bytes would cut.
std::size_t piece_end(std::string_view text, std::size_t most) {
  // Steps back over at most three continuation bytes (10xxxxxx) to the last character's lead byte.
  // With most 5 and a three-byte character at bytes 3 to 5, lead stops at 3, 3 + 3 > 5, so the
  // piece ends at 3.
  std::size_t lead = most - 1;
  while (lead > 0 && most - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  const auto first = static_cast<unsigned char>(text[lead]);
  const std::size_t length = first < 0xC0 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
  // A lead at 0 keeps all `most` bytes, so a piece is never empty.
  return lead > 0 && lead + length > most ? lead : most;
}

}  // namespace

// Searching from one byte before the last `most` keeps a window that already starts a line whole:
// "aa\nbbb\n" with most 4 finds the '\n' at 2 and leaves "bbb\n"; with no '\n' in reach, nothing
// is left.
void keep_last_lines(std::string& text, std::size_t most) {
  if (text.size() <= most) return;
  const auto line_end = text.find('\n', text.size() - most - 1);
  text.erase(0, line_end == std::string::npos ? text.size() : line_end + 1);
}

// ---------------------------------------------------------------------------------------------
// LineReader

struct LineReader::Impl {
  explicit Impl(int fd) : pipe(Runtime::instance().executor(), fd) {}
  asio::posix::stream_descriptor pipe;
  std::string buffer;
  boost::system::error_code ended;  // the end of the output or a read failure, once met
};

LineReader::LineReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;
LineReader::~LineReader() = default;

// Returns at once when take already has something, so the buffer stays within kLongestLine.
Task<void> LineReader::ready() {
  Impl& self = *impl_;
  if (self.ended || self.buffer.size() >= kLongestLine || self.buffer.find('\n') != std::string::npos) co_return;
  // Bytes read before a cancellation stay in the buffer, so nothing is lost. A full buffer
  // without a line end ("not found") holds a piece of a long line.
  auto [error, size] = co_await asio::async_read_until(
      self.pipe, asio::dynamic_buffer(self.buffer, kLongestLine), '\n', asio::as_tuple(asio::use_awaitable));
  (void)size;
  // A cancellation is rethrown, not stored in ended, so the next ready goes on from the buffered
  // bytes.
  if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
  // not_found only means the buffer filled without a line end.
  if (error && error != asio::error::not_found) self.ended = error;
}

// Buffered lines, pieces and a last unended line all come out before a failure or the end is
// reported.
LineReader::Next LineReader::take() {
  Impl& self = *impl_;
  Next next;
  if (auto end = self.buffer.find('\n'); end != std::string::npos) {
    next.status = Status::line;
    next.text = take_line(self.buffer, end);
  } else if (self.buffer.size() >= kLongestLine) {
    next.status = Status::line;
    next.cut = true;
    // Cut between characters, a piece of valid UTF-8 passes the check below.
    const std::size_t end = piece_end(self.buffer, kLongestLine);
    next.text = self.buffer.substr(0, end);
    self.buffer.erase(0, end);
  } else if (self.ended && !self.buffer.empty()) {
    next.status = Status::line;
    next.text = std::exchange(self.buffer, {});
  } else if (self.ended && self.ended != asio::error::eof) {
    next.status = Status::failure;
    next.error = self.ended.value();
    return next;
  } else {
    next.status = Status::end;
    return next;
  }
  // Bytes that aren't UTF-8 end the reader: with ended set to EILSEQ and nothing buffered, every
  // later take reports the same failure.
  if (!valid_utf8(next.text)) {
    next = Next{Status::failure, {}, EILSEQ};
    self.ended = boost::system::error_code(EILSEQ, boost::system::system_category());
    self.buffer.clear();
  }
  return next;
}

Task<LineReader::Next> LineReader::next() {
  co_await ready();
  co_return take();
}

// Reads on from what ready left buffered until the end or a failure, so output past `most` is
// still drained.
Task<std::pair<std::string, int>> LineReader::read_all(std::size_t most, Keep keep) {
  Impl& self = *impl_;
  std::string kept = std::exchange(self.buffer, {});
  std::array<char, 1 << 16> chunk;
  bool mid_line = false;  // the start of the line being read was dropped: the rest goes too
  boost::system::error_code error;
  while (!error) {
    std::size_t size = 0;
    std::tie(error, size) =
        co_await self.pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
    std::string_view got(chunk.data(), size);
    if (keep == Keep::first) {
      // Appends only the room left: with most 10, 8 kept and 5 bytes read, 2 are appended.
      kept.append(got.substr(0, most - std::min(most, kept.size())));
      continue;
    }
    // A trim that left nothing found no line start in its window, so bytes up to the next '\n' are
    // the rest of a dropped line.
    if (mid_line) {
      const auto line_end = got.find('\n');
      if (line_end == std::string_view::npos) continue;
      got.remove_prefix(line_end + 1);
      mid_line = false;
    }
    kept.append(got);
    // Trimmed only once it has grown to twice the most, so that keeping costs little per byte.
    if (kept.size() > 2 * most) {
      keep_last_lines(kept, most);
      mid_line = kept.empty();
    }
  }
  if (keep == Keep::last) keep_last_lines(kept, most);
  if (error != asio::error::eof) co_return std::pair<std::string, int>{std::move(kept), error.value()};
  co_return std::pair<std::string, int>{std::move(kept), 0};
}

// ---------------------------------------------------------------------------------------------
// Child

namespace {

// The child's process descriptor and its reaping, shared with a blocking-pool thread that waits.
struct Reaper {
  Reaper(int fd, pid_t p) : pidfd(fd), pid(p) {}
  ~Reaper() { ::close(pidfd); }

  // Reaps the child; `block` waits for it to end. True once the child is reaped (by anyone).
  bool reap(bool block) {
    {
      // waitid runs without the lock, so one thread's blocking wait never holds up another's
      // non-blocking reap.
      std::lock_guard lock(mutex);
      if (reaped) return true;
    }
    siginfo_t info{};
    int result = 0;
    // Retried when a signal interrupts it; errno is saved at once.
    do {
      result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | (block ? 0 : WNOHANG));
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    std::lock_guard lock(mutex);
    if (result != 0) {
      if (error == ECHILD) reaped = true;  // reaped elsewhere; its status is not ours to know
      return reaped;
    }
    if (info.si_pid == 0) return false;  // still running
    reaped = true;
    ExitStatus exit;
    // Otherwise the child was killed or dumped, and si_status is the signal.
    if (info.si_code == CLD_EXITED) {
      exit.code = info.si_status;
    } else {
      exit.signal = info.si_status;
    }
    status = exit;
    return true;
  }

  void kill() { ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0); }

  const int pidfd;
  const pid_t pid;
  std::mutex mutex;
  bool reaped = false;
  std::optional<ExitStatus> status;
};

struct FileActions {
  FileActions() { ::posix_spawn_file_actions_init(&actions); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
  posix_spawn_file_actions_t actions;
};

struct SpawnAttributes {
  SpawnAttributes() { ::posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes); }
  posix_spawnattr_t attributes;
};

}  // namespace

struct Child::Impl {
  std::shared_ptr<Reaper> reaper;
  std::optional<LineReader> out;
  std::optional<LineReader> err;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
// The old child goes into a local whose destructor kills and reaps it before this handle takes the
// other's; the check keeps self-assignment from killing its own child.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Child::~Child() {
  if (!impl_ || !impl_->reaper) return;
  auto reaper = std::move(impl_->reaper);
  // A child already reaped, or exited and reaped now without blocking, is not killed.
  if (reaper->reap(false)) return;
  reaper->kill();
  // The pidfd turns readable once the child exits, so poll waits at most kReapWaitMs for the kill
  // to land.
  pollfd ready{reaper->pidfd, POLLIN, 0};
  if (::poll(&ready, 1, kReapWaitMs) > 0 && reaper->reap(false)) return;
  // The job's copy of the Reaper keeps the pidfd open until it has reaped.
  BlockingPool::instance().submit([reaper] { reaper->reap(true); });
}

Result<Child> Child::start(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  Descriptor out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  Descriptor err_read(err_pipe[0]), err_write(err_pipe[1]);

  FileActions files;
  ::posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&files.actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), 2);
  // Nothing else of this process leaks into the child, whatever a library left open.
  ::posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);

  // The child starts with no signal blocked and each at its default action, whatever this process
  // set.
  SpawnAttributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes.attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  ::posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv points into `args` and ends with a null; argv[0] is args' first element, not `program`.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int error = ::posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
      error != 0) {
    return fail(system_error_text(error));
  }
  const int pidfd = ::pidfd_open(pid, 0);
  // Without a pidfd the child can't be followed, so it is killed and waited for at once; errno is
  // saved first.
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(system_error_text(error));
  }

  auto impl = std::make_unique<Impl>();
  impl->reaper = std::make_shared<Reaper>(pidfd, pid);
  impl->out.emplace(LineReader(std::make_unique<LineReader::Impl>(out_read.release())));
  impl->err.emplace(LineReader(std::make_unique<LineReader::Impl>(err_read.release())));
  return Child(std::move(impl));
}

std::optional<LineReader> Child::take_stdout() { return std::exchange(impl_->out, std::nullopt); }
std::optional<LineReader> Child::take_stderr() { return std::exchange(impl_->err, std::nullopt); }

// The blocking reap runs on the blocking pool, off the executor; absent when the job yields no
// outcome or the Reaper recorded no status (a child reaped elsewhere).
Task<std::optional<ExitStatus>> Child::wait() {
  auto reaper = impl_->reaper;
  auto job = [reaper] {
    reaper->reap(true);
    std::lock_guard lock(reaper->mutex);
    return reaper->status;
  };
  auto outcome = co_await spawn_blocking(std::move(job));
  if (!outcome) co_return std::nullopt;
  co_return *outcome;
}

void Child::kill() { impl_->reaper->kill(); }

int Child::pid() const { return impl_->reaper->pid; }

// ---------------------------------------------------------------------------------------------
// capture

namespace {

// Both pipes are read at once: reading one to its end first could leave the child blocked writing
// to the other, full pipe.
Task<Result<Captured>> collect(Child child) {
  using namespace asio::experimental::awaitable_operators;
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  auto read_out = out->read_all(kMostCaptured, LineReader::Keep::first);
  auto read_err = err->read_all(kMostCaptured, LineReader::Keep::last);
  auto [out_all, err_all] = co_await (std::move(read_out) && std::move(read_err));
  // A read failure returns before the wait; dropping the Child then kills and reaps it.
  if (out_all.second != 0) co_return fail(system_error_text(out_all.second));
  if (err_all.second != 0) co_return fail(system_error_text(err_all.second));
  Captured captured;
  captured.out = std::move(out_all.first);
  captured.err = std::move(err_all.first);
  // Waits only after both outputs ended; a missing status keeps code -1 and signal 0.
  auto status = co_await child.wait();
  if (status) captured.status = *status;
  co_return captured;
}

}  // namespace

Task<Result<std::optional<Captured>>> capture(std::filesystem::path program, std::vector<std::string> args,
                                              std::chrono::steady_clock::duration limit) {
  auto child = Child::start(program, args);
  if (!child) co_return child.failure();
  auto whole = collect(std::move(*child));
  // An absent outcome means the limit passed first and leaves answer empty; otherwise it holds
  // collect's failure or its Captured.
  auto outcome = co_await with_timeout(std::move(whole), limit);
  Result<std::optional<Captured>> answer = std::optional<Captured>();
  if (outcome && !*outcome) {
    answer = outcome->failure();
  } else if (outcome) {
    answer = std::optional<Captured>(std::move(**outcome));
  }
  co_return answer;
}

}  // namespace quillora::shell
