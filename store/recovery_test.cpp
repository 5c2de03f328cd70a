// Recovery from a data file that does not read, at opening and after another writer broke it, by
// restoring a backup or by starting empty; and putting a deleted record back.
#include "store/recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "store/backups.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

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
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> ids(const std::vector<Snippet>& list) {
  std::vector<std::string> out;
  for (const Snippet& s : list) out.push_back(s.ID);
  return out;
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  Platform platform() { return Platform{&fsys_, &clock_, &random_}; }
  std::unique_ptr<Store> open() {
    auto s = Store::NewStore(dataPath_, platform());
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }
  // A day's backup of the samples, then a sixth record in the data file.
  std::vector<Snippet> withBackup() {
    auto store = open();
    const std::vector<Snippet> seeds = store->List();
    EXPECT_TRUE(store->Create({"六番目", "本文", false}));
    return seeds;
  }
  // Makes the data file unreadable to this store's file system.
  void failReadingDataFile() {
    fsys_.onCall(FsOp::ReadFile, [this](const std::string& p) {
      if (p == dataPath_) fsys_.failOn(FsOp::ReadFile, 1, EACCES);
    });
  }
  std::vector<std::string> brokenFiles() {
    return testing::filesWithPrefix(folder_, "snippets.json.broken-");
  }
  std::size_t backupCount() { return backupNames(fsys_, backupDir_).value().size(); }

  TempDir dir_;
  std::string folder_ = dir_.path() + "/orvask";
  std::string dataPath_ = folder_ + "/snippets.json";
  std::string backupDir_ = folder_ + "/backups";
  FaultyFileSystem fsys_;
  FakeClock clock_{sampleTime()};
  BreakableRandom random_;
};

TEST_F(RecoveryTest, ABrokenFileIsReportedWithTheReadersDescriptionAndOffset) {
  testing::writeFile(dataPath_, "");
  const struct {
    const char* name;
    std::string text;
    bool unreadable;
    std::string message;
    std::int64_t offset;
  } cases[] = {
      {"wrong type", R"({"snippets": [{"title": 1}]})", false,
       "JSONの解析に失敗しました: wrong type at byte 24 for snippets[0].title", 24},
      {"cut short", R"({"snippets": [)", false, "JSONの解析に失敗しました: invalid JSON at byte 14",
       14},
      {"unreadable", "[]", true, "データファイルの読み込みに失敗しました: open ", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(dataPath_, c.text);
    if (c.unreadable) failReadingDataFile();
    auto broken = inspectDataFile(fsys_, dataPath_);
    ASSERT_TRUE(broken.has_value());
    EXPECT_THAT(broken->message, StartsWith(c.message));
    EXPECT_EQ(broken->offset, c.offset);
    EXPECT_EQ(broken->target, dataPath_);
    // Opening fails with the same text and leaves the file as it was.
    auto opened = Store::NewStore(dataPath_, platform());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), broken->message);
    fsys_.onCall(FsOp::ReadFile, {});
    EXPECT_EQ(readFile(dataPath_), c.text);
  }
}

// An empty data file reads as an empty collection by the reading rules of the data file, so it
// opens normally (the backups of earlier days still hold what it lost) and offers no recovery.
TEST_F(RecoveryTest, AnEmptyOrBlankFileOpensAsAnEmptyCollection) {
  for (const char* text : {"", " \n\t", "\u3000"}) {
    SCOPED_TRACE(text);
    testing::writeFile(dataPath_, text);
    // Reported as blank, for the caller to weigh against the backups; it still opens.
    auto seen = inspectDataFile(fsys_, dataPath_);
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->blank);
    EXPECT_EQ(seen->message, "データファイルが空です");
    auto store = open();
    ASSERT_NE(store, nullptr);
    EXPECT_THAT(store->List(), IsEmpty());
  }
  testing::writeFile(dataPath_, "[]");  // an empty list written on purpose
  EXPECT_FALSE(inspectDataFile(fsys_, dataPath_).has_value());
  fs::remove(dataPath_);
  EXPECT_FALSE(inspectDataFile(fsys_, dataPath_).has_value());  // missing: a first start
}

// Both ways out, at opening (no store) and after another writer broke the file under an open
// store: the broken file is kept byte for byte under a new name, and the store works after.
TEST_F(RecoveryTest, RestoreOrStartEmptyKeepsTheBrokenFile) {
  const struct {
    const char* name;
    std::string text;
    bool unreadable;
  } files[] = {
      {"unparsable", "{\"snippets\": [", false},
      {"unreadable", "[]", true},
  };
  for (const auto& f : files) {
    for (const bool restore : {true, false}) {
      for (const bool open : {false, true}) {
        SCOPED_TRACE(std::string(f.name) + (restore ? " restore" : " empty") +
                     (open ? " open store" : " at opening"));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::vector<Snippet> seeds = withBackup();
        ASSERT_EQ(backupCount(), 1u);
        const std::string name = backupNames(fsys_, backupDir_).value()[0];

        std::unique_ptr<Store> store = open ? this->open() : nullptr;
        testing::writeFile(dataPath_, f.text);
        if (f.unreadable) failReadingDataFile();
        Result<std::vector<Snippet>> got;
        if (open) {
          got = restore ? store->RestoreBackup(name) : store->StartEmpty();
        } else {
          ASSERT_FALSE(Store::NewStore(dataPath_, platform()).has_value());
          std::optional<std::vector<Snippet>> records;
          if (restore) records = readBackup(fsys_, clock_, random_, backupDir_, name).value();
          auto opened = Store::OpenReplacing(dataPath_, records, platform());
          ASSERT_TRUE(opened.has_value()) << opened.error().message();
          store = std::move(*opened);
          got = store->List();
        }
        fsys_.onCall(FsOp::ReadFile, {});
        ASSERT_TRUE(got.has_value()) << got.error().message();
        const std::vector<Snippet> want = restore ? seeds : std::vector<Snippet>{};
        EXPECT_EQ(*got, want);
        EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), want);
        EXPECT_THAT(brokenFiles(), ElementsAre("snippets.json.broken-20250314-050709"));
        EXPECT_EQ(readFile(folder_ + "/snippets.json.broken-20250314-050709"), f.text);
        // Nothing readable was there to back up; the backup restored stays.
        EXPECT_EQ(backupCount(), 1u);
        // And it works normally again.
        ASSERT_TRUE(store->Create({"次", "本文", false}));
        EXPECT_THAT(Store::NewStore(dataPath_, platform()).value()->List(),
                    SizeIs(want.size() + 1));
      }
    }
  }
}

TEST_F(RecoveryTest, ASecondBrokenFileInTheSameSecondGetsANameOfItsOwn) {
  testing::writeFile(dataPath_, "{");
  ASSERT_TRUE(Store::OpenReplacing(dataPath_, std::nullopt, platform()));
  testing::writeFile(dataPath_, "{{");
  ASSERT_TRUE(Store::OpenReplacing(dataPath_, std::nullopt, platform()));
  EXPECT_THAT(brokenFiles(), UnorderedElementsAre("snippets.json.broken-20250314-050709-2",
                                                  "snippets.json.broken-20250314-050709"));
  EXPECT_EQ(readFile(folder_ + "/snippets.json.broken-20250314-050709"), "{");
  EXPECT_EQ(readFile(folder_ + "/snippets.json.broken-20250314-050709-2"), "{{");
}

TEST_F(RecoveryTest, ASoundFileIsBackedUpBeforeARestoreAndStartEmptyLeavesItAlone) {
  const std::vector<Snippet> seeds = withBackup();
  const std::string name = backupNames(fsys_, backupDir_).value()[0];
  auto store = open();
  const std::vector<Snippet> before = store->List();
  const std::string data = readFile(dataPath_);

  auto kept = store->StartEmpty();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, before);
  EXPECT_EQ(readFile(dataPath_), data);

  auto restored = store->RestoreBackup(name);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(*restored, seeds);
  ASSERT_EQ(backupCount(), 2u);
  const std::string newest = backupNames(fsys_, backupDir_).value()[0];
  EXPECT_EQ(readBackup(fsys_, clock_, random_, backupDir_, newest).value(), before);
  EXPECT_THAT(brokenFiles(), IsEmpty());
}

TEST_F(RecoveryTest, OnlyABackupsOwnNameIsRestored) {
  auto store = open();
  testing::writeFile(dir_.file("outside.json"), "[]");
  const std::string data = readFile(dataPath_);
  for (const char* name : {"../../outside.json", "../snippets.json", "snippets.json", "",
                           "snippets-20250314-050709-000.json"}) {
    SCOPED_TRACE(name);
    auto got = store->RestoreBackup(name);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), std::string("バックアップが見つかりません: ") + name);
    EXPECT_EQ(readFile(dataPath_), data);
  }
}

TEST_F(RecoveryTest, KeepingTheBrokenFileFailingChangesNothing) {
  testing::writeFile(dataPath_, "{");
  fsys_.failOn(FsOp::Rename, 1, EACCES);
  auto got = Store::OpenReplacing(dataPath_, std::nullopt, platform());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(),
              StartsWith("読み込めないデータファイルを退避できませんでした: "));
  EXPECT_EQ(readFile(dataPath_), "{");
  EXPECT_THAT(brokenFiles(), IsEmpty());
}

TEST_F(RecoveryTest, ARemovedRecordGoesBackExactlyWhereItWas) {
  testing::writeFile(dataPath_, R"([
    {"id":"a","title":"A","body":"a","order":0},
    {"id":"b","title":"B","body":"b","favorite":true,"useCount":7,"lastUsedAt":"2025-01-02T00:00:00Z",
     "order":1,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-06-01T00:00:00Z"},
    {"id":"c","title":"C","body":"c","order":2}])");
  auto store = open();
  const std::vector<Snippet> before = store->List();
  auto removed = store->Remove("b");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->record, before[1]);
  EXPECT_EQ(removed->previousId, "a");
  EXPECT_EQ(removed->nextId, "c");
  clock_.advance(1h);
  auto back = store->PutBack(*removed);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, before);
  EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), before);

  // Its place, or the end when the list has shrunk below it meanwhile; never twice.
  auto c = store->Remove("c").value();
  ASSERT_TRUE(store->Delete("a"));
  ASSERT_TRUE(store->Delete("b"));
  EXPECT_THAT(ids(store->PutBack(c).value()), ElementsAre("c"));
  auto again = store->PutBack(c);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "元に戻せませんでした: 同じIDの定型文がすでにあります");
}

}  // namespace
}  // namespace orvask
