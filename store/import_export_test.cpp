// Export to a chosen file and import from one: the document written, merge and replace rules,
// counts, failures that change nothing, a failed save, the round trip and where the lock is held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "store/import_export.hpp"
#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/temp_files.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using testing::BreakableRandom;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeClock;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::readFile;
using testing::sampleTime;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

// Every import and export in these tests runs at this time; loading ran a minute earlier.
const std::string kNow = "2025-03-14T05:08:09Z";

// Matches when the whole id is sixteen lower-case hexadecimal digits, so "a", "one" or a
// sixteen-digit id in capitals is not taken for a fresh one. Ids the tests write themselves must
// stay clear of this form, or brief() would hide them behind "new".
bool isFreshID(const std::string& id) {
  static const std::regex hex16("[0-9a-f]{16}");
  return std::regex_match(id, hex16);
}

// One line per record, with fresh ids shown as "new" and the import time as "NOW".
std::string brief(const Snippet& s) {
  // An exact comparison with kNow, so opaque stamps such as "c0" pass through unchanged. It is
  // applied to the created and updated times but not to the last use, which an import takes from
  // the file or keeps and never stamps.
  auto t = [](const std::string& v) { return v == kNow ? std::string("NOW") : v; };
  return (isFreshID(s.ID) ? std::string("new") : s.ID) + " " + s.Title + "/" + s.Body +
         (s.Favorite ? " fav" : "") + " use=" + std::to_string(s.UseCount) +
         " last=" + s.LastUsedAt + " order=" + std::to_string(s.Order) + " " + t(s.CreatedAt) +
         "/" + t(s.UpdatedAt);
}

// Keeps the order of `list`, so matching the result with ElementsAre checks the position of the
// records as well as their fields.
std::vector<std::string> briefs(const std::vector<Snippet>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(brief(s));
  return out;
}

// The stores work through pointers to the fixture's file system, clock and random source. A store
// must therefore not outlive the fixture; each test holds its stores in locals, which go first.
// The call counts in `fs_` run on across all stores opened in one test, so tests that open several
// compare with a count taken just before the step they check.
class ImportExportTest : public ::testing::Test {
 protected:
  // A store over a data file holding `records` (as a JSON array text), in a folder of its own.
  std::unique_ptr<Store> openWith(const std::string& records) {
    // The counter gives "data1", "data2" and so on, so a test that opens a store in a loop starts
    // each pass without the data file and backups of the pass before.
    const std::string folder = dir_.path() + "/data" + std::to_string(++stores_);
    std::filesystem::create_directories(folder);
    dataPath_ = folder + "/snippets.json";
    writeFile(dataPath_, records);
    clock_.set(sampleTime());
    auto s = Store::NewStore(dataPath_, Platform{&fs_, &clock_, &random_});
    EXPECT_TRUE(s.has_value()) << s.error().message();
    // Moved on only after loading, so a time stamped by the load differs from kNow and cannot pass
    // for one stamped by the import or export under test.
    clock_.set(sampleTime(60));
    // The ASSERT macros return without a value and cannot be used in a function that gives one, so
    // a failed open is recorded by the EXPECT above and null is returned.
    return s ? std::move(*s) : nullptr;
  }
  // Two records a (used 3 times) and b, both with opaque stored timestamps.
  std::unique_ptr<Store> openAB() {
    return openWith(R"([
      {"id":"a","title":"A","body":"a","useCount":3,"lastUsedAt":"2025-01-01T00:00:00Z",
       "createdAt":"c0","updatedAt":"u0"},
      {"id":"b","title":"B","body":"b x","order":1,"createdAt":"c0","updatedAt":"u0"}])");
  }
  // Numbered like the data folders, and placed in the parent folder, so import files neither
  // overwrite each other nor sit beside a data file.
  std::string importFile(const std::string& text) {
    const std::string p = dir_.file("import" + std::to_string(++files_) + ".json");
    writeFile(p, text);
    return p;
  }

  TempDir dir_;
  std::string dataPath_;
  int stores_ = 0;
  int files_ = 0;
  FaultyFileSystem fs_;
  FakeClock clock_{sampleTime()};
  BreakableRandom random_;
};

// The target starts with longer content and another mode, so both a partial overwrite and a mode
// carried over from the old file would show.
TEST_F(ImportExportTest, ExportWritesTheSortedCollectionAsAStampedDocument) {
  auto store = openAB();
  const std::string out = dir_.file("backup.json");
  writeFile(out, std::string(10000, 'x'));  // an existing longer file is replaced whole
  ::chmod(out.c_str(), 0600);
  const std::string data = readFile(dataPath_);
  // Taken after opening, so that only the export's own temporary file is counted below.
  const int temps = fs_.calls(FsOp::CreateTemp);

  auto count = store->ExportToFile(out);
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, 2);
  const std::string text = readFile(out);
  // The expected bytes are built by the other overload of encodeDocument, from the list the store
  // shows. Equality therefore covers the sorting, the version and the stamp at once; the stamp is
  // kNow because the clock moved on after loading.
  EXPECT_EQ(text,
            encodeDocument(DataFile{.Version = 1, .ExportedAt = kNow, .Snippets = store->List()}));
  EXPECT_THAT(text, ::testing::HasSubstr("\n  \"exportedAt\": \"2025-03-14T05:08:09Z\",\n"));
  // Exactly one newline ends the document.
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The earlier 0600 is gone because the target was not written into: the renamed temporary file
  // brings the 0644 that writeExportFile gave it. The mask drops the file type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // One temporary file renamed over the target, none left; the data file is not rewritten.
  EXPECT_EQ(fs_.calls(FsOp::CreateTemp), temps + 1);
  // An absolute count, unlike the one above: opening this data file renamed nothing, so the single
  // rename is the export's.
  EXPECT_EQ(fs_.calls(FsOp::Rename), 1);
  EXPECT_THAT(testing::filesWithPrefix(dir_.path(), ".backup.json-"), ::testing::IsEmpty());
  EXPECT_EQ(readFile(dataPath_), data);
}

// What killed exports to the same target left goes at the next export; the file of an export
// still writing (it holds its lock), and every other name, stay.
TEST_F(ImportExportTest, ExportRemovesOnlyTheStaleTemporaryFilesOfItsTarget) {
  auto store = openAB();
  const std::string out = dir_.file("out.json");
  const struct {
    const char* name;
    // Whether the export is expected to delete the file.
    bool removed;
  } cases[] = {
      {".out.json-abc123.tmp", true},
      {".out.json-ZZ9zz9.tmp", true},
      // Not six letters or digits, another target's, not hidden, the data file's kind.
      {".out.json-abc12.tmp", false},
      {".out.json-abc-12.tmp", false},
      {".other.json-abc123.tmp", false},
      {"out.json-abc123.tmp", false},
      {"snippets-abc123.tmp", false},
      {".out.json-abc123.tmp.keep", false},
  };
  // None of these files is locked, so the name alone decides whether one goes.
  for (const auto& c : cases) writeFile(dir_.file(c.name), "left behind");
  // Same prefix and suffix as writeExportFile derives from "out.json", so this name fits the
  // pattern of a stale file and the lock held by `running` is all that spares it. It must stay in
  // scope until the checks are done.
  auto running = LockedTemp::create(systemFileSystem(), dir_.path(), ".out.json-", ".tmp");
  ASSERT_TRUE(running.has_value());
  ASSERT_TRUE(store->ExportToFile(out).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper gives "<missing>" for a file that is not there; one that was kept still reads
    // "left behind".
    EXPECT_EQ(readFile(dir_.file(c.name)) == "<missing>", c.removed);
  }
  EXPECT_TRUE(std::filesystem::exists(running->path())) << "a running export lost its file";
  // The four are "abc12", "abc-12", the one ending in ".keep" and the running export's. The file
  // of the finished export is not among them, as it was renamed to the target.
  EXPECT_EQ(testing::filesWithPrefix(dir_.path(), ".out.json-").size(), 4u);
}

TEST_F(ImportExportTest, ExportSortsEqualOrdersStably) {
  // The store keeps orders distinct; the shared writer must still keep equal ones in list order.
  auto rec = [](std::string id, std::int64_t order) {
    Snippet s;
    s.ID = std::move(id);
    s.Order = order;
    return s;
  };
  // Sorted by Order this gives w (-2), y (0), then x and z, both 1. An unstable sort would be free
  // to put z before x.
  const std::vector<Snippet> records = {rec("x", 1), rec("y", 0), rec("z", 1), rec("w", -2)};
  const std::string out = dir_.file("out.json");
  // The writer takes the records by value and sorts its own copy, so this list keeps its order.
  auto count = writeExportFile(fs_, clock_, out, records);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 4);
  // The parser gives records in document order and keeps those without a title or body, which an
  // import would skip, so the ids show the order written.
  auto back = parseSnippetsJSON(readFile(out));
  ASSERT_TRUE(back.has_value());
  std::vector<std::string> ids;
  for (const auto& s : *back) ids.push_back(s.ID);
  EXPECT_THAT(ids, ElementsAre("w", "y", "x", "z"));
}

TEST_F(ImportExportTest, ExportFailuresLeaveEverythingAsItWas) {
  auto store = openAB();
  const auto before = store->List();
  const std::string data = readFile(dataPath_);

  // A folder that does not exist is not created.
  const std::string missing = dir_.path() + "/nowhere/out.json";
  // exportTarget accepts a target that is not found, whether the file or its folder is missing.
  // The error comes from creating the temporary file, hence the "open " in the message.
  auto got = store->ExportToFile(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), StartsWith("ファイルの書き出しに失敗しました: open "));
  ASSERT_NE(got.error().cause(), nullptr);
  // The message is the prefix followed by the cause's own text, with nothing added between them,
  // and the cause still carries the system's error number.
  EXPECT_EQ(got.error().message(),
            "ファイルの書き出しに失敗しました: " + got.error().cause()->message());
  EXPECT_EQ(got.error().cause()->sysErrno(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/nowhere"));

  // A step failing part way leaves the earlier export at the path whole and no temporary file.
  const std::string out = dir_.file("full.json");
  writeFile(out, "earlier export");
  // The steps in the order writeExportFile takes them. At CreateTemp there is no file to clean up;
  // a failure in Write, Sync or SetMode closes the handle before the file is removed; after a
  // failed Close or Rename it is removed without closing again. SyncDir is left out because its
  // result is ignored: by then the rename is done and the export counts as successful.
  for (const FsOp op :
       {FsOp::CreateTemp, FsOp::Write, FsOp::Sync, FsOp::SetMode, FsOp::Close, FsOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    fs_.failOn(op, 1, ENOSPC);
    got = store->ExportToFile(out);
    // Disarmed before the checks, so no fault is left over for the next step in the list.
    fs_.clear();
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), StartsWith("ファイルの書き出しに失敗しました: "));
    EXPECT_EQ(got.error().cause()->sysErrno(), ENOSPC);
    EXPECT_EQ(readFile(out), "earlier export");
    EXPECT_THAT(testing::filesWithPrefix(dir_.path(), ".full.json-"), ::testing::IsEmpty());
  }

  EXPECT_EQ(store->List(), before);
  EXPECT_EQ(readFile(dataPath_), data);
}

TEST_F(ImportExportTest, ExportRefusesTheDataFileByAnyName) {
  auto store = openAB();
  const std::string data = readFile(dataPath_);
  const std::string folder = std::filesystem::path(dataPath_).parent_path().string();
  std::filesystem::create_symlink(dataPath_, dir_.file("link.json"));
  // A link to a link: following just one step would end at link.json and not at the data file.
  std::filesystem::create_symlink(dir_.file("link.json"), dir_.file("link2.json"));
  // A relative link text counts from the folder the link is in, not from the working directory of
  // the process.
  std::filesystem::create_symlink("snippets.json", folder + "/relative.json");
  // A hard link has nothing to follow and its path stays different from the data file's, so only
  // the comparison of device and inode can catch it.
  std::filesystem::create_hard_link(dataPath_, dir_.file("hard.json"));
  for (const std::string& target :
       {dataPath_,
        folder + "/../" + std::filesystem::path(folder).filename().string() + "/snippets.json",
        dir_.file("link.json"), dir_.file("link2.json"), folder + "/relative.json",
        dir_.file("hard.json")}) {
    SCOPED_TRACE(target);
    auto got = store->ExportToFile(target);
    ASSERT_FALSE(got.has_value());
    // The message names the path as the caller gave it, not the file it resolved to.
    EXPECT_EQ(got.error().message(), "エクスポート先がデータファイルと同じです: " + target);
    EXPECT_EQ(readFile(dataPath_), data);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("link.json")));
  // exportTarget refuses before writeExportFile is called, so not even a temporary file appears
  // beside the data file.
  EXPECT_THAT(testing::filesWithPrefix(folder, "."), ::testing::IsEmpty());
}

// Anything but a regular file is refused at once, a FIFO without a reader included (writing to
// it would wait for one forever), and the store stays free for other calls.
TEST_F(ImportExportTest, ExportRefusesTargetsThatAreNoRegularFile) {
  auto store = openAB();
  const std::string fifo = dir_.file("pipe.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.file("folder.json"));
  // The link is followed first and what it leads to is judged, so a link is no way around the
  // check.
  std::filesystem::create_symlink(fifo, dir_.file("to-pipe.json"));
  for (const std::string& target :
       {fifo, dir_.file("to-pipe.json"), std::string("/dev/null"), dir_.file("folder.json")}) {
    SCOPED_TRACE(target);
    auto got = store->ExportToFile(target);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "エクスポート先が通常のファイルではありません: " + target);
  }
  // A rename over the path would have put a regular file in place of the FIFO without ever opening
  // it, so its type is checked as well as the error.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(store->List().size(), 2u);
}

// A link chosen as the target stays a link: the export lands in the file it points to.
TEST_F(ImportExportTest, ExportThroughALinkWritesItsTarget) {
  auto store = openAB();
  std::filesystem::create_directory(dir_.file("real"));
  writeFile(dir_.file("real/out.json"), "old");
  std::filesystem::create_symlink("real/out.json", dir_.file("out.json"));
  // The file this link points to does not exist yet. The link is still followed, the target counts
  // as new, and the temporary file is made in "real", the folder of the resolved path.
  std::filesystem::create_symlink(dir_.file("real/new.json"), dir_.file("dangling.json"));
  ASSERT_EQ(store->ExportToFile(dir_.file("out.json")).value_or(-1), 2);
  ASSERT_EQ(store->ExportToFile(dir_.file("dangling.json")).value_or(-1), 2);
  // Renaming onto the chosen path itself would have replaced the link with a regular file; the
  // rename goes to the resolved path instead.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("out.json")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("dangling.json")));
  for (const char* name : {"real/out.json", "real/new.json"}) {
    SCOPED_TRACE(name);
    auto back = parseSnippetsJSON(readFile(dir_.file(name)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->size(), 2u);
  }
}

TEST_F(ImportExportTest, ImportFailuresBeforeTheMergeChangeNothing) {
  struct Case {
    std::string name;
    std::string text;  // file content; empty name of file below means "no file"
    // Uses a path that was never written; `text` is then ignored.
    bool noFile = false;
    // The error number readFile is made to fail with, or 0 to let it read the file.
    int readErr = 0;
    // The start of the message, the same for both modes since the mode plays no part until the
    // file has been read.
    std::string want;
  };
  // Byte positions count from 0. The text of the syntax case is ten bytes long, so byte 10 is the
  // place just past its end, where a value was still expected. The byte order mark is refused at
  // its first byte, as it is not skipped.
  const Case cases[] = {
      {"missing file", "", true, 0, "インポートファイルの読み込みに失敗しました: open "},
      {"unreadable", "[]", false, EACCES, "インポートファイルの読み込みに失敗しました: open "},
      {"syntax", "[{\"title\":", false, 0, "JSON形式が正しくありません: invalid JSON at byte 10"},
      {"byte order mark", "\xEF\xBB\xBF[]", false, 0,
       "JSON形式が正しくありません: invalid JSON at byte 0"},
      {"wrong type", R"([{"title":"t","body":"b","useCount":"3"}])", false, 0,
       "JSON形式が正しくありません: wrong type"},
      {"top-level text", "\"snippets\"", false, 0, "JSON形式が正しくありません: wrong type"},
  };
  auto store = openAB();
  const auto before = store->List();
  const std::string data = readFile(dataPath_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = c.noFile ? dir_.file("absent.json") : importFile(c.text);
    if (c.readErr != 0) fs_.failOn(FsOp::ReadFile, 1, c.readErr);
    // Reading and parsing come before the backup, so a file that fails there must not cause even
    // that to be written.
    const int temps = fs_.calls(FsOp::CreateTemp);
    for (const char* mode : {"merge", "replace"}) {
      auto got = store->ImportFromFile(p, mode);
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().message(), StartsWith(c.want));
      ASSERT_NE(got.error().cause(), nullptr);
      // A fault set for one call is used up by it, so it is set again for the second mode. The one
      // left over after the last mode is dropped by clear() below.
      if (c.readErr != 0) fs_.failOn(FsOp::ReadFile, 1, c.readErr);
    }
    fs_.clear();
    EXPECT_EQ(fs_.calls(FsOp::CreateTemp), temps);  // no save was attempted
    EXPECT_EQ(store->List(), before);
    EXPECT_EQ(readFile(dataPath_), data);
  }
}

TEST_F(ImportExportTest, FilesWithoutRecords) {
  // Blank text counts as a document without records rather than as a syntax error, and so do the
  // Unicode spaces. With "replace" such a file therefore empties the collection, where a file that
  // fails to parse leaves it alone.
  const char* texts[] = {"",   " \n\t\r",           "\u3000\u00a0",          "[]",  " [ ] ",
                         "{}", R"({"version": 1})", R"({"snippets": null})", "null"};
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("file: ") + text);
    for (const std::string mode : {"merge", "replace"}) {
      SCOPED_TRACE(mode);
      auto store = openAB();
      const auto before = store->List();
      const int renames = fs_.calls(FsOp::Rename);
      auto got = store->ImportFromFile(importFile(text), mode);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->Added + got->Updated + got->Skipped, 0);
      EXPECT_FALSE(got->Cancelled);
      // An empty replace gives an empty collection; an empty merge leaves even the updated times
      // as they were.
      const std::vector<Snippet> want = mode == "replace" ? std::vector<Snippet>{} : before;
      EXPECT_EQ(got->Snippets, want);
      EXPECT_EQ(got->Total, static_cast<std::int64_t>(want.size()));
      // Saved either way, after the backup that undoes it.
      EXPECT_EQ(fs_.calls(FsOp::Rename), renames + 2);
      EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), want);
    }
  }
}

TEST_F(ImportExportTest, OnlyTheExactModeTextReplaces) {
  const std::string file = importFile(R"([{"title":"N","body":"n"}])");
  // Each text with the total it must lead to. A replace leaves the one record of the file; a merge
  // adds it to a and b, which makes 3. The text is compared as it stands, without trimming or
  // folding case, and whatever is not "replace" merges.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"replace", 1}, {"Replace", 3}, {" replace", 3}, {"replace ", 3},
      {"REPLACE", 3}, {"merge", 3},   {"", 3},         {"anything", 3}};
  for (const auto& [mode, total] : cases) {
    SCOPED_TRACE("mode '" + mode + "'");
    auto store = openAB();
    auto got = store->ImportFromFile(file, mode);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Total, total);
    // One record is added in both modes, so it is the total above that tells them apart.
    EXPECT_EQ(got->Added, 1);
  }
}

TEST_F(ImportExportTest, ReplaceBuildsANewCollectionInFileOrder) {
  auto store = openAB();
  // " b " is trimmed and keeps its id as the first to claim it; the second "b" finds it taken and
  // gets a fresh one, as does the blank id of the third. Skipped records claim nothing. The
  // "order" members are given only to show that they have no effect.
  auto got = store->ImportFromFile(importFile(R"({"exportedAt":"x","snippets":[
      {"id":" b ","title":"First","body":"1","order":9},
      {"id":"b","title":"Second","body":"2"},
      {"id":"q","title":"\u3000","body":"blank title"},
      {"id":"r","title":"blank body","body":" \u00a0\n"},
      {"id":"  ","title":" Third ","body":"\n3\nlines\n","order":-1},
      {"id":"k","title":"Kept","body":"k","favorite":true,"useCount":-3,"lastUsedAt":" odd ",
       "createdAt":"c1","updatedAt":"u1"},
      {"id":"h","title":"Half","body":"h","createdAt":"c2"},
      null]})"),
                                   "replace");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Added, 5);
  EXPECT_EQ(got->Updated, 0);
  // The blank title, the blank body and the null entry, which is read as a record without texts.
  EXPECT_EQ(got->Skipped, 3);
  EXPECT_EQ(got->Total, 5);
  // The order is the number of records kept so far, so the skipped ones leave no gaps. The
  // negative use count becomes 0, the last use is taken with its blanks, and each missing time is
  // filled on its own: "Half" keeps c2 as created and gets the import time as updated.
  EXPECT_THAT(briefs(*got->Snippets), ElementsAre("b First/1 use=0 last= order=0 NOW/NOW",
                                                  "new Second/2 use=0 last= order=1 NOW/NOW",
                                                  "new Third/3\nlines use=0 last= order=2 NOW/NOW",
                                                  "k Kept/k fav use=0 last= odd  order=3 c1/u1",
                                                  "h Half/h use=0 last= order=4 c2/NOW"));
  // brief() shows both ids as "new", so that they differ has to be checked here.
  EXPECT_NE((*got->Snippets)[1].ID, (*got->Snippets)[2].ID);
  EXPECT_EQ(store->List(), *got->Snippets);
  EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), *got->Snippets);
}

TEST_F(ImportExportTest, MergeRules) {
  // The collection is a (A/a, used 3, last 2025-01-01) and b (B/"b x"), orders 0 and 1.
  const std::string a0 = "a A/a use=3 last=2025-01-01T00:00:00Z order=0 c0/u0";
  const std::string b0 = "b B/b x use=0 last= order=1 c0/u0";
  struct Case {
    std::string name;
    std::string file;
    std::int64_t added, updated, skipped;
    // The whole collection after the merge, in order, so a record changed by mistake shows up as
    // well.
    std::vector<std::string> want;
  };
  // In the title change case the first record turns a into A2/a2 while its key stays A/a. The
  // second record is then a duplicate, and the third is new and takes order 2. The next case
  // exists because short strings are usually stored inside the object: a one-character view left
  // on the record would still read "A" from "A2" and pass by luck, but reads "Z" from "Z". Only
  // moving the former texts aside passes both.
  const Case cases[] = {
      {"an id updates even when the content equals another record's",
       R"([{"id":"b","title":"A","body":"a","favorite":true}])",
       0,
       1,
       0,
       {a0, "b A/a fav use=0 last= order=1 c0/NOW"}},
      {"blanks around an id are trimmed before the lookup",
       R"([{"id":"\u3000a ","title":" A2 ","body":"a2"}])",
       0,
       1,
       0,
       {"a A2/a2 use=3 last=2025-01-01T00:00:00Z order=0 c0/NOW", b0}},
      {"a smaller count and an empty last use keep the stored ones",
       R"([{"id":"a","title":"A","body":"a","useCount":1}])",
       0,
       1,
       0,
       {"a A/a use=3 last=2025-01-01T00:00:00Z order=0 c0/NOW", b0}},
      {"a negative count and an earlier last use keep the stored ones",
       R"([{"id":"a","title":"A","body":"a","useCount":-9,"lastUsedAt":"2024-12-31T23:59:59Z"}])",
       0,
       1,
       0,
       {"a A/a use=3 last=2025-01-01T00:00:00Z order=0 c0/NOW", b0}},
      {"a larger count and a later last use win",
       R"([{"id":"a","title":"A","body":"a","useCount":7,"lastUsedAt":"2025-02-01T00:00:00Z"}])",
       0,
       1,
       0,
       {"a A/a use=7 last=2025-02-01T00:00:00Z order=0 c0/NOW", b0}},
      {"equal trimmed content without an id is a duplicate",
       R"([{"title":" A\u3000","body":"\na"},{"id":"","title":"B","body":"b x"}])",
       0,
       0,
       2,
       {a0, b0}},
      {"an unknown id with equal content is a duplicate too",
       R"([{"id":"z","title":"A","body":"a"}])",
       0,
       0,
       1,
       {a0, b0}},
      {"letter case and inner white space make a record new",
       R"([{"title":"a","body":"a"},{"title":"B","body":"b  x"}])",
       2,
       0,
       0,
       {a0, b0, "new a/a use=0 last= order=2 NOW/NOW", "new B/b  x use=0 last= order=3 NOW/NOW"}},
      {"the same new content twice: the second is a duplicate",
       R"([{"title":"N","body":"n"},{"title":"N","body":"n","favorite":true}])",
       1,
       0,
       1,
       {a0, b0, "new N/n use=0 last= order=2 NOW/NOW"}},
      {"the same unknown id twice: added, then updated",
       R"([{"id":"n","title":"N1","body":"n","useCount":2},
           {"id":" n","title":"N2","body":"n","useCount":1,"lastUsedAt":"L"}])",
       1,
       1,
       0,
       {a0, b0, "n N2/n use=2 last=L order=2 NOW/NOW"}},
      {"after a title change the former content is still taken, the new one is not",
       R"([{"id":"a","title":"A2","body":"a2"},{"title":"A","body":"a"},
           {"title":"A2","body":"a2"}])",
       1,
       1,
       1,
       {"a A2/a2 use=3 last=2025-01-01T00:00:00Z order=0 c0/NOW", b0,
        "new A2/a2 use=0 last= order=2 NOW/NOW"}},
      {"the former content is still taken when the new texts share no prefix with it",
       R"([{"id":"a","title":"Z","body":"zz"},{"title":"A","body":"a"},
           {"title":"Z","body":"zz"}])",
       1,
       1,
       1,
       {"a Z/zz use=3 last=2025-01-01T00:00:00Z order=0 c0/NOW", b0,
        "new Z/zz use=0 last= order=2 NOW/NOW"}},
      {"new records take their fields from the file, never its order",
       R"([{"id":" k ","title":"K","body":"k","favorite":true,"useCount":-4,"order":-7,
            "lastUsedAt":"whenever","createdAt":"c1"},
           {"title":"M","body":"m","order":0,"createdAt":"c2","updatedAt":"u2"}])",
       2,
       0,
       0,
       {a0, b0, "k K/k fav use=0 last=whenever order=2 c1/NOW",
        "new M/m use=0 last= order=3 c2/u2"}},
      {"blank titles and bodies are skipped, also for known ids",
       R"([{"id":"a","title":"\u3000","body":"x"},{"title":"T","body":"\u2003\t"},null,{}])",
       0,
       0,
       4,
       {a0, b0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, so each starts from a0 and b0 with next order 2.
    auto store = openAB();
    const std::string file = importFile(c.file);
    auto got = store->ImportFromFile(file, "merge");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Added, c.added);
    EXPECT_EQ(got->Updated, c.updated);
    EXPECT_EQ(got->Skipped, c.skipped);
    // Each entry of the file counts exactly once, null and {} included. The last case has four
    // entries and four skipped.
    EXPECT_EQ(got->Added + got->Updated + got->Skipped,
              static_cast<std::int64_t>(parseSnippetsJSON(readFile(file)).value().size()));
    EXPECT_THAT(briefs(*got->Snippets), ElementsAreArray(c.want));
    EXPECT_EQ(got->Total, static_cast<std::int64_t>(c.want.size()));
    // The result, the collection in memory and the data file must agree, so the outcome is checked
    // in all three places.
    EXPECT_EQ(store->List(), *got->Snippets);
    EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), *got->Snippets);
  }
}

TEST_F(ImportExportTest, MergeTakesTheNextOrder) {
  const std::string file = importFile(R"([{"title":"X","body":"x"},{"title":"Y","body":"y"}])");
  struct Case {
    std::string collection;
    // The orders of the whole collection after the merge, both the loaded records and the two new
    // ones.
    std::vector<std::int64_t> want;
  };
  // An empty collection starts at 0. The second one shows that loading has already renumbered its
  // five records from 0 to 4, so the merge continues with 5 and 6. Going by the orders in the
  // file, the next would have been 41.
  const Case cases[] = {
      {"[]", {0, 1}},
      {R"([{"id":"p","title":"P","body":"p","order":40},{"id":"q","title":"Q","body":"q","order":-3},
           {"id":"r","title":"R","body":"r"},{"id":"s","title":"S","body":"s"},
           {"id":"t","title":"T","body":"t"}])",
       {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection);
    auto store = openWith(c.collection);
    auto got = store->ImportFromFile(file, "merge");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    std::vector<std::int64_t> orders;
    for (const auto& s : *got->Snippets) orders.push_back(s.Order);
    EXPECT_EQ(orders, c.want);
    // New records take their orders in file order, so the last one in the file ends the list.
    EXPECT_EQ(got->Snippets->back().Title, "Y");
  }
}

TEST_F(ImportExportTest, AFailedSaveLeavesNoImportInMemory) {
  // One record updates a in place and the other is added, so undoing the merge has to take back
  // both kinds of change.
  const std::string file =
      importFile(R"([{"id":"a","title":"A2","body":"a2"},{"title":"N","body":"n"}])");
  for (const std::string mode : {"merge", "replace"}) {
    SCOPED_TRACE(mode);
    auto store = openAB();
    const std::string data = readFile(dataPath_);
    const std::vector<Snippet> list = store->List();
    fs_.failOn(FsOp::Write, 2, ENOSPC);  // the first is the backup's
    auto got = store->ImportFromFile(file, mode);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), StartsWith("データ書き込みに失敗しました: write "));
    EXPECT_EQ(got.error().cause()->sysErrno(), ENOSPC);
    EXPECT_EQ(readFile(dataPath_), data);
    EXPECT_EQ(store->List(), list);
    // The next successful save does not write the import.
    ASSERT_TRUE(store->Reorder({}));
    // Memory looking right is not enough: the undo also clears `encoded_`, and reading the file
    // back shows that the restored records are what the save wrote.
    EXPECT_EQ(parseSnippetsJSON(readFile(dataPath_)).value(), list);
  }
}

TEST_F(ImportExportTest, ExportThenReplaceImportGivesTheSameRecords) {
  // The texts hold what an encoder may get wrong: a line break, markup characters, quotes, a
  // backslash and a Unicode line separator. The orders are neither dense nor in list order.
  auto source = openWith(R"([
      {"id":"one","title":"挨拶","body":"お疲れさまです！\n<b>&</b>","favorite":true,"useCount":12,
       "lastUsedAt":"2025-03-01T10:00:00Z","createdAt":"2024-01-01T00:00:00Z",
       "updatedAt":"2024-06-01T00:00:00Z","order":8},
      {"id":"two","title":"T","body":"t","order":3,"createdAt":"2024-02-02T00:00:00Z"},
      {"id":"three","title":"\"q\"\\","body":"x\u2028y","order":5}])");
  // These calls change the collection after loading, so the export has to carry its present state
  // and not the text it was opened from.
  ASSERT_TRUE(source->MarkUsed("two"));
  ASSERT_TRUE(source->Reorder({"three"}));
  const auto original = source->List();
  const std::string file = dir_.file("export.json");
  ASSERT_EQ(source->ExportToFile(file).value(), 3);

  // Starts with records of its own, which must all be gone after the replace.
  auto target = openAB();
  auto got = target->ImportFromFile(file, "replace");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Added, 3);
  EXPECT_EQ(got->Skipped, 0);
  // Full equality, orders and times included. A replace numbers records by their place in the
  // file, which gives the same orders because the export was sorted, and it keeps times that are
  // not empty although the clock stands at the import time.
  EXPECT_EQ(*got->Snippets, original);
  EXPECT_EQ(target->List(), original);
  // The import wrote the same records, now without the export's stamp.
  EXPECT_EQ(readFile(dataPath_),
            encodeDocument(DataFile{.Version = 1, .ExportedAt = {}, .Snippets = original}));
}

// Passes every call to the real file system, running a hook inside readFile and write.
class HookedFileSystem final : public FileSystem {
 public:
  // Unset hooks are skipped. A hook runs on the calling thread before the real call, so the
  // operation waits for it, and an exception it throws reaches the caller as if the file system
  // had thrown it.
  std::function<void()> onRead, onWrite;

  Result<std::string> readFile(const std::string& path) override {
    if (onRead) onRead();
    return inner_.readFile(path);
  }
  // Runs no hook: `onWrite` belongs to write() on an open handle, which is what an export uses.
  Status writeFile(const std::string& path, std::string_view data, unsigned mode) override {
    return inner_.writeFile(path, data, mode);
  }
  Result<FileIdentity> identify(const std::string& path) override { return inner_.identify(path); }
  Result<FileStamp> stamp(const std::string& path) override { return inner_.stamp(path); }
  Result<std::string> resolveLink(const std::string& path) override {
    return inner_.resolveLink(path);
  }
  Result<std::vector<std::string>> listDir(const std::string& dir) override {
    return inner_.listDir(dir);
  }
  Status makeDirs(const std::string& path, unsigned mode) override {
    return inner_.makeDirs(path, mode);
  }
  Result<TempFile> createTemp(const std::string& dir, std::string_view prefix,
                              std::string_view suffix) override {
    return inner_.createTemp(dir, prefix, suffix);
  }
  Result<int> lockExclusive(int handle) override { return inner_.lockExclusive(handle); }
  void unlock(int lockHandle) override { inner_.unlock(lockHandle); }
  Result<int> tryLockFile(const std::string& path) override { return inner_.tryLockFile(path); }
  Status removeIfUnlocked(const std::string& path) override {
    return inner_.removeIfUnlocked(path);
  }
  Status setMode(int handle, unsigned mode) override { return inner_.setMode(handle, mode); }
  Status write(int handle, std::string_view data) override {
    if (onWrite) onWrite();
    return inner_.write(handle, data);
  }
  Status sync(int handle) override { return inner_.sync(handle); }
  Status close(int handle) override { return inner_.close(handle); }
  Status rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  Status remove(const std::string& path) override { return inner_.remove(path); }
  Status syncDir(const std::string& path) override { return inner_.syncDir(path); }

 private:
  // Shared and not owned; this class adds nothing but the hooks.
  FileSystem& inner_ = systemFileSystem();
};

TEST(ImportExportLocking, NeitherImportNorExportHoldsTheLockOnTheUsersFile) {
  TempDir dir;
  HookedFileSystem fs;
  auto opened = Store::NewStore(dir.file("snippets.json"), Platform{.fs = &fs});
  ASSERT_TRUE(opened.has_value());
  Store& store = **opened;

  // Another caller's List() starts during the file access; did it finish while the access ran?
  std::thread other;
  bool finishedDuring = false;
  // Runs inside the file access. If the operation held the lock, List() would block, the wait
  // would time out, and the operation would go on and release it, so the test fails instead of
  // hanging. Assigning to a thread that is still joinable ends the program, so `other` must be
  // joined before the probe runs again.
  auto probe = [&](std::chrono::milliseconds wait) {
    // Shared with the thread because after a timeout this function returns while the thread still
    // has to set the value.
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    other = std::thread([&store, done] {
      (void)store.List();
      done->set_value();
    });
    finishedDuring = ready.wait_for(wait) == std::future_status::ready;
  };

  fs.onRead = [&] { probe(std::chrono::seconds(10)); };
  const std::string in = dir.file("in.json");
  writeFile(in, "[]");
  // The write hook is not set yet on purpose: an import writes its backup and its save with the
  // lock held, where the probe could not finish.
  ASSERT_TRUE(store.ImportFromFile(in, "merge"));
  // By now the import has returned and released the lock, so the join ends even when the probe
  // timed out.
  other.join();
  EXPECT_TRUE(finishedDuring) << "the import held the lock while reading its file";
  fs.onRead = nullptr;

  // The export writes to a place the user chose, which may stall: not under the lock either.
  fs.onWrite = [&] { probe(std::chrono::seconds(10)); };
  // The export takes the lock for its copy of the collection and has released it before
  // writeExportFile makes the write that runs the hook.
  ASSERT_TRUE(store.ExportToFile(dir.file("out.json")));
  other.join();
  EXPECT_TRUE(finishedDuring) << "the export held the lock while writing its file";
}

TEST(ImportExportMemory, AFileTooLargeForMemoryIsAnImportError) {
  TempDir dir;
  HookedFileSystem fs;
  auto opened = Store::NewStore(dir.file("snippets.json"), Platform{.fs = &fs});
  ASSERT_TRUE(opened.has_value());
  const auto before = (*opened)->List();
  // Thrown in place of the read, so the file need not exist and no memory has to be used up. The
  // exception leaves readFile inside the import's try block, before the lock is taken or a backup
  // made, so even a replace has changed nothing.
  fs.onRead = [] { throw std::bad_alloc(); };
  auto got = (*opened)->ImportFromFile(dir.file("huge.json"), "replace");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "インポートファイルの読み込みに失敗しました: out of memory");
  // Removed first, because List() refreshes from the data file through the same file system and
  // must not meet the exception.
  fs.onRead = nullptr;
  EXPECT_EQ((*opened)->List(), before);
}

}  // namespace
}  // namespace orvask
