#pragma once
// Importing the scan folder: the folder into which a copier or network scanner saves its files.
// A take answers the settled image and PDF files of the folder, oldest first, and moves each
// answered file into the folder's `Imported` subfolder, so that no file is answered twice.
// Nothing of the scan folder is ever deleted.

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

// A lock that remembers a holder that ended abnormally: once a take unwinds while holding it,
// it stays broken for the rest of the process.
class Taking {
 public:
  constexpr Taking() = default;
  Taking(const Taking&) = delete;
  Taking& operator=(const Taking&) = delete;

 private:
  friend class TakingHold;
  std::mutex mutex_;
  bool broken_ = false;
};

// Serialises the takes of the process.
extern Taking TAKING;

// Reads the wall clock.
using WallClock = std::function<timespec()>;
timespec wall_clock_now();

// Least age of a file's modification time at the start of a take for the file to qualify.
inline constexpr long kSettleNanoseconds = 1'500'000'000;
// Most files taken by one take.
inline constexpr std::size_t kMostFiles = 40;

inline constexpr const char* kBusy = "The scan folder is busy.";

// One take of `folder` (used exactly as given). Blocking: runs on a blocking worker thread.
// Fails with kBusy, "Can't find the folder {}", "Can't read {}: {}" or "Can't create {}: {}".
Result<std::vector<FolderFile>> take(const std::filesystem::path& folder);

// The same with its lock and clock given, so that tests can break a lock of their own and set
// the start time of a take.
Result<std::vector<FolderFile>> take(const std::filesystem::path& folder, Taking& lock, const WallClock& clock);

}  // namespace quillora::folder
