#include "shell/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "shell/runtime.hpp"

namespace quillora::shell {
namespace {

using namespace std::chrono_literals;
using Status = LineReader::Status;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

Child start_sh(const std::string& script) {
  auto child = Child::start("/bin/sh", sh(script));
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// Every line of the reader to its end (or failure), as "text" entries and a final marker.
Task<std::vector<std::string>> all_lines(LineReader reader) {
  std::vector<std::string> lines;
  for (;;) {
    auto next = co_await reader.next();
    if (next.status == Status::line) {
      lines.push_back(next.text);
    } else {
      lines.push_back(next.status == Status::end ? "<end>" : "<failure " + std::to_string(next.error) + ">");
      co_return lines;
    }
  }
}

Task<bool> became_ready(LineReader& reader) {
  co_await reader.ready();
  co_return true;
}

bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Child, StartFailureIsTheSystemErrorText) {
  auto child = Child::start("/nonexistent/program", {"/nonexistent/program"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  const auto plain = std::filesystem::temp_directory_path() / ("quillora-process-plain-" + std::to_string(::getpid()));
  std::ofstream(plain) << "echo hi\n";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto not_executable = Child::start(plain, {plain.string()});
  std::filesystem::remove(plain);
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
}

TEST(Child, ReadsLinesWithoutTheirEndsIncludingALastUnterminatedOne) {
  struct Case {
    const char* script;
    std::vector<std::string> lines;
  } cases[] = {
      {"printf 'a\\nb\\r\\n\\nc'", {"a", "b", "", "c", "<end>"}},
      {"printf 'one\\n'", {"one", "<end>"}},
      {"true", {"<end>"}},
      {"printf 'ok\\n\\377\\n'", {"ok", "<failure " + std::to_string(EILSEQ) + ">"}},
  };
  for (const auto& c : cases) {
    auto child = start_sh(c.script);
    auto lines = block_on(all_lines(std::move(*child.take_stdout())));
    EXPECT_EQ(lines, c.lines) << c.script;
  }
}

TEST(Child, StandardInputIsTheNullDeviceAndArgumentsPassUnchanged) {
  // `cat` ends at once on the null device; arguments with spaces and quotes reach the child as is.
  auto child = Child::start("/bin/sh", {"/bin/sh", "-c", "cat; printf '%s|' \"$@\"", "sh", "a b", "'c'", "$HOME"});
  ASSERT_TRUE(child);
  auto lines = block_on(all_lines(std::move(*child->take_stdout())));
  EXPECT_EQ(lines, (std::vector<std::string>{"a b|'c'|$HOME|", "<end>"}));
}

TEST(Child, WaitGivesTheExitCodeOrTheSignal) {
  auto exits = start_sh("exit 3");
  auto status = block_on(exits.wait());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->success());

  auto killed = start_sh("exec sleep 30");
  killed.kill();
  status = block_on(killed.wait());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);

  auto fine = start_sh("exit 0");
  status = block_on(fine.wait());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(Child, DroppingTheHandleKillsAndReapsTheChild) {
  int pid = 0;
  {
    auto child = start_sh("exec sleep 30");
    pid = child.pid();
    EXPECT_FALSE(gone(pid));
  }
  EXPECT_TRUE(gone(pid));  // neither running nor a zombie
}

TEST(Child, ACancelledWaitForALineLosesNothing) {
  auto child = start_sh("sleep 0.3; printf 'first\\nsecond\\n'");
  auto reader = std::move(*child.take_stdout());
  auto early = block_on(with_timeout(became_ready(reader), 20ms));
  EXPECT_FALSE(early.has_value());
  auto lines = block_on(all_lines(std::move(reader)));
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "<end>"}));
}

TEST(Capture, CollectsBothOutputsWholeWithTheStatus) {
  // More than a pipe's buffer on both streams: neither may block the other.
  auto captured = block_on(capture(
      "/bin/sh", sh("head -c 200000 /dev/zero | tr '\\0' o; head -c 100000 /dev/zero | tr '\\0' e >&2; exit 4"),
      10s));
  ASSERT_TRUE(captured) << captured.error();
  ASSERT_TRUE(captured->has_value());
  const auto& whole = **captured;
  EXPECT_EQ(whole.out, std::string(200000, 'o'));
  EXPECT_EQ(whole.err, std::string(100000, 'e'));
  EXPECT_EQ(whole.status.code, 4);
}

// A child that never ends a line can't make a reader hold more than the longest line: a longer
// one comes in pieces, each cut between characters and marked as going on.
TEST(Child, ALinePastTheLongestComesInPieces) {
  const std::string two_bytes = "\xC3\xA9";  // é
  struct Case {
    std::string script;
    std::vector<std::size_t> sizes;  // of the pieces and lines, in order
    std::vector<bool> cut;
  } cases[] = {
      {"head -c 200000 /dev/zero | tr '\\0' x; printf '\\nend\\n'",
       {kLongestLine, kLongestLine, kLongestLine, 200000 - 3 * kLongestLine, 3}, {true, true, true, false, false}},
      // One byte short of the longest, then a two-byte character: the piece ends before it.
      {"head -c " + std::to_string(kLongestLine - 1) + " /dev/zero | tr '\\0' x; printf 'é\\n'",
       {kLongestLine - 1, 2}, {true, false}},
  };
  for (const auto& c : cases) {
    auto child = start_sh(c.script);
    auto reader = std::move(*child.take_stdout());
    std::vector<std::size_t> sizes;
    std::vector<bool> cut;
    std::string all;
    for (;;) {
      auto next = block_on(reader.next());
      if (next.status != Status::line) break;
      sizes.push_back(next.text.size());
      cut.push_back(next.cut);
      all += next.text;
    }
    EXPECT_EQ(sizes, c.sizes) << c.script;
    EXPECT_EQ(cut, c.cut) << c.script;
    if (c.sizes.back() == 2) {
      EXPECT_TRUE(all.ends_with(two_bytes));
    }
  }
}

// Past the most that capture keeps: the first bytes of standard output, the last whole lines of
// standard error.
TEST(Capture, KeepsTheStartOfTheOutputAndTheLastLinesOfTheErrors) {
  const std::string script = "head -c " + std::to_string(3 * kMostCaptured) +
                             " /dev/zero | tr '\\0' o; head -c " + std::to_string(3 * kMostCaptured) +
                             " /dev/zero | tr '\\0' e >&2; printf '\\nlast line\\n' >&2";
  auto captured = block_on(capture("/bin/sh", sh(script), 30s));
  ASSERT_TRUE(captured) << captured.error();
  ASSERT_TRUE(captured->has_value());
  EXPECT_EQ((*captured)->out, std::string(kMostCaptured, 'o'));
  EXPECT_EQ((*captured)->err, "last line\n");
}

TEST(Capture, TheTimeLimitKillsTheChild) {
  // The child reports its pid on standard error's file first, then hangs.
  const auto marker = std::filesystem::temp_directory_path() / ("quillora-process-test-" + std::to_string(::getpid()));
  auto captured = block_on(capture("/bin/sh", sh("echo $$ > '" + marker.string() + "'; exec sleep 30"), 300ms));
  ASSERT_TRUE(captured);
  EXPECT_FALSE(captured->has_value());
  std::ifstream in(marker);
  int pid = 0;
  in >> pid;
  std::filesystem::remove(marker);
  ASSERT_GT(pid, 0);
  // The killed child is reaped by the dropped handle, at once or shortly after on the pool.
  for (int i = 0; i < 200 && !gone(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone(pid));
}

TEST(Capture, AStartFailureIsTheSystemErrorText) {
  auto captured = block_on(capture("/nonexistent/program", {"x"}, 1s));
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillora::shell
