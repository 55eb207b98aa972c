#pragma once
// Importing the scan folder: the folder into which a copier or network scanner saves its files.
// A take answers the settled image and PDF files of the folder, oldest first, and moves each
// answered file into the folder's `Imported` subfolder, so that no file is answered twice.
// A file is answered only when the file that moved is the one that was read, unchanged since it
// was listed; anything else stays in (or goes back into) the scan folder for a later take.
// Nothing of the scan folder is ever deleted.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "shell/result.hpp"

namespace quillora::folder {

// One taken file.
struct FolderFile {
  std::string name;          // the file's own name in the scan folder (invalid UTF-8 replaced)
  std::string content_type;  // chosen by the extension
  std::string data;          // the file's bytes in standard Base64
  bool operator==(const FolderFile&) const = default;
};

// {"name":…,"contentType":…,"data":…}
boost::json::value to_json(const FolderFile& file);

// The extension of the path's last component (the text after its last dot; none for a name
// without a dot or whose only dot is its first character), as text with invalid UTF-8
// replaced, lower-cased by Unicode rules. Empty when there is none.
std::string extension(const std::filesystem::path& path);

// Serialises the takes of the process. A take holds it from its listing until its files are
// known to be in the caller's hand or back in the scan folder, which may come after the take's
// own thread has moved on: it may be let go of from any thread. A take that fails, however it
// fails, lets go of it like any other: a file stays moved only once it has been read, encoded
// and checked, so no take leaves anything half done for the next one to avoid.
class Taking {
 public:
  constexpr Taking() = default;
  Taking(const Taking&) = delete;
  Taking& operator=(const Taking&) = delete;

  // One take's hold on the lock, let go of when it goes (on any thread).
  class Held {
   public:
    Held() = default;
    explicit Held(Taking& lock) : lock_(&lock) {}
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~Held() { release(); }
    void release() {
      if (auto* lock = std::exchange(lock_, nullptr)) {
        lock->held_.store(false, std::memory_order_release);
        lock->held_.notify_one();
      }
    }

   private:
    Taking* lock_ = nullptr;
  };

  // Waits until no other take holds it.
  [[nodiscard]] Held hold() {
    while (held_.exchange(true, std::memory_order_acquire)) held_.wait(true, std::memory_order_relaxed);
    return Held(*this);
  }

 private:
  std::atomic<bool> held_{false};
};

extern Taking TAKING;

// Reads the wall clock.
using WallClock = std::function<timespec()>;
timespec wall_clock_now();

// A file-system call of two paths: 0, or the errno of its failure.
using PathCall = std::function<int(const char* from, const char* to)>;
int system_rename_no_replace(const char* from, const char* to);  // renameat2, RENAME_NOREPLACE
int system_link(const char* from, const char* to);               // link

// What a take reaches outside the folder's files; tests replace parts of it to act out what a
// real folder may do (a file swapped after the listing, a file system that refuses a flag).
struct TakeSystem {
  WallClock clock = wall_clock_now;
  // Runs once the folder has been listed, before any file is opened.
  std::function<void()> listed = [] {};
  PathCall rename_no_replace = system_rename_no_replace;
  PathCall link = system_link;
  // Asked before each file: true ends the take there, and the files not yet taken stay for a
  // later take (the program is ending).
  std::function<bool()> stopping = [] { return false; };
};

// Least age of a file's modification time at the start of a take for the file to qualify.
inline constexpr long kSettleNanoseconds = 1'500'000'000;
// Most files taken by one take.
inline constexpr std::size_t kMostFiles = 40;
// Largest file a take reads (1 GiB); a larger one is left where it is, like a file that can't
// be read. Its Base64 alone would be a third larger again, in one answer.
inline constexpr std::int64_t kLargestFile = std::int64_t{1} << 30;

// One take of `folder` (used exactly as given). Blocking: runs on a blocking worker thread.
// Fails with "Can't find the folder {}", "Can't read {}: {}" or "Can't create {}: {}". Tests
// give a lock and what it reaches of their own (a start time, a file system that refuses).
Result<std::vector<FolderFile>> take(const std::filesystem::path& folder, Taking& lock = TAKING,
                                     const TakeSystem& system = {});

// Where the files that one take moved into Imported went, together with the take's hold on
// the lock: the files are the caller's only once they are in the hand of whoever asked. Going,
// it leaves the files where they are and lets go of the lock.
class Taken {
 public:
  // One moved file: where it is, its own name, and which file it is.
  struct File {
    std::filesystem::path imported;
    std::string name;  // as it stood in the scan folder, as bytes
    dev_t device;
    ino_t inode;
  };

  Taken(std::filesystem::path folder, Taking::Held held) : folder_(std::move(folder)), held_(std::move(held)) {}
  Taken(Taken&&) noexcept = default;
  Taken& operator=(Taken&&) noexcept = default;

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  // Makes room for `files`, so that noting a file once it is handed on can't fail.
  void expect(std::size_t files) { files_.reserve(files); }
  void add(File file) { files_.push_back(std::move(file)); }

  // For files that did not reach whoever asked: moves each back into the scan folder, under
  // its own name or, when that is taken, the first free "{stem} ({n}){.ext}" from 2; then lets
  // go of the lock. A file that is no longer where the take put it is left alone. Blocking.
  void put_back(const TakeSystem& system = {}) noexcept;

 private:
  std::filesystem::path folder_;
  Taking::Held held_;
  std::vector<File> files_;
};

// A take that hands on each file as soon as it is encoded, in the answer's order, instead of
// answering the whole list at the end: a list of forty scans is over a hundred megabytes of
// Base64, which the caller sends on file by file. The files it handed on stay in Imported
// and the lock stays held for as long as the answer lives, so that the files that whoever
// asked did not get can go back.
using TakenFile = std::function<void(FolderFile)>;
Result<Taken> take_held(const std::filesystem::path& folder, const TakenFile& each, Taking& lock = TAKING,
                        const TakeSystem& system = {});

// The same, for a caller that has the files once they are handed on: answers how many.
Result<std::size_t> take(const std::filesystem::path& folder, const TakenFile& each, Taking& lock = TAKING,
                         const TakeSystem& system = {});

}  // namespace quillora::folder
