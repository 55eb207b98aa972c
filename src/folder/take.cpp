#include "folder/take.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>
#include <unicode/ustring.h>

#include "shell/base64.hpp"
#include "shell/files.hpp"
#include "shell/text.hpp"

namespace quillora::folder {

constinit Taking TAKING;

namespace {

constexpr std::string_view kImported = "Imported";
constexpr std::array<std::string_view, 5> kAccepted{"jpg", "jpeg", "png", "webp", "pdf"};

// A name split at its last dot: the stem, and the extension when the name has one.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The last component of a path as it is written, trailing separators ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

// Full Unicode lower-casing in the root locale.
std::string lower_case(const std::string& text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // For ASCII text the Unicode mapping is the ASCII one; no need for a round trip.
    std::string out = text;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return text;

  std::u16string lowered(wide.size() + 8, u'\0');
  for (int round = 0; round < 2; ++round) {
    status = U_ZERO_ERROR;
    const int32_t needed = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                        static_cast<int32_t>(wide.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(needed), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return text;
    lowered.resize(static_cast<std::size_t>(needed));
    break;
  }

  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, lowered.data(), static_cast<int32_t>(lowered.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, lowered.data(), static_cast<int32_t>(lowered.size()), &status);
  if (U_FAILURE(status)) return text;
  return out;
}

std::string name_extension(std::string_view name) {
  const auto parts = split_name(name);
  if (!parts.extension) return {};
  return lower_case(shell::lossy_utf8(*parts.extension));
}

bool accepted(const std::string& extension) {
  return std::find(kAccepted.begin(), kAccepted.end(), extension) != kAccepted.end();
}

std::string content_type(const std::string& extension) {
  if (extension == "pdf") return "application/pdf";
  if (extension == "png") return "image/png";
  if (extension == "webp") return "image/webp";
  return "image/jpeg";
}

// True when `start` lies at least the settle time after `modified`; exactly that qualifies.
bool settled(const timespec& modified, const timespec& start) {
  if (modified.tv_sec > start.tv_sec) return false;
  const auto seconds = static_cast<unsigned long long>(start.tv_sec) - static_cast<unsigned long long>(modified.tv_sec);
  if (seconds >= 3) return true;  // even with the nanoseconds against it, more than 2 s
  const long long nanoseconds =
      static_cast<long long>(seconds) * 1'000'000'000LL + (start.tv_nsec - modified.tv_nsec);
  return nanoseconds >= kSettleNanoseconds;
}

// Which file a name stood for, and how it stood: a file that changes keeps its device and
// inode but not its size or modification time; one put in its place keeps neither.
struct Identity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
};

Identity identity_of(const struct stat& info) { return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }

bool same_file(const Identity& a, const Identity& b) { return a.device == b.device && a.inode == b.inode; }

bool unchanged(const Identity& a, const Identity& b) {
  return same_file(a, b) && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

struct Candidate {
  std::string name;  // the entry's name, as bytes
  Identity listed;   // the file as the listing saw it
};

bool older(const Candidate& a, const Candidate& b) {
  const timespec& x = a.listed.modified;
  const timespec& y = b.listed.modified;
  if (x.tv_sec != y.tv_sec) return x.tv_sec < y.tv_sec;
  if (x.tv_nsec != y.tv_nsec) return x.tv_nsec < y.tv_nsec;
  return a.name < b.name;  // char_traits<char> compares bytes as unsigned
}

bool names_directory(const std::filesystem::path& path) {
  // A path with a NUL byte inside names nothing: cut at the NUL it would name another folder.
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool something_named(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Creates the folder and any missing parent; an existing directory is fine. 0 or the error.
int make_directories(const std::filesystem::path& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (const int parent = make_directories(path.parent_path()); parent != 0) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  return names_directory(path) ? 0 : error;
}

// The entries that pass the filter, in listing order. 0 or the error of opening the listing.
int list_candidates(const std::filesystem::path& folder, const timespec& start, std::vector<Candidate>& out) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return errno;
  const auto close_listing = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(close_listing)> owner(listing, close_listing);
  const int folder_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    if (info.st_size == 0) continue;
    if (!accepted(name_extension(name))) continue;
    if (!settled(info.st_mtim, start)) continue;
    out.push_back(Candidate{std::string(name), identity_of(info)});
  }
  return 0;
}

// The file as it was read: its bytes, and what the file was then.
struct ReadFile {
  std::string bytes;
  Identity read;
};

// Opens the listed file without following a link and without waiting (a FIFO put in its place
// would block a plain open for good).
shell::Descriptor open_listed(const std::filesystem::path& path) {
  return shell::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
}

// The whole of the listed file from its open descriptor, or nothing when it cannot be read or is
// not as it was listed: it is read only when it is still the regular file that was listed, of
// the same size and modification time, and a file that changes while it is read (a writer that
// paused longer than the settle time and goes on) is not taken either.
std::optional<ReadFile> read_listed(int file, const Candidate& listed) {
  struct stat info {};
  if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  ReadFile out{{}, identity_of(info)};
  if (!unchanged(out.read, listed.listed) || out.read.size > kLargestFile) return std::nullopt;
  // Never more than one byte past the listed size: a file that grew is not taken anyway.
  const auto size = static_cast<std::size_t>(out.read.size);
  if (shell::read_to_end(file, out.bytes, size) != 0 || out.bytes.size() != size) return std::nullopt;
  if (::fstat(file, &info) != 0 || !unchanged(identity_of(info), out.read)) return std::nullopt;
  return out;
}

// Whether what the take moved to `moved` is the file it read from `file`, still as it was read.
bool is_the_file_read(const std::filesystem::path& moved, int file, const Identity& read) {
  struct stat there {};
  struct stat now {};
  return ::lstat(moved.c_str(), &there) == 0 && same_file(identity_of(there), read) && ::fstat(file, &now) == 0 &&
         unchanged(identity_of(now), read);
}

enum class Moved { yes, name_taken, failed };

// The file system refuses the no-replace flag: NFS, SMB and many FUSE file systems.
bool flag_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
// The file system makes no hard link here (FAT, SMB without Unix extensions, some FUSE), or
// the kernel allows none to a file of another owner.
bool link_refused(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

// Moves `source` to `target` without ever replacing what has that name, also when it appears
// between a test and the move.
Moved move_without_replacing(const std::filesystem::path& source, const std::filesystem::path& target,
                             const TakeSystem& system) {
  // 1. One call that refuses to replace.
  int error = system.rename_no_replace(source.c_str(), target.c_str());
  if (error == 0) return Moved::yes;
  if (error == EEXIST) return Moved::name_taken;
  if (!flag_refused(error)) return Moved::failed;
  // 2. A hard link refuses to replace too; the source's name goes once the link stands. Should
  //    that fail, the link goes again, so that the file is in one place only.
  error = system.link(source.c_str(), target.c_str());
  if (error == 0) {
    if (::unlink(source.c_str()) == 0) return Moved::yes;
    ::unlink(target.c_str());
    return Moved::failed;
  }
  if (error == EEXIST) return Moved::name_taken;
  if (!link_refused(error)) return Moved::failed;
  // 3. Neither: test for the name, then rename. Takes hold TAKING, so no take of this program
  //    comes in between; only a writer outside it could.
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) return Moved::name_taken;
  if (errno != ENOENT) return Moved::failed;
  return ::rename(source.c_str(), target.c_str()) == 0 ? Moved::yes : Moved::failed;
}

// Moves `source` into `imported` under `name`, or under "{stem} ({n}){.ext}" for the first n
// from 2 whose name is free, and answers where it went. Nothing when the move failed; the file
// then stays.
std::optional<std::filesystem::path> move_into(const std::filesystem::path& source,
                                               const std::filesystem::path& imported, const std::string& name,
                                               const TakeSystem& system) {
  const auto parts = split_name(name);
  std::string suffix;
  if (parts.extension) suffix.append(".").append(*parts.extension);
  std::string target_name = name;
  for (unsigned long long number = 2;; ++number) {
    auto target = imported / target_name;
    if (!something_named(target)) {
      const Moved moved = move_without_replacing(source, target, system);
      if (moved == Moved::yes) return target;
      if (moved == Moved::failed) return std::nullopt;
    }
    target_name = std::string(parts.stem) + " (" + std::to_string(number) + ")" + suffix;
  }
}

// Moves a file that the take had moved into Imported back into the scan folder, under a free
// name; false when it could not.
bool move_back(const std::filesystem::path& moved, const std::filesystem::path& folder, const std::string& name,
               const TakeSystem& system) {
  return move_into(moved, folder, name, system).has_value();
}

// One candidate, start to end: read, encode, move, check, hand on, in that order, so that a
// file that stays moved is always the one answered. Answers what moved, or nothing: the file is
// then where it was (it could not be read, encoded, moved or handed on), or back in the scan
// folder under a free name (what moved was not the file read, or it changed after the read).
std::optional<Taken::File> take_one(const std::filesystem::path& folder, const std::filesystem::path& imported,
                                    const Candidate& candidate, const TakeSystem& system, const TakenFile& each) {
  const auto source = folder / candidate.name;
  FolderFile file;
  std::optional<std::filesystem::path> moved;
  try {
    // Open until the move is checked, so that the file read can be recognised after it.
    const auto opened = open_listed(source);
    auto read = read_listed(opened.get(), candidate);
    if (!read) return std::nullopt;
    file.data = base64::encode(read->bytes);
    read->bytes = std::string();
    file.name = shell::lossy_utf8(candidate.name);
    file.content_type = content_type(name_extension(candidate.name));
    moved = move_into(source, imported, file.name, system);
    if (!moved) return std::nullopt;
    // The name may have been given to another file between the read and the move (a scanner
    // that saves the same name again), or the file may have changed since it was read: then
    // what moved is not what was read, and waits in the scan folder for a later take.
    if (!is_the_file_read(*moved, opened.get(), read->read)) {
      move_back(*moved, folder, candidate.name, system);
      return std::nullopt;
    }
    Taken::File taken{*moved, candidate.name, read->read.device, read->read.inode};
    each(std::move(file));
    return taken;
  } catch (...) {
    // Out of memory, or any other failure: the file stays for a later take. One that had moved
    // already but could not be handed on goes back, so that it is not left in Imported
    // unanswered.
    if (moved) move_back(*moved, folder, candidate.name, system);
    return std::nullopt;
  }
}

}  // namespace

void Taken::put_back(const TakeSystem& system) noexcept {
  for (const auto& file : files_) {
    try {
      struct stat there {};
      if (::lstat(file.imported.c_str(), &there) != 0 || there.st_dev != file.device || there.st_ino != file.inode) {
        continue;
      }
      move_back(file.imported, folder_, file.name, system);
    } catch (...) {
      // Out of memory making a name: this file stays in Imported; the others still go back.
    }
  }
  files_.clear();
  held_.release();
}

boost::json::value to_json(const FolderFile& file) {
  boost::json::object out;
  out["name"] = file.name;
  out["contentType"] = file.content_type;
  out["data"] = file.data;
  return out;
}

std::string extension(const std::filesystem::path& path) { return name_extension(last_component(path.native())); }

timespec wall_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

int system_rename_no_replace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int system_link(const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : errno; }

Result<std::vector<FolderFile>> take(const std::filesystem::path& folder, Taking& lock, const TakeSystem& system) {
  std::vector<FolderFile> taken;
  taken.reserve(kMostFiles);  // so that appending a moved file can't fail
  auto count = take(folder, [&taken](FolderFile file) { taken.push_back(std::move(file)); }, lock, system);
  if (!count) return count.failure();
  return taken;
}

Result<std::size_t> take(const std::filesystem::path& folder, const TakenFile& each, Taking& lock,
                         const TakeSystem& system) {
  auto taken = take_held(folder, each, lock, system);
  if (!taken) return taken.failure();
  return taken->size();
}

Result<Taken> take_held(const std::filesystem::path& folder, const TakenFile& each, Taking& lock,
                        const TakeSystem& system) {
  Taken taken(folder, lock.hold());

  if (!names_directory(folder)) return fail("Can't find the folder " + shell::path_text(folder));

  const timespec start = system.clock();

  std::vector<Candidate> candidates;
  if (const int error = list_candidates(folder, start, candidates); error != 0) {
    return fail("Can't read " + shell::path_text(folder) + ": " + shell::system_error_text(error));
  }
  const std::size_t kept = std::min(candidates.size(), kMostFiles);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                    older);
  candidates.resize(kept);
  if (candidates.empty()) return taken;
  system.listed();

  const auto imported = folder / kImported;
  if (const int error = make_directories(imported); error != 0) {
    return fail("Can't create " + shell::path_text(imported) + ": " + shell::system_error_text(error));
  }

  taken.expect(candidates.size());
  for (const auto& candidate : candidates) {
    if (system.stopping()) break;
    if (auto file = take_one(folder, imported, candidate, system, each)) taken.add(std::move(*file));
  }
  return taken;
}

}  // namespace quillora::folder
