// The store against what it may find on disk: special files where a data or import file should
// be, files too large for memory, a data file that is a link, and temporary files left behind by
// writers that were killed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using ::testing::ElementsAre;
using testing::FaultyFileSystem;
using testing::FsOp;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::readFile;
using ::testing::StartsWith;
using testing::TempDir;
using ::testing::UnorderedElementsAre;
using testing::writeFile;

namespace fs = std::filesystem;

// Whether another holder could lock the file now: false while someone holds its lock.
bool lockable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::string> tempFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  Result<std::unique_ptr<Store>> open(const std::string& path) {
    return Store::NewStore(path, Platform{.fs = &faulty_});
  }

  TempDir dir_;
  std::string folder_ = dir_.path() + "/orvask";
  std::string dataPath_ = folder_ + "/snippets.json";
  FaultyFileSystem faulty_;
};

// A FIFO would hold an open until a writer came, a device would feed bytes for ever: each is
// refused at once, as the data file and as an import file, and nothing is seeded in its place.
TEST_F(FileSafetyTest, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string path;  // the data file's path, made a link to `points` when that is set
    std::string points;
    std::string reason;
  };
  const Case cases[] = {
      {"fifo", fifo, "", "not a regular file (FIFO)"},
      {"link to a fifo", dataPath_, fifo, "not a regular file (FIFO)"},
      {"link to /dev/zero", dataPath_, "/dev/zero", "not a regular file (device)"},
      {"/dev/null", "/dev/null", "", "not a regular file (device)"},
  };
  auto good = open(dir_.file("good.json"));
  ASSERT_TRUE(good.has_value());
  const auto before = (*good)->List();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dataPath_);
    if (!c.points.empty()) fs::create_symlink(c.points, c.path);
    const std::string shown = c.points.empty() ? c.path : c.points;

    auto read = systemFileSystem().readFile(c.path);
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(read.error().isNotFound());
    EXPECT_EQ(read.error().message(), "read " + c.path + ": " + c.reason);

    auto opened = open(c.path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(),
              "データファイルの読み込みに失敗しました: read " + shown + ": " + c.reason);
    auto imported = (*good)->ImportFromFile(c.path, "replace");
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error().message(),
              "インポートファイルの読み込みに失敗しました: read " + c.path + ": " + c.reason);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ((*good)->List(), before);
}

// The whole file is held in memory; one that does not fit is an error, never an abort. Run in a
// child with its address space bounded, over a sparse file far larger than that bound.
TEST_F(FileSafetyTest, AFileLargerThanMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the bound allows";
#else
  const std::string huge = dir_.file("huge.json");
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  auto good = open(dir_.file("good.json"));
  ASSERT_TRUE(good.has_value());
  fs::create_symlink(huge, dataPath_);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(9);
    const std::string reason = "read " + huge + ": Cannot allocate memory";
    auto read = systemFileSystem().readFile(huge);
    if (read || read.error().message() != reason) _exit(1);
    auto opened = Store::NewStore(dataPath_);
    if (opened || opened.error().message() != "データファイルの読み込みに失敗しました: " + reason) {
      _exit(2);
    }
    auto imported = (*good)->ImportFromFile(huge, "merge");
    if (imported ||
        imported.error().message() != "インポートファイルの読み込みに失敗しました: " + reason) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: readFile, 2: opening, 3: import went wrong";
#endif
}

TEST_F(FileSafetyTest, RunningOutOfMemoryWhileLoadingIsAnError) {
  writeFile(dataPath_, "[]");
  faulty_.onCall(FsOp::ReadFile, [](const std::string&) { throw std::bad_alloc(); });
  auto opened = open(dataPath_);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "データファイルの読み込みに失敗しました: out of memory");
  EXPECT_EQ(readFile(dataPath_), "[]");
}

// The data file as a link, relative or absolute, one link or a chain: each save lands in the
// file at the end, through a temporary file in that file's folder, and the links stay links.
TEST_F(FileSafetyTest, ALinkedDataFileIsSavedWhereItPoints) {
  fs::create_directories(dir_.file("real"));
  const std::string real = dir_.file("real/data.json");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
  };
  const Case cases[] = {
      {"relative", {{dataPath_, "../real/data.json"}}},
      {"absolute", {{dataPath_, real}}},
      {"chain", {{dataPath_, dir_.file("hop.json")}, {dir_.file("hop.json"), "real/data.json"}}},
  };
  testing::markBackedUpToday(real, std::chrono::system_clock::now());
  std::vector<std::string> tempFolders;
  faulty_.onCall(FsOp::CreateTemp, [&](const std::string& d) { tempFolders.push_back(d); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(real, R"([{"id":"a","title":"A","body":"a"}])");
    for (const auto& [link, to] : c.links) {
      fs::remove(link);
      fs::create_symlink(to, link);
    }
    tempFolders.clear();
    auto opened = open(dataPath_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    Store& store = **opened;
    EXPECT_EQ(store.Path(), dataPath_);
    ASSERT_TRUE(store.Create({"B", "b", false}));
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(link.first)) << link.first;
    auto onDisk = parseSnippetsJSON(readFile(real));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(*onDisk, store.List());
    ASSERT_EQ(tempFolders.size(), 1u);
    EXPECT_TRUE(fs::equivalent(tempFolders[0], dir_.file("real"))) << tempFolders[0];
    EXPECT_THAT(tempFiles(dir_.file("real")), IsEmpty());
    EXPECT_THAT(tempFiles(folder_), IsEmpty());
  }
}

// A link to nothing means the collection is elsewhere and missing: an error naming where the
// link points, and no samples written there or in the link's place.
TEST_F(FileSafetyTest, ADanglingLinkIsAnErrorNotAFirstStart) {
  for (const std::string& to : {dir_.file("gone/data.json"), dir_.file("gone.json")}) {
    SCOPED_TRACE(to);
    fs::remove(dataPath_);
    fs::create_symlink(to, dataPath_);
    auto opened = open(dataPath_);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "データファイルのリンク先が見つかりません: " + to);
    EXPECT_TRUE(fs::is_symlink(dataPath_));
    EXPECT_FALSE(fs::exists(to));
    EXPECT_FALSE(fs::exists(dir_.file("gone")));
  }
}

// Opening removes exactly the data file's own temporary files that no one is writing: the
// pattern "snippets-" + six letters or digits + ".tmp", a regular file, not locked.
TEST_F(FileSafetyTest, OpeningRemovesStaleTemporaryFiles) {
  const std::vector<std::string> stale = {"snippets-AbC123.tmp", "snippets-000000.tmp",
                                          "snippets-zzzzzz.tmp"};
  const std::vector<std::string> kept = {"snippets-abc12.tmp",  "snippets-abc1234.tmp",
                                         "snippets-abc-12.tmp", "snippets-abc123.tmp.bak",
                                         "other-abc123.tmp",    "Snippets-abc123.tmp",
                                         "snippets-abc123.TMP", ".snippets.json-abc123.tmp"};
  auto plant = [&] {
    for (const auto& name : stale) writeFile(folder_ + "/" + name, "half");
    for (const auto& name : kept) writeFile(folder_ + "/" + name, "mine");
  };
  plant();
  writeFile(dir_.file("elsewhere.json"), "kept");
  fs::create_symlink(dir_.file("elsewhere.json"), folder_ + "/snippets-link12.tmp");
  fs::create_directory(folder_ + "/snippets-dir123.tmp");
  // One being written by another instance right now: it holds the lock.
  const std::string busy = folder_ + "/snippets-Busy00.tmp";
  writeFile(busy, "being written");
  const int busyFd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busyFd, 0);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

  // Not while the data file is missing or unsound: a temporary file may be all that is left.
  writeFile(dataPath_, "{broken");
  ASSERT_FALSE(open(dataPath_).has_value());
  EXPECT_TRUE(fs::exists(folder_ + "/" + stale[0]));

  writeFile(dataPath_, "[]");
  ASSERT_TRUE(open(dataPath_).has_value());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder_ + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_EQ(readFile(folder_ + "/" + name), "mine") << name;
  EXPECT_EQ(readFile(busy), "being written");
  EXPECT_TRUE(fs::is_symlink(folder_ + "/snippets-link12.tmp"));
  EXPECT_EQ(readFile(dir_.file("elsewhere.json")), "kept");
  EXPECT_TRUE(fs::is_directory(folder_ + "/snippets-dir123.tmp"));
  ::close(busyFd);
}

// A writer holds the lock on its temporary file from creation until the rename is done, the
// close before the rename included, so no other instance's clean-up can take it for stale.
TEST_F(FileSafetyTest, WritersHoldTheirTemporaryFileLockedUntilTheRename) {
  testing::markBackedUpToday(dataPath_, std::chrono::system_clock::now());
  auto opened = open(dataPath_);
  ASSERT_TRUE(opened.has_value());
  std::vector<std::string> renamed;
  faulty_.onCall(FsOp::Rename, [&](const std::string& from) {
    renamed.push_back(fs::path(from).filename().string().substr(0, 9));
    EXPECT_FALSE(lockable(from)) << from << " is unlocked before its rename";
  });
  ASSERT_TRUE((*opened)->Create({"t", "b", false}));
  ASSERT_TRUE((*opened)->ExportToFile(dir_.file("out.json")));
  EXPECT_THAT(renamed, ElementsAre("snippets-", ".out.json"));
}

// Between creating its file and locking it a writer may lose the file to a clean-up; it then
// starts over with a new one. A file system without locks still saves.
TEST_F(FileSafetyTest, ASaveSurvivesLosingItsFileOrHavingNoLocks) {
  testing::markBackedUpToday(dataPath_, std::chrono::system_clock::now());
  auto opened = open(dataPath_);
  ASSERT_TRUE(opened.has_value());
  for (const int err : {ENOENT, ENOLCK}) {
    SCOPED_TRACE(err);
    const int temps = faulty_.calls(FsOp::CreateTemp);
    faulty_.failOn(FsOp::Lock, 1, err);
    ASSERT_TRUE((*opened)->Create({"t", "b", false}));
    EXPECT_EQ(faulty_.calls(FsOp::CreateTemp), temps + (err == ENOENT ? 2 : 1));
    EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_))->size(), (*opened)->List().size());
  }
  faulty_.failAlways(FsOp::Lock, ENOENT);
  auto got = (*opened)->Create({"t", "b", false});
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), StartsWith("一時ファイルの作成に失敗しました: flock "));
  faulty_.clear();
  // A lost file is not the writer's to remove (in life it is gone already): here the one of the
  // first round and the three of the last stay.
  EXPECT_EQ(tempFiles(folder_).size(), 4u);
}

}  // namespace
}  // namespace orvask
