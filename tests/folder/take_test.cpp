#include "folder/take.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include "scratch.hpp"
#include "shell/base64.hpp"
#include "shell/files.hpp"

namespace quillora::folder {
namespace {

using testing::names_in;
using testing::read_file;
using testing::set_modified;
using testing::shifted;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

constexpr long long kSecond = 1'000'000'000LL;

std::vector<std::string> names_of(const std::vector<FolderFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

class Take : public ::testing::Test {
 protected:
  // The start time of the takes: a whole second and a half, so that every time below is
  // exact on any file system that keeps at least microseconds.
  timespec start_{wall_clock_now().tv_sec, 500'000'000};
  // Ten seconds before the start: settled.
  timespec settled_ = shifted(start_, -10 * kSecond);

  Result<std::vector<FolderFile>> take_at(timespec start) {
    return take(folder_.path(), TAKING, {.clock = [start] { return start; }});
  }
  Result<std::vector<FolderFile>> take_now() { return take_at(start_); }

  // A settled file `seconds_older` seconds older than the others.
  void put(const std::string& name, const std::string& bytes = "bytes", long long seconds_older = 0) {
    write_file(folder_ / name, bytes, shifted(settled_, -seconds_older * kSecond));
  }

  TempFolder folder_;
  fs::path imported_ = folder_ / "Imported";
};

TEST(Extension, LowerCasedTextAfterTheLastDot) {
  struct Case {
    std::string path, extension;
  };
  const Case cases[] = {
      {"SCAN.JPG", "jpg"},
      {"dir.d/page.Png", "png"},
      {"a.b.PDF", "pdf"},
      {"photo.WebP", "webp"},
      {".jpg", ""},       // the only dot is the first character
      {"..jpg", "jpg"},
      {"noext", ""},
      {"a.", ""},
      {"x.\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},  // ΑΣ → ας (final sigma)
      {"x.\xC4\xB0", "i\xCC\x87"},                 // İ → i with a combining dot
      {"x.\xEF\xBC\xAA\xEF\xBC\xB0\xEF\xBC\xA7", "\xEF\xBD\x8A\xEF\xBD\x90\xEF\xBD\x87"},  // fullwidth JPG
      {"x.J\xFF", "j\xEF\xBF\xBD"},                // invalid UTF-8 replaced
  };
  for (const auto& c : cases) EXPECT_EQ(extension(c.path), c.extension) << c.path;
}

TEST(FolderFileRecord, WritesItsKeysInDeclaredOrder) {
  const FolderFile file{"scan.jpg", "image/jpeg", "aGk="};
  EXPECT_EQ(boost::json::serialize(to_json(file)), R"({"name":"scan.jpg","contentType":"image/jpeg","data":"aGk="})");
}

TEST_F(Take, SettleTimeCountsFromTheStartOfTheTake) {
  write_file(folder_ / "exact.jpg", "e", shifted(start_, -15 * kSecond / 10));
  write_file(folder_ / "young.jpg", "y", shifted(start_, -14 * kSecond / 10));
  write_file(folder_ / "almost.jpg", "a", shifted(start_, -15 * kSecond / 10 + 1000));
  write_file(folder_ / "future.jpg", "f", shifted(start_, 5 * kSecond));
  const auto nanosecond_kept = fs::last_write_time(folder_ / "almost.jpg") != fs::last_write_time(folder_ / "exact.jpg");
  ASSERT_TRUE(nanosecond_kept) << "the file system drops sub-millisecond times";

  auto first = take_now();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(names_of(*first), std::vector<std::string>{"exact.jpg"});

  // The future file waits until the clock has passed it by 1.5 s.
  auto second = take_at(shifted(start_, 65 * kSecond / 10 - 1));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(names_of(*second), (std::vector<std::string>{"almost.jpg", "young.jpg"}));
  auto third = take_at(shifted(start_, 65 * kSecond / 10));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(names_of(*third), std::vector<std::string>{"future.jpg"});
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"Imported"});
}

TEST_F(Take, OnlyRegularImageAndPdfFilesQualify) {
  put("doc.PDF", "%PDF-1.4", 4);
  put("SCAN.JPG", "\xFF\xD8\xFF", 3);
  put("page.Png", "\x89PNG", 2);
  put("photo.WebP", "RIFF", 1);
  put("also.jpeg", "jpeg");
  for (const char* name : {"a.tif", "a.jpg.txt", "x.\xEF\xBC\xAA\xEF\xBC\xB0\xEF\xBC\xA7"}) put(name);
  fs::create_directory(folder_ / "x.jpg");
  set_modified(folder_ / "x.jpg", settled_);
  const auto before = names_in(folder_.path());

  auto taken = take_now();
  ASSERT_TRUE(taken) << taken.error();
  const std::vector<FolderFile> expected{
      {"doc.PDF", "application/pdf", base64::encode(std::string_view("%PDF-1.4"))},
      {"SCAN.JPG", "image/jpeg", base64::encode(std::string_view("\xFF\xD8\xFF"))},
      {"page.Png", "image/png", base64::encode(std::string_view("\x89PNG"))},
      {"photo.WebP", "image/webp", base64::encode(std::string_view("RIFF"))},
      {"also.jpeg", "image/jpeg", base64::encode(std::string_view("jpeg"))},
  };
  EXPECT_EQ(*taken, expected);

  auto left = before;
  for (const auto& file : expected) left.erase(file.name);
  left.insert("Imported");
  EXPECT_EQ(names_in(folder_.path()), left);
  EXPECT_EQ(names_in(imported_), (std::set<std::string>{"doc.PDF", "SCAN.JPG", "page.Png", "photo.WebP", "also.jpeg"}));
  EXPECT_EQ(read_file(imported_ / "SCAN.JPG"), "\xFF\xD8\xFF");
}

TEST_F(Take, FortyOldestFirstAndTheRestNextTime) {
  std::vector<std::string> oldest_first;
  for (int i = 0; i < 45; ++i) {
    // Names run against the times, so that only the times can give this order.
    const std::string name = "page-" + std::to_string(100 - i) + ".jpg";
    put(name, name, 45 - i);
    oldest_first.push_back(name);
  }
  auto first = take_now();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(names_of(*first), std::vector<std::string>(oldest_first.begin(), oldest_first.begin() + 40));
  EXPECT_EQ(names_in(folder_.path()).size(), 6u);  // five files and Imported
  auto second = take_now();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(names_of(*second), std::vector<std::string>(oldest_first.begin() + 40, oldest_first.end()));
}

TEST_F(Take, EqualTimesComeInByteOrderOfNames) {
  for (const char* name : {"b.jpg", "\xC3\xA9.jpg", "a.jpg", "B.jpg", "_.jpg"}) put(name);
  auto taken = take_now();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(names_of(*taken), (std::vector<std::string>{"B.jpg", "_.jpg", "a.jpg", "b.jpg", "\xC3\xA9.jpg"}));
}

TEST_F(Take, TakenNamesNeverReplaceWhatImportedHolds) {
  fs::create_directory(imported_);
  write_file(imported_ / "scan.jpg", "first");
  write_file(imported_ / "scan (2).jpg", "second");
  write_file(imported_ / "page.JPG", "old page");
  // A name that a stat does not see (a dangling link) must not be replaced either.
  fs::create_symlink("nowhere", imported_ / "late.jpg");
  put("scan.jpg", "third", 3);
  put("page.JPG", "new page", 2);
  put("late.jpg", "late", 1);

  auto taken = take_now();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(names_of(*taken), (std::vector<std::string>{"scan.jpg", "page.JPG", "late.jpg"}));
  EXPECT_EQ(read_file(imported_ / "scan.jpg"), "first");
  EXPECT_EQ(read_file(imported_ / "scan (2).jpg"), "second");
  EXPECT_EQ(read_file(imported_ / "scan (3).jpg"), "third");
  EXPECT_EQ(read_file(imported_ / "page.JPG"), "old page");
  EXPECT_EQ(read_file(imported_ / "page (2).JPG"), "new page");
  EXPECT_EQ(fs::read_symlink(imported_ / "late.jpg"), "nowhere");
  EXPECT_EQ(read_file(imported_ / "late (2).jpg"), "late");
}

TEST_F(Take, NameThatIsNoUtf8IsAnsweredAndMovedAsText) {
  put("scan\xFF.jpg", "bytes");
  auto taken = take_now();
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_EQ((*taken)[0].name, "scan\xEF\xBF\xBD.jpg");
  EXPECT_EQ(read_file(imported_ / "scan\xEF\xBF\xBD.jpg"), "bytes");
}

TEST_F(Take, NothingToTakeLeavesNoTrace) {
  // Every kind of entry that never qualifies, and a file too young.
  for (const char* name : {"a.tif", "a.heic", ".jpg", "noext", "notes.txt"}) put(name);
  write_file(folder_ / "fresh.jpg", "f", start_);
  write_file(folder_ / "empty.jpg", "", settled_);
  fs::create_directory(folder_ / "x.jpg");
  set_modified(folder_ / "x.jpg", settled_);
  TempFolder elsewhere;
  write_file(elsewhere / "real.jpg", "linked", settled_);
  fs::create_symlink(elsewhere / "real.jpg", folder_ / "link.jpg");
  set_modified(folder_ / "link.jpg", settled_);
  ASSERT_EQ(::mkfifo((folder_ / "pipe.jpg").c_str(), 0644), 0);
  set_modified(folder_ / "pipe.jpg", settled_);
  const auto before = names_in(folder_.path());

  auto taken = take_now();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->empty());
  EXPECT_EQ(names_in(folder_.path()), before);  // in particular, no Imported
}

TEST_F(Take, FolderThatIsNoDirectory) {
  write_file(folder_ / "file", "x");
  const std::string base = folder_.path().string();
  struct Case {
    fs::path folder;
    std::string sentence;
  };
  const Case cases[] = {
      {folder_ / "gone", "Can't find the folder " + base + "/gone"},
      {folder_ / "file", "Can't find the folder " + base + "/file"},
      {folder_ / "gone\xFF", "Can't find the folder " + base + "/gone\xEF\xBF\xBD"},
      // Cut at its NUL, this would name the scan folder itself.
      {base + std::string("\0/x", 3), "Can't find the folder " + base + std::string("\0/x", 3)},
  };
  put("scan.jpg");
  for (const auto& c : cases) {
    auto taken = take(c.folder);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), c.sentence);
  }
  EXPECT_EQ(read_file(folder_ / "scan.jpg"), "bytes");
}

TEST_F(Take, FolderReachedThroughALink) {
  put("scan.jpg");
  TempFolder links;
  fs::create_directory_symlink(folder_.path(), links / "scans");
  auto taken = take(links / "scans", TAKING, {.clock = [this] { return start_; }});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(names_of(*taken), std::vector<std::string>{"scan.jpg"});
  EXPECT_TRUE(fs::exists(imported_ / "scan.jpg"));
}

TEST_F(Take, FolderThatCannotBeListed) {
  put("scan.jpg");
  fs::permissions(folder_.path(), static_cast<fs::perms>(0311));
  testing::WithoutFileRights unprivileged;
  auto taken = take_now();
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Can't read " + folder_.path().string() + ": Permission denied (os error 13)");
}

TEST_F(Take, ImportedThatCannotBeMadeMovesNothing) {
  put("scan.jpg");
  write_file(imported_, "a file in the way");
  auto taken = take_now();
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Can't create " + imported_.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(folder_ / "scan.jpg"), "bytes");
}

TEST_F(Take, UnreadableFileStaysAndIsTriedAgain) {
  put("locked.jpg", "locked", 1);
  put("open.jpg", "open");
  fs::permissions(folder_ / "locked.jpg", fs::perms::none);
  {
    testing::WithoutFileRights unprivileged;
    for (int round = 0; round < 2; ++round) {
      auto taken = take_now();
      ASSERT_TRUE(taken) << taken.error();
      EXPECT_EQ(names_of(*taken), round == 0 ? std::vector<std::string>{"open.jpg"} : std::vector<std::string>{});
      EXPECT_TRUE(fs::exists(folder_ / "locked.jpg"));
    }
  }
  fs::permissions(folder_ / "locked.jpg", fs::perms::owner_read);
  auto later = take_now();
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(names_of(*later), std::vector<std::string>{"locked.jpg"});
  EXPECT_EQ(read_file(imported_ / "locked.jpg"), "locked");
}

TEST_F(Take, FileThatCannotBeMovedStaysAndIsTriedAgain) {
  put("scan.jpg", "scan");
  fs::create_directory(imported_);
  fs::permissions(imported_, static_cast<fs::perms>(0555));
  {
    testing::WithoutFileRights unprivileged;
    auto taken = take_now();
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(taken->empty());  // read, but not moved: not answered
    EXPECT_EQ(read_file(folder_ / "scan.jpg"), "scan");
  }
  fs::permissions(imported_, fs::perms::all);
  auto later = take_now();
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(names_of(*later), std::vector<std::string>{"scan.jpg"});
}

TEST_F(Take, OverlappingTakesNeverAnswerAFileTwice) {
  std::set<std::string> all;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "page-" + std::to_string(i) + ".jpg";
    put(name, std::string(64 * 1024, static_cast<char>(i)));
    all.insert(name);
  }
  constexpr int kTakers = 4;
  std::barrier together(kTakers);
  std::vector<FolderFile> answers[kTakers];
  std::vector<std::thread> takers;
  for (auto& answer : answers) {
    takers.emplace_back([&] {
      together.arrive_and_wait();
      auto taken = take(folder_.path());
      if (taken) answer = std::move(*taken);
    });
  }
  for (auto& taker : takers) taker.join();
  // One take holds the lock across the whole import; the others find nothing left.
  std::set<std::string> answered;
  int answering = 0;
  for (const auto& answer : answers) {
    answering += answer.empty() ? 0 : 1;
    for (const auto& file : answer) EXPECT_TRUE(answered.insert(file.name).second) << file.name;
  }
  EXPECT_EQ(answering, 1);
  EXPECT_EQ(answered, all);
  EXPECT_EQ(names_in(imported_), all);
}

TEST_F(Take, AFailureDuringATakeLeavesTheLockForTheNextTake) {
  put("scan.jpg");
  Taking lock;
  // A failure with a sentence, and a take that ends abnormally, before anything was moved.
  EXPECT_EQ(take(folder_ / "gone", lock).error(), "Can't find the folder " + (folder_ / "gone").string());
  const WallClock failing = []() -> timespec { throw std::runtime_error("clock failed"); };
  EXPECT_THROW((void)take(folder_.path(), lock, {.clock = failing}), std::runtime_error);
  EXPECT_EQ(read_file(folder_ / "scan.jpg"), "bytes");
  EXPECT_FALSE(fs::exists(imported_));
  for (int i = 0; i < 2; ++i) {
    auto taken = take(folder_.path(), lock, {.clock = [this] { return start_; }});
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(names_of(*taken), i == 0 ? std::vector<std::string>{"scan.jpg"} : std::vector<std::string>{});
  }
}

// What may stand in a listed file's place by the time the take opens it. None is read or moved,
// each stays where it is, the other files are answered, and the next take works.
TEST_F(Take, AnEntrySwappedAfterTheListingIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> swap;
    std::string kind;  // what is left in the scan folder under the name
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { fs::remove(p); ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "fifo"},
      {"a link to a file",
       [](const fs::path& p) {
         write_file(p.parent_path() / "elsewhere.txt", "linked");
         fs::remove(p);
         fs::create_symlink("elsewhere.txt", p);
       },
       "symlink"},
      {"a folder", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); }, "directory"},
      // Written beside it first, so that the new file can't reuse the old one's inode.
      {"another file",
       [](const fs::path& p) {
         write_file(p.string() + ".new", "other");
         fs::rename(p.string() + ".new", p);
       },
       "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_file(folder / "a.jpg", "a", settled_);
    write_file(folder / "b.jpg", "b", shifted(settled_, 1));
    write_file(folder / "c.jpg", "c", shifted(settled_, 2));
    TakeSystem system;
    system.clock = [this] { return start_; };
    system.listed = [&] { c.swap(folder / "b.jpg"); };
    // A take that hangs is caught here rather than by the suite's time-out: opening the FIFO for
    // writing lets a blocked reader go.
    auto taking = std::async(std::launch::async, [&] { return take(folder.path(), TAKING, system); });
    if (taking.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the take hangs";
      const int writer = ::open((folder / "b.jpg").c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
    }
    auto taken = taking.get();
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(names_of(*taken), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(names_in(folder / "Imported"), (std::set<std::string>{"a.jpg", "c.jpg"}));
    const auto status = fs::symlink_status(folder / "b.jpg");
    const std::map<std::string, fs::file_type> kinds{{"fifo", fs::file_type::fifo},
                                                     {"symlink", fs::file_type::symlink},
                                                     {"directory", fs::file_type::directory},
                                                     {"file", fs::file_type::regular}};
    EXPECT_EQ(status.type(), kinds.at(c.kind));

    // The next take works; the other file, settled, is taken then.
    if (c.kind == "file") set_modified(folder / "b.jpg", settled_);
    auto next = take(folder.path(), TAKING, {.clock = [this] { return start_; }});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(names_of(*next), c.kind == "file" ? std::vector<std::string>{"b.jpg"} : std::vector<std::string>{});
    if (c.kind == "file") {
      EXPECT_EQ(read_file(folder / "Imported" / "b.jpg"), "other");
    }
  }
}

// A file that can't be read into memory, or whose step fails in any way, stays; every file that
// moved into Imported is answered; and the next take works.
TEST_F(Take, AFileThatCannotBeTakenLosesNoOtherFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    PathCall rename;  // empty: the system's
  };
  const auto throwing = [](const char*, const char*) -> int { throw std::bad_alloc(); };
  const Case cases[] = {
      // Sparse: 64 GiB on the listing, nothing on disk.
      {"a huge file", [](const fs::path& p) { write_file(p, ""); fs::resize_file(p, std::uintmax_t{64} << 30); }, {}},
      {"a file whose step runs out of memory", [](const fs::path& p) { write_file(p, "b"); },
       [throwing](const char* from, const char* to) {
         return std::string_view(from).ends_with("/b.jpg") ? throwing(from, to) : system_rename_no_replace(from, to);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_file(folder / "a.jpg", "a", settled_);
    c.make(folder / "b.jpg");
    set_modified(folder / "b.jpg", shifted(settled_, 1));
    write_file(folder / "c.jpg", "c", shifted(settled_, 2));
    TakeSystem system;
    system.clock = [this] { return start_; };
    if (c.rename) system.rename_no_replace = c.rename;
    auto taken = take(folder.path(), TAKING, system);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(names_of(*taken), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(names_in(folder / "Imported"), (std::set<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_TRUE(fs::exists(folder / "b.jpg"));
    auto next = take(folder.path(), TAKING, {.clock = [this] { return start_; }});
    ASSERT_TRUE(next) << next.error();
  }
}

// A file that moved but could not be handed on to the caller (out of memory while sending it
// to the page) goes back into the scan folder rather than stay in Imported unanswered; the
// files before and after it are handed on, and the next take hands it on.
TEST_F(Take, AFileThatCannotBeHandedOnGoesBack) {
  TempFolder folder;
  write_file(folder / "a.jpg", "a", settled_);
  write_file(folder / "b.jpg", "b", shifted(settled_, 1));
  write_file(folder / "c.jpg", "c", shifted(settled_, 2));
  TakeSystem system;
  system.clock = [this] { return start_; };
  std::vector<std::string> handed;
  const TakenFile each = [&handed](FolderFile file) {
    if (file.name == "b.jpg") throw std::bad_alloc();
    handed.push_back(file.name);
  };
  auto count = take(folder.path(), each, TAKING, system);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(handed, (std::vector<std::string>{"a.jpg", "c.jpg"}));
  EXPECT_EQ(names_in(folder / "Imported"), (std::set<std::string>{"a.jpg", "c.jpg"}));
  EXPECT_EQ(read_file(folder / "b.jpg"), "b");

  auto next = take(folder.path(), TAKING, {.clock = [this] { return start_; }});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(names_of(*next), std::vector<std::string>{"b.jpg"});
}

// On a file system that refuses the no-replace rename (and maybe hard links as well), files are
// still moved, and nothing in Imported is ever replaced.
TEST_F(Take, AFileSystemThatRefusesTheNoReplaceFlag) {
  const auto refuse = [](int error) { return [error](const char*, const char*) { return error; }; };
  struct Case {
    const char* what;
    PathCall rename, link;
  };
  const Case cases[] = {
      {"NFS: the flag refused", refuse(EINVAL), system_link},
      {"FUSE without rename flags", refuse(ENOSYS), system_link},
      {"SMB: neither the flag nor links", refuse(EOPNOTSUPP), refuse(EOPNOTSUPP)},
      {"FAT: the flag refused, links not allowed", refuse(EINVAL), refuse(EPERM)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const auto imported = folder / "Imported";
    fs::create_directory(imported);
    write_file(imported / "scan.jpg", "first");
    fs::create_symlink("nowhere", imported / "late.jpg");
    write_file(folder / "scan.jpg", "second", settled_);
    write_file(folder / "late.jpg", "late", shifted(settled_, 1));
    write_file(folder / "new.pdf", "new", shifted(settled_, 2));
    TakeSystem system;
    system.clock = [this] { return start_; };
    system.rename_no_replace = c.rename;
    system.link = c.link;
    auto taken = take(folder.path(), TAKING, system);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(names_of(*taken), (std::vector<std::string>{"scan.jpg", "late.jpg", "new.pdf"}));
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"Imported"});
    EXPECT_EQ(read_file(imported / "scan.jpg"), "first");
    EXPECT_EQ(read_file(imported / "scan (2).jpg"), "second");
    EXPECT_EQ(fs::read_symlink(imported / "late.jpg"), "nowhere");
    EXPECT_EQ(read_file(imported / "late (2).jpg"), "late");
    EXPECT_EQ(read_file(imported / "new.pdf"), "new");
    EXPECT_EQ(fs::hard_link_count(imported / "new.pdf"), 1u);
  }
}

// The regular files of a folder, by name, with their bytes.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// A writer outside the program, as a scanner or a person saving into the scan folder: a thread
// that waits, through inotify, until someone opens the file, and then acts on it.
class InotifyWriter {
 public:
  InotifyWriter(const fs::path& file, std::function<void(const fs::path&)> act)
      : watch_(::inotify_init1(IN_CLOEXEC)) {
    if (watch_.get() < 0 || ::inotify_add_watch(watch_.get(), file.c_str(), IN_OPEN) < 0) std::abort();
    thread_ = std::thread([this, file, act = std::move(act)] {
      pollfd ready{watch_.get(), POLLIN, 0};
      alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
      if (::poll(&ready, 1, 30'000) == 1 && ::read(watch_.get(), event, sizeof event) > 0) act(file);
      done_.set_value();
    });
  }
  ~InotifyWriter() { thread_.join(); }
  InotifyWriter(const InotifyWriter&) = delete;
  InotifyWriter& operator=(const InotifyWriter&) = delete;

  // Waits until the writer has acted (or given up waiting).
  void wait() { acted_.wait(); }

 private:
  shell::Descriptor watch_;
  std::promise<void> done_;
  std::shared_future<void> acted_ = done_.get_future().share();
  std::thread thread_;
};

// A writer that acts on a file just as the take opens it: the take reads the file as it was,
// and its move comes only once the writer is done, so that on any machine the writer acts
// between the read and the move. Whatever it did, every answered file sits in Imported with
// exactly the answered bytes, and every other file is still in the scan folder.
TEST_F(Take, AFileChangedByAWriterBetweenTheReadAndTheMoveIsNotAnswered) {
  const std::string scan(8 << 20, 'b');  // large enough to be read in more than an instant
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> act;
    std::map<std::string, std::string> left;  // what the scan folder holds after the take
  };
  const Case cases[] = {
      // Written beside it and renamed over it, as scanners save: a new inode under the name.
      {"replaced",
       [](const fs::path& p) {
         write_file(p.string() + ".part", "the next scan");
         fs::rename(p.string() + ".part", p);
       },
       {{"b.jpg", "the next scan"}}},
      // A writer that paused longer than the settle time and goes on, a little at a time.
      {"grown",
       [](const fs::path& p) {
         for (int i = 0; i < 20; ++i) {
           std::ofstream(p, std::ios::binary | std::ios::app) << std::string(64 * 1024, 'c');
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
       },
       {{"b.jpg", scan + std::string(20 * 64 * 1024, 'c')}}},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_file(folder / "a.jpg", "a", settled_);
    write_file(folder / "b.jpg", scan, shifted(settled_, 1));
    write_file(folder / "c.jpg", "c", shifted(settled_, 2));
    std::vector<FolderFile> taken;
    {
      InotifyWriter writer(folder / "b.jpg", c.act);
      TakeSystem system;
      system.clock = [this] { return start_; };
      const auto watched = (folder / "b.jpg").string();
      system.rename_no_replace = [&writer, &watched](const char* from, const char* to) {
        if (from == watched) writer.wait();
        return system_rename_no_replace(from, to);
      };
      auto answer = take(folder.path(), TAKING, system);
      ASSERT_TRUE(answer) << answer.error();
      taken = std::move(*answer);
    }
    std::map<std::string, std::string> answered;
    for (const auto& file : taken) answered[file.name] = base64::decode(file.data).value();
    EXPECT_EQ(names_of(taken), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(contents_of(folder / "Imported"), answered);
    const auto left = contents_of(folder.path());
    EXPECT_EQ(left, c.left);

    // What stayed is answered by a later take, once settled, as it then stands.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : left) {
      set_modified(folder / name, settled_);
      names.push_back(name);
    }
    auto next = take(folder.path(), TAKING, {.clock = [this] { return start_; }});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(names_of(*next), names);
    for (const auto& file : *next) EXPECT_EQ(base64::decode(file.data).value(), left.at(file.name));
  }
}

// A file listed at one size that has another by the time it is opened (it grew, or shrank) is
// not read as it now stands: it stays for a later take.
TEST_F(Take, AFileThatChangedSinceTheListingStays) {
  TempFolder folder;
  write_file(folder / "a.jpg", "a", settled_);
  write_file(folder / "b.jpg", "first part", shifted(settled_, 1));
  TakeSystem system;
  system.clock = [this] { return start_; };
  system.listed = [&] {
    std::ofstream(folder / "b.jpg", std::ios::binary | std::ios::app) << " and the rest";
    set_modified(folder / "b.jpg", shifted(settled_, 1));  // even with its old time
  };
  auto taken = take(folder.path(), TAKING, system);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(names_of(*taken), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(read_file(folder / "b.jpg"), "first part and the rest");
}

// The files of a take that did not reach whoever asked go back into the scan folder, under a
// free name where a new file took theirs meanwhile; the lock is let go of from whichever thread
// puts them back, and the next take answers them.
TEST_F(Take, FilesThatDidNotReachTheCallerGoBack) {
  TempFolder folder;
  write_file(folder / "scan.jpg", "first scan", settled_);
  write_file(folder / "page.pdf", "page", shifted(settled_, 1));
  Taking lock;
  std::vector<std::string> handed;
  auto taken = take_held(folder.path(), [&handed](FolderFile file) { handed.push_back(file.name); }, lock,
                         {.clock = [this] { return start_; }});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(handed, (std::vector<std::string>{"scan.jpg", "page.pdf"}));
  EXPECT_EQ(names_in(folder / "Imported"), (std::set<std::string>{"scan.jpg", "page.pdf"}));
  write_file(folder / "scan.jpg", "second scan", settled_);  // the scanner saved the name again

  std::thread([taken = std::move(*taken)]() mutable { taken.put_back(); }).join();
  EXPECT_EQ(contents_of(folder.path()), (std::map<std::string, std::string>{
                                            {"scan.jpg", "second scan"}, {"scan (2).jpg", "first scan"}, {"page.pdf", "page"}}));
  EXPECT_TRUE(names_in(folder / "Imported").empty());
  auto next = take(folder.path(), lock, {.clock = [this] { return start_; }});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->size(), 3u);
}

}  // namespace
}  // namespace quillora::folder
