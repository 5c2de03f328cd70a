// Backups of the collection: when they are taken and pruned, their names and form, and that a
// failed backup never costs the change it preceded.
#include "store/backups.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/temp_files.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

TEST(PathParts, AFileInAFolderTakesTheFoldersOwnSeparator) {
  const struct {
    std::string folder, joined;
  } cases[] = {
      {"/home/u/Sync", "/home/u/Sync/snippets.json"},
      {"/home/u/Sync/", "/home/u/Sync/snippets.json"},
      {"C:\\Users\\u\\OneDrive", "C:\\Users\\u\\OneDrive\\snippets.json"},
      {"Z:\\", "Z:\\snippets.json"},
      {"\\\\nas\\share", "\\\\nas\\share\\snippets.json"},
      {"C:/Users/u", "C:/Users/u/snippets.json"},
      // A Linux folder name may hold a backslash; it is a name, not a separator.
      {"/tmp/a\\b", "/tmp/a\\b/snippets.json"},
      {"", "snippets.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPath(c.folder, "snippets.json"), c.joined) << c.folder;
  }
}

using testing::BreakableRandom;
using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FaultyFileSystem;
using testing::FsOp;
using ::testing::IsEmpty;
using testing::readFile;
using testing::sampleTime;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out, std::greater<>());
  return out;
}

std::vector<std::string> titles(const std::vector<Snippet>& list) {
  std::vector<std::string> out;
  for (const Snippet& s : list) out.push_back(s.Title);
  return out;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void open() {
    auto s = Store::NewStore(dataPath_, Platform{&fsys_, &clock_, &random_});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = std::move(*s);
  }
  std::vector<std::string> backups() { return entriesOf(backupDir_); }
  std::vector<Snippet> backupRecords(const std::string& name) {
    return parseSnippetsJSON(readFile(backupDir_ + "/" + name)).value();
  }
  void change() {
    auto c = store_->Create({"t", "b", false});
    ASSERT_TRUE(c.has_value()) << c.error().message();
  }
  std::string writeImportFile(const std::string& text) {
    const std::string file = dir_.file("import.json");
    testing::writeFile(file, text);
    return file;
  }

  TempDir dir_;
  std::string folder_ = dir_.path() + "/orvask";
  std::string dataPath_ = folder_ + "/snippets.json";
  std::string backupDir_ = folder_ + "/backups";
  FaultyFileSystem fsys_;
  FakeClock clock_{sampleTime()};
  BreakableRandom random_;
  std::unique_ptr<Store> store_;
};

TEST(BackupNameTest, OnlyWellFormedInstantsAreBackups) {
  const struct {
    std::string_view name;
    bool backup;
  } cases[] = {
      {"snippets-20250314-050709-123.json", true},
      {"snippets-20250314-050709-12.json", false},
      {"snippets-20250314-050709-1234.json", false},
      {"snippets-20251314-050709-123.json", false},  // no 13th month
      {"snippets-20250230-050709-123.json", false},  // no 30 February
      {"snippets-20250314-250709-123.json", false},
      {"snippets-20250314-056009-123.json", false},
      {"snippets-20250314-050760-123.json", false},
      {"snippets-99991231-235959-999.json", true},
      {"snippets-00000101-000000-000.json", true},
      {"snippets-20250314-050709-123.json.tmp", false},
      {"snippets-abcdef.tmp", false},
      {"../snippets-20250314-050709-123.json", false},
      {"snippets.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isBackupName(c.name), c.backup);
  }
  EXPECT_EQ(formatTimestamp(backupTime("snippets-20250314-050709-123.json")),
            "2025-03-14T05:07:09Z");
}

TEST_F(BackupTest, TheFirstChangeOfEachLocalDayIsBackedUpWithTheCollectionBeforeIt) {
  // Seeding wrote the samples: opening is no change and takes no backup.
  EXPECT_THAT(backups(), IsEmpty());
  change();
  ASSERT_THAT(backups(), SizeIs(1));
  EXPECT_EQ(backupRecords(backups()[0]), seedSnippets(clock_));
  EXPECT_THAT(readFile(backupDir_ + "/" + backups()[0]), ::testing::HasSubstr("\"exportedAt\""));
  change();
  clock_.advance(10h);  // 15:07 UTC, still the same day in UTC
  change();
  EXPECT_THAT(backups(), SizeIs(1));
  clock_.advance(9h);  // past midnight UTC
  change();
  ASSERT_THAT(backups(), SizeIs(2));
  EXPECT_THAT(backupRecords(backups()[0]), SizeIs(5 + 3));
}

TEST_F(BackupTest, TheDayIsTheUsersLocalDay) {
  // The clock reads 05:07 UTC: 14:07 at UTC+9, 21:07 of the day before at UTC-8. The day turns
  // at local midnight, not at UTC midnight.
  const struct {
    std::chrono::seconds offset;
    std::chrono::hours later;
    std::size_t backups;
  } cases[] = {
      {9h, 9h, 1},   // 14:07 -> 23:07 Tokyo: one day
      {9h, 10h, 2},  // 14:07 -> 00:07 Tokyo: the next day
      {-8h, 2h, 1},  // 21:07 -> 23:07 the day before
      {-8h, 3h, 2},  // 21:07 -> 00:07
      {0h, 18h, 1},  // 05:07 -> 23:07 UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset.count());
    fs::remove_all(backupDir_);
    clock_.set(sampleTime());
    clock_.setUtcOffset(c.offset);
    open();
    change();
    clock_.advance(c.later);
    change();
    EXPECT_THAT(backups(), SizeIs(c.backups));
  }
}

TEST_F(BackupTest, ABackupTodayByAnotherWindowCountsForThisOne) {
  auto other = Store::NewStore(dataPath_, Platform{&fsys_, &clock_, &random_}).value();
  ASSERT_TRUE(other->Create({"elsewhere", "b", false}));
  change();
  EXPECT_THAT(backups(), SizeIs(1));
}

TEST_F(BackupTest, EveryImportTakesABackupThatHoldsTheCollectionBeforeIt) {
  change();  // today's backup is done
  const std::vector<Snippet> before = store_->List();
  const std::string file = writeImportFile(R"([{"title":"x","body":"y"}])");
  for (const char* mode : {"replace", "merge"}) {
    SCOPED_TRACE(mode);
    const std::vector<Snippet> was = store_->List();
    auto r = store_->ImportFromFile(file, mode);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_FALSE(r->Backup.empty());
    EXPECT_EQ(backups()[0], r->Backup);
    EXPECT_EQ(backupRecords(r->Backup), was);
  }
  EXPECT_THAT(backups(), SizeIs(3));
  EXPECT_EQ(backupRecords(backups()[1]), before);
}

TEST_F(BackupTest, NamesStayUniqueAndInOrderWithinAMillisecondAndWhenTheClockGoesBack) {
  const std::string file = writeImportFile("[]");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(store_->ImportFromFile(file, "merge").value().Backup);
  clock_.advance(-1h);
  names.push_back(store_->ImportFromFile(file, "merge").value().Backup);
  EXPECT_THAT(
      names, ElementsAre("snippets-20250314-050709-000.json", "snippets-20250314-050709-001.json",
                         "snippets-20250314-050709-002.json", "snippets-20250314-050709-003.json"));
}

TEST_F(BackupTest, TheNewestThirtyAreKeptOnceTheNewOneIsWritten) {
  fs::create_directories(backupDir_);
  // Thirty older backups of earlier days, and files that are no backups.
  for (int i = 0; i < 30; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "snippets-202501%02d-120000-000.json", i + 1);
    testing::writeFile(backupDir_ + "/" + name, "[]\n");
  }
  for (const char* other :
       {"notes.txt", "snippets-20250101-120000-000.json.keep", "snippets-x.json"})
    testing::writeFile(backupDir_ + "/" + other, "keep");

  // The write failing removes nothing.
  fsys_.failOn(FsOp::Rename, 1, EIO);
  change();
  EXPECT_THAT(backups(), SizeIs(33));
  EXPECT_TRUE(fs::exists(backupDir_ + "/snippets-20250101-120000-000.json"));

  change();
  const std::vector<std::string> names = backups();
  std::vector<std::string> kept;
  for (const std::string& n : names) {
    if (isBackupName(n)) kept.push_back(n);
  }
  ASSERT_THAT(kept, SizeIs(kKeptBackups));
  EXPECT_EQ(kept.front(), "snippets-20250314-050709-000.json");
  EXPECT_EQ(kept.back(), "snippets-20250102-120000-000.json");
  for (const char* other :
       {"notes.txt", "snippets-20250101-120000-000.json.keep", "snippets-x.json"})
    EXPECT_EQ(readFile(backupDir_ + "/" + other), "keep") << other;
}

// Names far from today, in a full folder: each new backup is named after all of them, the
// newest thirty stay with it among them, and an undo restores the collection the import replaced.
TEST_F(BackupTest, NamesFarFromTodayNeitherOverflowNorCostTheNewBackup) {
  const struct {
    const char* name;
    std::vector<std::string> old;  // besides 29 backups of January 2025
    std::string first;             // the name the next backup gets
    std::string takenAt;           // the newest old one as listed
  } cases[] = {
      {"past 2262",
       {"snippets-22630101-000000-000.json"},
       "snippets-22630101-000000-001.json",
       "2263-01-01T00:00:00Z"},
      {"the last year",
       {"snippets-99991231-235959-000.json"},
       "snippets-99991231-235959-001.json",
       "9999-12-31T23:59:59Z"},
      {"before 1677",
       {"snippets-16000101-000000-000.json"},
       "snippets-20250314-050709-000.json",
       "2025-01-29T12:00:00Z"},
      {"year zero",
       {"snippets-00000101-000000-000.json"},
       "snippets-20250314-050709-000.json",
       "2025-01-29T12:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backupDir_);
    fs::create_directories(backupDir_);
    for (int i = 0; i < 29; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "snippets-202501%02d-120000-000.json", i + 1);
      testing::writeFile(backupDir_ + "/" + name, "[]\n");
    }
    for (const std::string& n : c.old) testing::writeFile(backupDir_ + "/" + n, "[]\n");
    const auto listed = readableBackups(fsys_, backupDir_);
    ASSERT_THAT(listed, SizeIs(30));
    EXPECT_EQ(listed[0].takenAt, c.takenAt);

    const std::vector<Snippet> before = store_->List();
    const std::string file = writeImportFile(R"([{"title":"imported","body":"b"}])");
    auto imported = store_->ImportFromFile(file, "replace");
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    EXPECT_EQ(imported->Backup, c.first);
    auto second = store_->ImportFromFile(file, "merge");
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(second->Backup, imported->Backup);
    std::vector<std::string> kept;
    for (const std::string& n : backups()) {
      if (isBackupName(n)) kept.push_back(n);
    }
    ASSERT_THAT(kept, SizeIs(kKeptBackups));
    EXPECT_EQ(kept[0], second->Backup);
    EXPECT_EQ(kept[1], imported->Backup);
    auto undone = store_->RestoreBackup(imported->Backup);
    ASSERT_TRUE(undone.has_value()) << undone.error().message();
    EXPECT_EQ(titles(*undone), titles(before));
  }
  // No name sorts after the last millisecond of 9999: the backup fails, and says so.
  testing::writeFile(backupDir_ + "/snippets-99991231-235959-999.json", "[]\n");
  auto got = writeBackup(fsys_, clock_, backupDir_, {});
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), ::testing::HasSubstr("snippets-99991231-235959-999.json"));
}

TEST_F(BackupTest, AFailedBackupLeavesTheChangeInPlaceAndIsReportedOncePerRun) {
  const struct {
    const char* name;
    FsOp op;
  } cases[] = {
      {"folder", FsOp::MakeDirs}, {"listing", FsOp::ListDir}, {"temporary file", FsOp::CreateTemp},
      {"write", FsOp::Write},     {"flush", FsOp::Sync},      {"close", FsOp::Close},
      {"rename", FsOp::Rename},
  };
  const std::string file = writeImportFile(R"([{"title":"x","body":"y"}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backupDir_);
    open();
    const std::size_t before = store_->List().size();
    // Each of these is the backup's own call: the backup runs before the save.
    fsys_.failOn(c.op, 1, EIO);
    auto r = store_->ImportFromFile(file, "merge");
    fsys_.clear();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Backup, "");
    EXPECT_THAT(parseSnippetsJSON(readFile(dataPath_)).value(), SizeIs(r->Total));
    EXPECT_GE(r->Total, static_cast<std::int64_t>(before));
    auto warning = store_->TakeBackupWarning();
    ASSERT_TRUE(warning.has_value());
    EXPECT_THAT(*warning,
                StartsWith("バックアップを作成できませんでした（変更はそのまま保存しました）: "));
    EXPECT_FALSE(store_->TakeBackupWarning().has_value());
    // Nothing half written is left as a backup.
    for (const std::string& n : backups()) EXPECT_TRUE(isBackupName(n)) << n;
    EXPECT_THAT(backups(), IsEmpty());
  }

  // A run of failures is reported once; a success ends the run. (The last case's failure is
  // still a run: the next failure would not be reported.) Listing the folder is the backup's
  // alone, so the saves still succeed.
  ASSERT_TRUE(store_->ImportFromFile(file, "merge"));
  fsys_.failAlways(FsOp::ListDir, EACCES);
  ASSERT_TRUE(store_->ImportFromFile(file, "merge"));
  ASSERT_TRUE(store_->TakeBackupWarning().has_value());
  ASSERT_TRUE(store_->ImportFromFile(file, "merge"));
  change();
  EXPECT_FALSE(store_->TakeBackupWarning().has_value());
  fsys_.clear();
  ASSERT_TRUE(store_->ImportFromFile(file, "merge"));
  fsys_.failAlways(FsOp::ListDir, EACCES);
  ASSERT_TRUE(store_->ImportFromFile(file, "merge"));
  EXPECT_TRUE(store_->TakeBackupWarning().has_value());
}

// A replace import or a restore has its backup as its only undo: without it, each one is
// refused, every time, naming the backups folder. Other changes go on and warn once.
TEST_F(BackupTest, AReplaceOrRestoreWhoseBackupFailsIsRefusedEveryTime) {
  change();
  ASSERT_THAT(backups(), SizeIs(1));
  const std::string backup = backups()[0];
  const std::string file = writeImportFile(R"([{"title":"x","body":"y"}])");
  const std::pair<const char*, std::function<Status()>> replacing[] = {
      {"replace import",
       [&]() -> Status {
         auto r = store_->ImportFromFile(file, "replace");
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"restore",
       [&]() -> Status {
         auto r = store_->RestoreBackup(backup);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"restore with no window open",
       [&]() -> Status {
         auto r =
             Store::OpenReplacing(dataPath_, std::vector<Snippet>{}, {&fsys_, &clock_, &random_});
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  // Listing the backups folder is the backup's alone: the saves would still succeed.
  fsys_.failAlways(FsOp::ListDir, EACCES);
  const std::string bytes = readFile(dataPath_);
  const std::vector<Snippet> before = store_->List();
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, run] : replacing) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(round));
      const Status got = run();
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().message(), StartsWith(backupRequiredMessage(backupDir_) + "opendir"));
      EXPECT_EQ(readFile(dataPath_), bytes);
      EXPECT_EQ(store_->List(), before);
      EXPECT_FALSE(store_->TakeBackupWarning().has_value());
    }
  }
  auto merged = store_->ImportFromFile(file, "merge");
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_TRUE(store_->TakeBackupWarning().has_value());
  change();
  EXPECT_FALSE(store_->TakeBackupWarning().has_value());
  fsys_.clear();
  ASSERT_TRUE(store_->ImportFromFile(file, "replace").has_value());
}

TEST_F(BackupTest, BackupsReadAsImportsAndListNewestFirstWithCounts) {
  const std::vector<Snippet> seeds = store_->List();
  change();
  clock_.advance(24h);
  change();
  auto listed = readableBackups(fsys_, backupDir_);
  ASSERT_THAT(listed, SizeIs(2));
  EXPECT_EQ(listed[0].takenAt, "2025-03-15T05:07:09Z");
  EXPECT_EQ(listed[0].count, 6);
  EXPECT_EQ(listed[1].count, 5);
  // A broken backup is not offered.
  testing::writeFile(backupDir_ + "/snippets-20250316-000000-000.json", "{");
  EXPECT_THAT(readableBackups(fsys_, backupDir_), SizeIs(2));

  auto r = store_->ImportFromFile(backupDir_ + "/" + listed[1].name, "replace");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r->Snippets, seeds);
}

}  // namespace
}  // namespace orvask
