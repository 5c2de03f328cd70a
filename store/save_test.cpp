// The save procedure: every step failing, the rename fallback, permissions and leftovers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using ::testing::StartsWith;
using testing::BreakableRandom;
using testing::FakeClock;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::readFile;
using testing::sampleTime;
using testing::TempDir;

// Drives a store's save through a file system, clock and random source that the tests control.
// SetUp opens a store where no data file exists, which seeds five sample records, and the tests
// then arm faults and make one change. They compare what the call returned with the bytes on disk,
// the collection in memory and the files left in the folder. Faults are counted from the moment
// they are armed, while calls() counts from the start, so it includes the seeding save. Faults
// stay with the file system object until cleared, so a test that goes on after one clears it
// first.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the store is opened: exact counts further down, such as the single Sync
    // after SetUp, leave no room for the file steps of a backup.
    testing::markBackedUpToday(dataPath_);
    auto s = Store::NewStore(dataPath_, Platform{&fs_, &clock_, &random_});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = std::move(*s);
  }
  // The prefix ends in a dash, so it matches temporary files but neither snippets.json nor its
  // lock file.
  std::vector<std::string> leftovers() { return testing::filesWithPrefix(folder_, "snippets-"); }

  // Declaration order matters: the two paths are built from dir_, and store_ comes last so that it
  // is destroyed before the file system, clock and random source it was given pointers to.
  TempDir dir_;
  std::string folder_ = dir_.path() + "/orvask";
  std::string dataPath_ = folder_ + "/snippets.json";
  FaultyFileSystem fs_;
  FakeClock clock_{sampleTime()};
  BreakableRandom random_;
  std::unique_ptr<Store> store_;
};

TEST_F(SaveTest, EachFailingStep) {
  struct Case {
    std::string name;
    FsOp op;
    std::string message;
    // Counted from the failOn call, so 1 hits the next save although the seeding save has already
    // made calls of these kinds.
    int nth = 1;
  };
  const Case cases[] = {
      {"folder", FsOp::MakeDirs, "保存フォルダの作成に失敗しました: mkdir "},
      {"temporary file", FsOp::CreateTemp, "一時ファイルの作成に失敗しました: open "},
      {"write", FsOp::Write, "データ書き込みに失敗しました: write "},
      {"flush", FsOp::Sync, "データ書き込みに失敗しました: fsync "},
      {"close", FsOp::Close, "一時ファイルのクローズに失敗しました: close "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for every case because the cases share one store and one data file.
    const std::string before = readFile(dataPath_);
    fs_.failOn(c.op, c.nth, EIO);
    auto got = store_->Create({"t", "b", false});
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), StartsWith(c.message));
    ASSERT_NE(got.error().cause(), nullptr);
    EXPECT_EQ(got.error().cause()->sysErrno(), EIO);
    // The whole message is the save's own prefix followed by the cause's message. For the folder
    // case, find(": ") + 2 cuts just before "mkdir ", which the cause's message has to supply
    // again.
    EXPECT_EQ(got.error().message(), c.message.substr(0, c.message.find(": ") + 2) +
                                         got.error().cause()->message());
    EXPECT_EQ(readFile(dataPath_), before);
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    fs_.clear();
  }
  // No failed create stayed in memory for the next save to write.
  ASSERT_TRUE(store_->Reorder({}));
  // Five is the number of seeded records; a single failed create kept in memory would make it six.
  EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value().size(), 5u);
}

// A collection of a few megabytes is encoded in parts, each written as it is done: the file is
// still the exact document, and a write failing part way leaves neither a partial file nor a
// temporary one.
TEST(LargeSaveTest, PartsMakeTheExactDocumentAndAFailedWriteLosesNothing) {
  TempDir dir;
  const std::string dataPath = dir.path() + "/snippets.json";
  std::vector<Snippet> records;
  // The runs of 'b' are 600 to 899 bytes long, which makes about 3 MB over 4000 records, and their
  // varying length keeps records from lining up evenly with the encoded parts.
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    records.push_back(Snippet{.ID = "id-" + n, .Title = "題名" + n,
                              .Body = "本文\n" + std::string(600 + i % 300, 'b') + "&" + n,
                              .Order = i, .CreatedAt = "2025-01-01T00:00:00Z",
                              .UpdatedAt = "2025-01-01T00:00:00Z"});
  }
  testing::writeFile(dataPath, encodeDocument(1, {}, records));
  testing::markBackedUpToday(dataPath);
  FaultyFileSystem fs;
  FakeClock clock{sampleTime()};
  BreakableRandom random;
  auto store = Store::NewStore(dataPath, Platform{&fs, &clock, &random});
  ASSERT_TRUE(store.has_value()) << store.error().message();
  // Any change rewrites the whole document, so one toggle is enough to get a full save to measure.
  ASSERT_TRUE((*store)->ToggleFavorite("id-0"));
  const std::string saved = readFile(dataPath);
  EXPECT_EQ(saved, encodeDocument(1, {}, (*store)->List()));
  // This is the count for one save because the data file was put there by the helper and not
  // through fs. Were it too high, the last round below would never reach its fault and the change
  // would succeed.
  const int writesPerSave = fs.calls(FsOp::Write);

  // First, middle and last write: if a save took 7 writes, these would be 1, 4 and 7.
  for (const int nth : {1, (writesPerSave + 1) / 2, writesPerSave}) {
    SCOPED_TRACE(nth);
    fs.failOn(FsOp::Write, nth, ENOSPC);
    auto got = (*store)->MarkUsed("id-1");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "データ書き込みに失敗しました: " + got.error().cause()->message());
    EXPECT_EQ(got.error().cause()->sysErrno(), ENOSPC);
    // The same baseline serves all three rounds, since no failed change may alter the file.
    EXPECT_EQ(readFile(dataPath), saved);
    EXPECT_THAT(testing::filesWithPrefix(dir.path(), "snippets-"), ::testing::IsEmpty());
    fs.clear();
  }
}

// Every changing operation, its save failing at each step: the call fails with the save's error,
// the collection in memory is the one the data file holds, and the next change writes only
// itself. A change left in memory would be written by the next save of anything.
struct Window {
  // As in the fixture, the paths depend on dir, and store follows the objects it points to so that
  // it goes first.
  TempDir dir;
  std::string folder = dir.path() + "/orvask";
  std::string dataPath = folder + "/snippets.json";
  std::string importPath = dir.path() + "/import.json";
  std::string backupName = "snippets-20250101-000000-000.json";
  FaultyFileSystem fs;
  FakeClock clock{sampleTime()};
  BreakableRandom random;
  std::unique_ptr<Store> store;
  // Filled by the prepare step of "undo delete" and read by its run step; the two fields after it
  // do the same for "undo import".
  std::optional<RemovedSnippet> removed;
  std::string importBackup;
  std::vector<Snippet> afterImport;

  Window() {
    testing::markBackedUpToday(dataPath);
    // Written before the store is opened, so the window starts from these four records and not
    // from the seeded samples.
    testing::writeFile(dataPath, R"([
      {"id":"a","title":"A","body":"a","order":0,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"},
      {"id":"b","title":"B","body":"b","order":1,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"},
      {"id":"c","title":"C","body":"c","order":2,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"},
      {"id":"d","title":"D","body":"d","order":3,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}])");
    testing::writeFile(folder + "/backups/" + backupName,
                       R"([{"id":"old","title":"Old","body":"o"}])");
    testing::writeFile(importPath,
                       R"([{"id":"b","title":"B2","body":"b2"},{"id":"n","title":"N","body":"n"}])");
    auto s = Store::NewStore(dataPath, Platform{&fs, &clock, &random});
    // A fatal assertion cannot be used in a constructor, so a failed open leaves store null and
    // the test checks for that before using the window.
    EXPECT_TRUE(s.has_value()) << s.error().message();
    if (s) store = std::move(*s);
    clock.advance(std::chrono::seconds(5));
  }
};

// Brings results of different types down to one, so that every operation fits the same function
// signature in the table. An empty optional means success.
template <class T>
std::optional<Error> errorOf(Result<T> got) {
  if (got) return std::nullopt;
  return std::move(got.error());
}

// Pairs 15 operations with 9 steps. Each pair builds two identical windows: the first runs without
// faults to find which call to break, the second runs with that call broken.
TEST(FailedSaveTest, EveryChangeAtEveryStepLeavesMemoryAsTheFile) {
  struct Operation {
    std::string name;
    // Runs before calls are counted and faults armed, so its own saves are neither counted nor
    // broken.
    std::function<void(Window&)> prepare;
    std::function<std::optional<Error>(Window&)> run;
    bool unreadable = false;  // runs over a data file that does not read
  };
  const auto nothing = [](Window&) {};
  const auto breakFile = [](Window& w) {
    (void)w.store->List();
    // The List() before this leaves a good collection in memory, which is what the store goes on
    // showing once the file no longer parses.
    testing::writeFile(w.dataPath, "{");
  };
  const Operation operations[] = {
      {"create", nothing, [](Window& w) { return errorOf(w.store->Create({"new", "n", true})); }},
      {"update", nothing,
       [](Window& w) { return errorOf(w.store->Update("b", {"B2", "b2", true})); }},
      {"delete", nothing, [](Window& w) { return errorOf(w.store->Remove("b")); }},
      {"favourite", nothing, [](Window& w) { return errorOf(w.store->ToggleFavorite("b")); }},
      {"mark used", nothing, [](Window& w) { return errorOf(w.store->MarkUsed("b")); }},
      {"reorder", nothing, [](Window& w) { return errorOf(w.store->Reorder({"d", "c"})); }},
      {"rename a tag",
       [](Window& w) {
         ASSERT_TRUE(w.store->Update("b", {.Title = "B", .Body = "b", .Tags = std::vector<std::string>{"t", "u"}}));
         ASSERT_TRUE(w.store->Update("c", {.Title = "C", .Body = "c", .Tags = std::vector<std::string>{"T"}}));
       },
       [](Window& w) { return errorOf(w.store->RenameTag("t", "v")); }},
      {"delete a tag",
       [](Window& w) {
         ASSERT_TRUE(w.store->Update("b", {.Title = "B", .Body = "b", .Tags = std::vector<std::string>{"t", "u"}}));
         ASSERT_TRUE(w.store->Update("c", {.Title = "C", .Body = "c", .Tags = std::vector<std::string>{"T"}}));
       },
       [](Window& w) { return errorOf(w.store->DeleteTag("t")); }},
      {"import merge", nothing,
       [](Window& w) { return errorOf(w.store->ImportFromFile(w.importPath, "merge")); }},
      {"import replace", nothing,
       [](Window& w) { return errorOf(w.store->ImportFromFile(w.importPath, "replace")); }},
      {"restore", nothing,
       [](Window& w) { return errorOf(w.store->RestoreBackup(w.backupName)); }},
      {"undo delete",
       [](Window& w) {
         auto r = w.store->Remove("b");
         ASSERT_TRUE(r.has_value());
         // Kept in the window because PutBack needs the removed record together with what Remove
         // noted about it.
         w.removed = *r;
         // Moves d to the front, giving d, a, c, so the undo works on a list that has changed
         // since the delete.
         ASSERT_TRUE(w.store->Reorder({"d"}));
       },
       [](Window& w) { return errorOf(w.store->PutBack(*w.removed)); }},
      {"undo import",
       [](Window& w) {
         auto r = w.store->ImportFromFile(w.importPath, "replace");
         ASSERT_TRUE(r.has_value());
         w.importBackup = r->Backup;
         // Copied before the MarkUsed below, so the undo gets the collection as the import left it
         // and can tell that n was changed afterwards.
         w.afterImport = *r->Snippets;
         ASSERT_TRUE(w.store->MarkUsed("n"));
       },
       [](Window& w) { return errorOf(w.store->UndoImport(w.importBackup, w.afterImport)); }},
      {"start empty", breakFile, [](Window& w) { return errorOf(w.store->StartEmpty()); }, true},
      {"restore over an unreadable file", breakFile,
       [](Window& w) { return errorOf(w.store->RestoreBackup(w.backupName)); }, true},
  };
  struct Step {
    std::string name;
    FsOp op;
    std::string message;  // "" where the change is made all the same
    // How many calls in a row fail, starting with the chosen one. A save tries the rename again
    // after removing the data file, so 2 defeats both tries and 1 lets the second succeed.
    int times = 1;
    // When false, removing the data file is refused as well, so the save cannot clear the way for
    // its second rename and the old file stays.
    bool dataFileRemovable = true;
  };
  const Step steps[] = {
      {"folder", FsOp::MakeDirs, "保存フォルダの作成に失敗しました: mkdir "},
      {"temporary file", FsOp::CreateTemp, "一時ファイルの作成に失敗しました: open "},
      {"write", FsOp::Write, "データ書き込みに失敗しました: write "},
      {"flush", FsOp::Sync, "データ書き込みに失敗しました: fsync "},
      {"close", FsOp::Close, "一時ファイルのクローズに失敗しました: close "},
      {"rename, the data file stays", FsOp::Rename, "データファイルの保存に失敗しました: rename ",
       2, false},
      {"rename, the data file went", FsOp::Rename, "データファイルの保存に失敗しました: rename ",
       2},
      {"one rename", FsOp::Rename, ""},
      {"folder flush", FsOp::SyncDir, ""},
  };
  for (const Operation& o : operations) {
    for (const Step& step : steps) {
      SCOPED_TRACE(o.name + " / " + step.name);
      // The same window once without faults, to learn which call of the kind is the save's: the
      // last one the change makes.
      int nth = 0, removes = 0;
      {
        Window dry;
        ASSERT_NE(dry.store, nullptr);
        o.prepare(dry);
        // Taken after prepare, so the differences below belong to the change alone: 3 renames
        // before and 5 after give nth = 2, the later of its two.
        const int calls = dry.fs.calls(step.op), removed = dry.fs.calls(FsOp::Remove);
        const std::optional<Error> ran = o.run(dry);
        // The streamed text is evaluated only when the assertion fails, so the empty optional is
        // not dereferenced on success.
        ASSERT_EQ(ran, std::nullopt) << ran->message();
        nth = dry.fs.calls(step.op) - calls;
        removes = dry.fs.calls(FsOp::Remove) - removed;
        // With zero there would be no call to break, and the faulty run would test nothing.
        ASSERT_GT(nth, 0);
      }
      Window w;
      ASSERT_NE(w.store, nullptr);
      o.prepare(w);
      const std::vector<Snippet> before = w.store->List();
      const std::string file = readFile(w.dataPath);
      w.fs.failOn(step.op, nth, EIO, step.times);
      // The fault-free run made this many removes, so the next one is the extra remove that the
      // rename fallback makes on the data file.
      if (!step.dataFileRemovable) w.fs.failOn(FsOp::Remove, removes + 1, EPERM);
      const std::optional<Error> got = o.run(w);
      // Cleared before the checks, so that the create further down can save.
      w.fs.clear();
      if (step.message.empty()) {
        ASSERT_EQ(got, std::nullopt) << got->message();
        // The change was made in spite of the fault, so memory and file must both hold it.
        EXPECT_EQ(parseSnippetsJSON(readFile(w.dataPath)).value(), w.store->List());
        continue;
      }
      ASSERT_NE(got, std::nullopt);
      EXPECT_THAT(got->message(), StartsWith(step.message));
      ASSERT_NE(got->cause(), nullptr);
      EXPECT_EQ(got->cause()->sysErrno(), EIO);
      EXPECT_EQ(w.store->List(), before);
      if (o.unreadable) {
        // Nothing replaced it, so the file that does not read is where it was.
        EXPECT_EQ(readFile(w.dataPath), "{");
        EXPECT_THAT(testing::filesWithPrefix(w.folder, "snippets.json.broken"),
                    ::testing::IsEmpty());
        continue;
      }
      // readFile gives "<missing>" for a file that is not there, which happens when the fallback
      // removed it and the second rename failed too. Otherwise the bytes must be untouched.
      if (readFile(w.dataPath) != "<missing>") {
        EXPECT_EQ(readFile(w.dataPath), file);
      }
      // The next save writes the whole collection, so a failed change still in memory would show
      // up here beside the new record. It also brings back a data file that was removed.
      auto next = w.store->Create({"next", "x", false});
      ASSERT_TRUE(next.has_value()) << next.error().message();
      std::vector<Snippet> want = before;
      want.push_back(*next);
      EXPECT_EQ(parseSnippetsJSON(readFile(w.dataPath)).value(), want);
    }
  }
}

TEST_F(SaveTest, FirstRenameFailsButFallbackCompletes) {
  // A failure that no wait would mend is not waited on.
  fs_.failOn(FsOp::Rename, 1, EXDEV);
  const auto start = clock_.now();
  auto got = store_->Create({"t", "b", false});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The fake clock moves on when the store waits, so an unchanged time proves there was no wait.
  EXPECT_EQ(clock_.now(), start);
  EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), store_->List());
  EXPECT_EQ(fs_.calls(FsOp::Rename), 1 + 2);  // the seeding save, then both tries of this one
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// What an indexer, an antivirus or a sync client does to a file just written: it holds it for a
// moment, and the replace is refused as in use or denied until it lets go.
TEST_F(SaveTest, AReplaceRefusedForAMomentIsTriedAgain) {
  for (const int err : {EWOULDBLOCK, EACCES}) {
    SCOPED_TRACE(err);
    int refusals = 3;
    // The hook runs before the fault check of the same call, so arming fault 1 here refuses this
    // very rename. The counter lets 3, 2 and 1 through to the refusal and stops at 0, which makes
    // 3 refused renames and a fourth that succeeds.
    fs_.onCall(FsOp::Rename, [&](const std::string&) {
      if (refusals-- > 0) fs_.failOn(FsOp::Rename, 1, err);
    });
    std::vector<std::string> removed;
    fs_.onCall(FsOp::Remove, [&](const std::string& path) { removed.push_back(path); });
    const int before = fs_.calls(FsOp::Rename);
    const auto start = clock_.now();
    auto got = store_->MarkUsed("sample-ack");
    // The hooks refer to locals of this round, so they have to be taken off before it ends.
    fs_.onCall(FsOp::Rename, {});
    fs_.onCall(FsOp::Remove, {});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(fs_.calls(FsOp::Rename) - before, 4);
    // Waiting has to be enough here: removing the data file would leave a moment with no file at
    // its path.
    EXPECT_THAT(removed, ::testing::Not(::testing::Contains(dataPath_)));
    EXPECT_LT(clock_.now() - start, kReplaceRetryFor);
    EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), store_->List());
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
  }
}

TEST_F(SaveTest, AFileHeldForLongFailsTheChangeAndKeepsTheFile) {
  const std::string before = readFile(dataPath_);
  fs_.failAlways(FsOp::Rename, EWOULDBLOCK);
  const int calls = fs_.calls(FsOp::Rename);
  const auto start = clock_.now();
  auto got = store_->MarkUsed("sample-ack");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), StartsWith("データファイルの保存に失敗しました: rename "));
  // Bounded: the budget, plus at most one of the longest waits past it.
  EXPECT_GE(clock_.now() - start, kReplaceRetryFor);
  EXPECT_LE(clock_.now() - start, kReplaceRetryFor + std::chrono::milliseconds(200));
  EXPECT_LE(fs_.calls(FsOp::Rename) - calls, 20);
  // A file that stays in use is not removed to make way, unlike the lasting EACCES in
  // BothRenamesFail.
  EXPECT_EQ(readFile(dataPath_), before);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(SaveTest, RealFallbackWhenTheDataPathCannotBeReplaced) {
  // A folder in the data file's place cannot be renamed over, but can be removed when empty.
  std::filesystem::remove(dataPath_);
  // No fault is armed in this test; the refusal comes from the real rename, which cannot put a
  // file over a folder.
  std::filesystem::create_directory(dataPath_);
  auto got = store_->ToggleFavorite("sample-ack");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(std::filesystem::is_regular_file(dataPath_));
  EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), store_->List());
}

TEST_F(SaveTest, BothRenamesFail) {
  // The data file could be removed: the temporary file is the only copy and stays.
  fs_.failAlways(FsOp::Rename, EACCES);
  auto got = store_->MarkUsed("sample-ack");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), StartsWith("データファイルの保存に失敗しました: rename "));
  EXPECT_EQ(got.error().cause()->sysErrno(), EACCES);
  EXPECT_EQ(readFile(dataPath_), "<missing>");
  const auto kept = leftovers();
  ASSERT_EQ(kept.size(), 1u);
  // It holds the change that failed; the collection in memory is as it was before it.
  auto inTemp = parseSnippetsJSON(readFile(folder_ + "/" + kept[0])).value();
  // Index 1 is sample-ack, the second seeded record.
  EXPECT_EQ(inTemp[1].UseCount, 1);
  EXPECT_EQ(store_->List()[1].UseCount, 0);
  fs_.clear();
  // Deleted by hand so that the leftovers check at the end sees just what the second half leaves.
  std::filesystem::remove(folder_ + "/" + kept[0]);

  // The data file could not be removed either: it is intact and the temporary file goes.
  ASSERT_TRUE(store_->Reorder({}));
  // The empty reorder before this saved the collection again, so there is a data file whose
  // survival can be checked.
  const std::string before = readFile(dataPath_);
  fs_.failAlways(FsOp::Rename, EACCES);
  // Only the first remove is refused, the one for the data file, so the temporary file can still
  // be deleted.
  fs_.failOn(FsOp::Remove, 1, EPERM);
  got = store_->MarkUsed("sample-ack");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), StartsWith("データファイルの保存に失敗しました: "));
  EXPECT_EQ(readFile(dataPath_), before);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(SaveTest, FolderSyncFailureIsNotAnError) {
  // The folder is flushed after the rename, when the new file is already in place, so an error
  // here would deny a change that was made.
  fs_.failOn(FsOp::SyncDir, 1, EIO);
  auto got = store_->Create({"t", "b", false});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), store_->List());
}

TEST_F(SaveTest, PermissionsAndForm) {
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The write bits of group and others are masked out because they depend on the umask: 0775 also
  // comes down to 0755 and passes, while 0700 does not.
  EXPECT_EQ(st.st_mode & 07777 & ~0022u, 0755u & ~0022u);
  ASSERT_EQ(::stat(dataPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = readFile(dataPath_);
  EXPECT_THAT(text, StartsWith("{\n  \"version\": 1,\n  \"snippets\": [\n"));
  EXPECT_EQ(text.find("exportedAt"), std::string::npos);
  // Guards the substr below, where size() - 2 would wrap around on a shorter text.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_EQ(fs_.calls(FsOp::Sync), 1);  // the temporary file is flushed before the rename
}

}  // namespace
}  // namespace orvask
