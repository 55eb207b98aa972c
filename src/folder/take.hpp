#pragma once
// Importing the scan folder: the folder into which a copier or network scanner saves its files.
// A take answers the settled image and PDF files of the folder, oldest first, and moves each
// answered file into the folder's `Imported` subfolder, so that no file is answered twice.
// Nothing of the scan folder is ever deleted.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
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

// Serialises the takes of the process. A take that fails, however it fails, lets go of it like
// any other: a file moves only once it has been read and encoded, and nothing can fail after
// the move, so no take leaves anything half done for the next one to avoid.
class Taking {
 public:
  constexpr Taking() = default;
  Taking(const Taking&) = delete;
  Taking& operator=(const Taking&) = delete;
  // Waits until no other take holds it; held until the answer goes.
  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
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

// A take that hands on each file as soon as it is encoded, in the answer's order, instead of
// answering the whole list at the end: a list of forty scans is over a hundred megabytes of
// Base64, which the caller sends on file by file. Answers how many files it handed on.
using TakenFile = std::function<void(FolderFile)>;
Result<std::size_t> take(const std::filesystem::path& folder, const TakenFile& each, Taking& lock = TAKING,
                         const TakeSystem& system = {});

}  // namespace quillora::folder
