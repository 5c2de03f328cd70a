// Merging a conflict copy into the data file: the base found among the backups, one save after a
// backup, the copy put away; a failure at any step leaves the data file and the copy as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "store/backups.hpp"
#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using testing::FakeClock;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::readFile;
using testing::sampleTime;
using testing::TempDir;

Snippet rec(std::string id, std::string title, std::string updated = "2025-03-01T00:00:00Z") {
  Snippet s;
  s.ID = std::move(id);
  s.Title = title;
  s.Body = title + "の本文";
  s.CreatedAt = "2025-03-01T00:00:00Z";
  s.UpdatedAt = std::move(updated);
  return s;
}

std::string doc(std::vector<Snippet> list) {
  for (std::size_t i = 0; i < list.size(); ++i) list[i].Order = static_cast<std::int64_t>(i);
  return encodeDocument(1, {}, list);
}

std::string titles(const std::vector<Snippet>& list) {
  std::string out;
  for (const Snippet& s : list) out += (out.empty() ? "" : " ") + s.Title;
  return out;
}

class MergeFileTest : public ::testing::Test {
 protected:
  // Both machines started from `base` (a backup taken then); this one changed a and deleted c,
  // the other changed b, added d and deleted e.
  void SetUp() override {
    std::filesystem::create_directories(folder_ + "/backups");
    const std::vector<Snippet> base = {rec("a", "A"), rec("b", "B"), rec("c", "C"), rec("e", "E")};
    FakeClock then{sampleTime(-86400)};
    ASSERT_TRUE(writeBackup(fsys_, then, folder_ + "/backups", base).has_value());
    const std::string later = "2025-03-14T01:00:00Z";
    testing::writeFile(dataPath_, doc({rec("a", "A2", later), rec("b", "B"), rec("e", "E")}));
    testing::writeFile(copyPath_, doc({rec("a", "A"), rec("d", "D", later), rec("b", "B2", later),
                                       rec("c", "C")}));
    auto s = Store::NewStore(dataPath_, Platform{&fsys_, &clock_, &random_});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = std::move(*s);
  }

  TempDir dir_;
  std::string folder_ = dir_.path() + "/Dropbox/orvask";
  std::string dataPath_ = folder_ + "/snippets.json";
  std::string copyPath_ = folder_ + "/snippets (Office's conflicted copy 2025-03-14).json";
  FaultyFileSystem fsys_;
  FakeClock clock_{sampleTime()};
  testing::BreakableRandom random_;
  std::unique_ptr<Store> store_;
};

TEST_F(MergeFileTest, EveryChangeOfBothSidesIsKeptOverTheBackupBothGrewFrom) {
  const std::string before = readFile(dataPath_);
  auto preview = store_->PreviewMerge(copyPath_);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(*preview, (MergeCounts{.Added = 1, .Updated = 1, .Deleted = 1, .Conflicts = 0, .Total = 3}));
  EXPECT_EQ(readFile(dataPath_), before);

  auto merged = store_->MergeFile(copyPath_);
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_EQ(merged->Counts, *preview);
  EXPECT_EQ(titles(merged->Snippets), "A2 D B2");
  EXPECT_EQ(titles(parseSnippetsJSON(readFile(dataPath_)).value()), "A2 D B2");
  // The backup before it holds our side, and the copy sits beside it, whole.
  EXPECT_EQ(readFile(folder_ + "/backups/" + merged->Backup).find("\"A2\"") != std::string::npos,
            true);
  EXPECT_EQ(merged->MovedTo,
            folder_ + "/backups/snippets (Office's conflicted copy 2025-03-14).json");
  EXPECT_FALSE(std::filesystem::exists(copyPath_));
  EXPECT_NE(readFile(merged->MovedTo).find("\"B2\""), std::string::npos);

  // Undone, our side is back as it was.
  auto undone = store_->UndoImport(merged->Backup, merged->Snippets);
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  EXPECT_EQ(titles(*undone), "A2 B E");
}

TEST_F(MergeFileTest, AFailureAtAnyStepLeavesTheDataFileAndTheCopyWhole) {
  struct Case {
    const char* step;
    FsOp op;
    int nth;
    int times = 1;
    bool dataFileRemovable = true;
  };
  const Case cases[] = {
      {"reading the copy", FsOp::ReadFile, 1},
      {"writing the backup", FsOp::CreateTemp, 1},
      {"writing the data file", FsOp::Write, 2},
      {"flushing the data file", FsOp::Sync, 2},
      // The save tries a second way when the first rename fails, which may remove the data file
      // first (the collection is kept in memory then, for the next save); here it cannot.
      {"replacing the data file", FsOp::Rename, 2, 2, false},
  };
  const std::string data = readFile(dataPath_);
  const std::string copy = readFile(copyPath_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fsys_.failOn(c.op, c.nth, EIO, c.times);
    if (!c.dataFileRemovable) fsys_.failAlways(FsOp::Remove, EPERM);
    auto merged = store_->MergeFile(copyPath_);
    fsys_.clear();
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(readFile(dataPath_), data);
    EXPECT_EQ(readFile(copyPath_), copy);
    EXPECT_EQ(titles(store_->List()), "A2 B E");
  }
  // Refused outright: the data file itself, by another spelling of its path.
  auto self = store_->MergeFile(folder_ + "/../orvask/snippets.json");
  ASSERT_FALSE(self.has_value());
  EXPECT_EQ(self.error().message(),
            "データファイル自身は統合できません: " + folder_ + "/../orvask/snippets.json");
  EXPECT_EQ(readFile(dataPath_), data);
}

TEST_F(MergeFileTest, ACopyThatCannotBeMovedLeavesTheMergeStanding) {
  fsys_.failOn(FsOp::Rename, 3, EACCES);  // backup, data file, then the copy
  auto merged = store_->MergeFile(copyPath_);
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_EQ(merged->MovedTo, "");
  EXPECT_TRUE(std::filesystem::exists(copyPath_));
  EXPECT_EQ(titles(parseSnippetsJSON(readFile(dataPath_)).value()), "A2 D B2");
}

// A sync engine writes the other machine's file beside the data file and renames it over it,
// taking no lock. A change that waits for the lock meanwhile must build on that file, not on the
// collection it read before.
TEST(SyncEngineTest, AFileReplacedByRenameWhileAChangeWaitsForTheLockIsKept) {
  TempDir dir;
  const std::string dataPath = dir.file("snippets.json");
  testing::writeFile(dataPath, doc({rec("a", "A")}));
  testing::markBackedUpToday(dataPath);
  FaultyFileSystem fsys;
  testing::BreakableRandom random;
  auto opened = Store::NewStore(dataPath, Platform{&fsys, &systemClock(), &random});
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  Store& store = **opened;
  ASSERT_EQ(titles(store.List()), "A");

  // Another window holds the lock; the engine acts, and the window lets go, while the change
  // is on its second try.
  FileSystem& real = systemFileSystem();
  auto held = real.tryLockFile(dataPath + ".lock");
  ASSERT_TRUE(held.has_value()) << held.error().message();
  int tries = 0;
  fsys.onCall(FsOp::LockFile, [&](const std::string&) {
    if (++tries != 2) return;
    testing::writeFile(dir.file(".snippets.json.sync"), doc({rec("a", "A"), rec("o", "Other")}));
    std::filesystem::rename(dir.file(".snippets.json.sync"), dataPath);
    real.unlock(*held);
  });
  auto created = store.Create({"Mine", "mine", false});
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_GE(tries, 2);
  EXPECT_EQ(titles(parseSnippetsJSON(readFile(dataPath)).value()), "A Other Mine");
  EXPECT_EQ(titles(store.List()), "A Other Mine");
}

}  // namespace
}  // namespace orvask
