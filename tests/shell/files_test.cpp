#include "shell/files.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace quillora::shell {
namespace {

namespace fs = std::filesystem;

// A new folder in the temporary folder, removed with everything in it at the end.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "quillora-files-test.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(Files, ReadsAWholeFileOrAnswersTheErrorNumber) {
  Folder folder;
  const std::string large(200'000, 'x');  // more than one read's worth
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"empty", ""},
                                    {"page.jpg", std::string("\xFF\xD8\xFF\0tail", 8)},
                                    {"large", large}}) {
    std::ofstream(folder.path / name, std::ios::binary) << bytes;
    std::string read = "left over";
    EXPECT_EQ(read_whole_file(folder.path / name, read), 0) << name;
    EXPECT_EQ(read, bytes) << name;
  }
  std::string read;
  EXPECT_EQ(read_whole_file(folder.path / "missing", read), ENOENT);
  EXPECT_EQ(read_whole_file(folder.path, read), EISDIR);
}

// A stream has no length to go by: what comes is read as it grows, up to the limit.
TEST(Files, ReadsWhatGrowsUpToTheLimit) {
  constexpr std::size_t kSent = 300'000;  // several times the stream's buffer
  struct Case {
    std::size_t largest;
    int error;
  };
  for (const Case c : {Case{kAnySize, 0}, Case{kSent, 0}, Case{kSent - 1, EFBIG}, Case{10, EFBIG}}) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::thread writer([in = ends[1]] {
      const std::string bytes(kSent, 'p');
      std::size_t put = 0;
      while (put < bytes.size()) {
        const ssize_t n = ::send(in, bytes.data() + put, bytes.size() - put, MSG_NOSIGNAL);
        if (n <= 0) break;  // the reader stopped at its limit
        put += static_cast<std::size_t>(n);
      }
      ::close(in);
    });
    std::string read;
    const int error = [&] {
      const Descriptor out(ends[0]);
      return read_to_end(out.get(), read, c.largest);
    }();  // the read end closes here, which lets a writer past the limit go
    writer.join();
    EXPECT_EQ(error, c.error) << c.largest;
    if (c.error == 0) {
      EXPECT_EQ(read, std::string(kSent, 'p')) << c.largest;
    }
  }
}

}  // namespace
}  // namespace quillora::shell
