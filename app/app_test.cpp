// App against a test shell and a real data file in a temporary folder: the copy command, the
// dialogs, the store that cannot be opened, and the one-time opening under concurrent calls.
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/operations.hpp"
#include "app/testing/test_shell.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using orvask::testing::FakeClock;
using orvask::testing::FaultyFileSystem;
using orvask::testing::FsOp;
using orvask::testing::readFile;
using orvask::testing::sampleTime;
using orvask::testing::TempDir;
using orvask::testing::TestShell;
using orvask::testing::writeFile;

// Common ground for the tests below. The app under test reads its environment, clock, files and
// shell from these members, so a test steers it by changing them before or between calls. Members
// are built in the order written: configHome_ and dataPath_ derive from dir_, and app_ takes the
// addresses of fs_, clock_ and shell_, so those must stay above it.
class AppTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string configHome_ = dir_.path() + "/config";
  std::string dataPath_ = configHome_ + "/orvask/snippets.json";
  FakeClock clock_{sampleTime()};
  FaultyFileSystem fs_;
  TestShell shell_;
  // The env callback looks at this flag when it is called, not when app_ is built, so a test can
  // still clear it before the first opening and make the settings folder unknown.
  bool configKnown_ = true;
  // Building the app opens no store; startup or the first operation does. shell_ is handed over
  // here only to start programs. Its clipboard, dialogs and log come into play once a test passes
  // it to startup, which is why tests can exercise calls made before that.
  App app_{AppEnvironment{
      .env = [this](const char* name) -> std::string {
        // The string_view makes this a comparison of text instead of pointers. Any other variable,
        // or this one while configKnown_ is false, comes back empty, so nothing from the real
        // user's environment leaks into a test.
        return configKnown_ && std::string_view(name) == "XDG_CONFIG_HOME" ? configHome_ : "";
      },
      .platform = Platform{&fs_, &clock_, &systemRandom()},
      .launcher = &shell_,
  }};

  // A data file holding records "a" and "b".
  void writeTwoRecords() {
    std::filesystem::create_directories(configHome_ + "/orvask");
    writeFile(dataPath_, R"({"version":1,"snippets":[
      {"id":"a","title":"A","body":"本文A","order":0,"createdAt":"2025-01-01T00:00:00Z"},
      {"id":"b","title":"B","body":"本文B","order":1,"createdAt":"2025-01-01T00:00:00Z"}]})");
  }

  // Reads of the data file itself (the location file beside it is read on each opening too).
  int dataReads() const { return dataFileReads_.load(); }
  // Atomic because the hook runs on whichever thread reads the file, and the test with concurrent
  // first calls may have several at it.
  std::atomic<int> dataFileReads_{0};
  void SetUp() override {
    // Only an exact match with dataPath_ counts, so tests can equate this number with openings of
    // the store. Reads made through another file system object are not seen.
    fs_.onCall(FsOp::ReadFile, [this](const std::string& path) {
      if (path == dataPath_) ++dataFileReads_;
    });
  }

  // Looks the record up through the app's own list, so it also opens the store if nothing has yet.
  // A missing id is recorded as a failure and a default Snippet returned: a helper with a return
  // value cannot use the ASSERT macros, so the calling test runs on.
  Snippet find(const std::string& id) {
    auto list = app_.ListSnippets();
    EXPECT_TRUE(list.has_value());
    for (const Snippet& s : *list) {
      if (s.ID == id) return s;
    }
    ADD_FAILURE() << "no record " << id;
    return {};
  }
};

TEST_F(AppTest, StartupSeedsTheSamplesAndLogsNothing) {
  app_.startup(shell_);
  EXPECT_TRUE(shell_.logged().empty());
  auto list = app_.ListSnippets();
  ASSERT_TRUE(list.has_value());
  // With no data file in the new folder, opening the store seeds five samples. Later tests rely on
  // the same number to tell a seeded collection from an empty or loaded one.
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ(list->front().ID, "sample-greeting");
  EXPECT_NE(readFile(dataPath_), "<missing>");
  EXPECT_EQ(app_.GetDataFilePath(), dataPath_);
}

TEST_F(AppTest, CopyPutsTheBodyOnTheClipboardAndCountsTheUse) {
  writeTwoRecords();
  app_.startup(shell_);
  // The fake clock starts at 05:07:09, so five seconds on gives the 05:07:14 expected in
  // LastUsedAt. Advancing it after startup shows that the stamp is taken when the copy happens and
  // not when the store is opened.
  clock_.advance(std::chrono::seconds(5));
  auto copied = app_.CopySnippet("b");
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(shell_.clipboard(), "本文B");
  EXPECT_EQ(copied->UseCount, 1);
  EXPECT_EQ(copied->LastUsedAt, "2025-03-14T05:07:14Z");
  EXPECT_EQ(find("b").UseCount, 1);
}

TEST_F(AppTest, ShellPreferencesSentBeforeStartupReachTheShellThere) {
  // The page may send them before the shell has handed over its context.
  ASSERT_TRUE(app_.SetShellPreferences({"<Super>o", true, AfterCopy::Hide}));
  // Overwrites the preferences still waiting from the call before. With no shell to give them to,
  // the app holds one set and startup applies it; after startup a call goes straight through,
  // which makes the second entry at the end.
  ASSERT_TRUE(app_.SetShellPreferences({"", false, AfterCopy::HideAndPaste}));
  EXPECT_TRUE(shell_.appliedPreferences().empty());
  app_.startup(shell_);
  const auto applied = shell_.appliedPreferences();
  ASSERT_EQ(applied.size(), 1u);  // only the latest
  EXPECT_EQ(applied[0].afterCopy, AfterCopy::HideAndPaste);
  ASSERT_TRUE(app_.SetShellPreferences({"<Ctrl>F9", false, AfterCopy::Nothing}));
  EXPECT_EQ(shell_.appliedPreferences().size(), 2u);
}

// Two different failures come first: an id that matches no record, then a real record whose
// clipboard write fails. Neither may trigger the step, as hiding the window or pasting would then
// act on old clipboard content. The clipboard failure is spent after one use, so the same id
// succeeds on the last try.
TEST_F(AppTest, OnlyACopyThatWorkedIsFollowedByTheAfterCopyStep) {
  app_.startup(shell_);
  auto list = app_.ListSnippets();
  ASSERT_TRUE(list && !list->empty());
  EXPECT_FALSE(app_.CopySnippet("no-such-id"));
  shell_.failNextClipboard();
  EXPECT_FALSE(app_.CopySnippet(list->front().ID));
  EXPECT_EQ(shell_.afterCopies(), 0);
  ASSERT_TRUE(app_.CopySnippet(list->front().ID));
  EXPECT_EQ(shell_.afterCopies(), 1);
}

TEST_F(AppTest, CopyOfAnUnknownIdChangesNothing) {
  writeTwoRecords();
  app_.startup(shell_);
  const std::string before = readFile(dataPath_);
  // Ids are compared byte for byte: no trimming, letter case counts.
  for (const char* id : {"zzz", "a ", " a", "A", ""}) {
    SCOPED_TRACE(id);
    auto copied = app_.CopySnippet(id);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().message(), "対象の定型文が見つかりません");
  }
  EXPECT_EQ(shell_.clipboardWrites(), 0);
  // Comparing the whole file catches more than a changed count: a lookup that failed must not
  // cause any save with different content.
  EXPECT_EQ(readFile(dataPath_), before);
}

// Without a shell there is no clipboard to write to, yet the copy succeeds and the use is counted.
// Callers therefore cannot take a successful reply before startup as proof that the text was
// placed on the clipboard.
TEST_F(AppTest, CopyBeforeStartupCountsWithoutTouchingTheClipboard) {
  writeTwoRecords();
  auto copied = app_.CopySnippet("a");
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(copied->UseCount, 1);
  EXPECT_EQ(shell_.clipboardWrites(), 0);
}

// The clipboard is written before the use is counted, so a failed write must leave count, time
// stamp and file as they were. The reply adds its own prefix to the shell's text and keeps the
// underlying error as its cause.
TEST_F(AppTest, FailedClipboardIsNotCounted) {
  writeTwoRecords();
  app_.startup(shell_);
  const std::string before = readFile(dataPath_);
  shell_.failNextClipboard();
  auto copied = app_.CopySnippet("a");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().message(),
            "クリップボードへのコピーに失敗しました: クリップボードを開けませんでした");
  ASSERT_NE(copied.error().cause(), nullptr);
  const Snippet a = find("a");
  EXPECT_EQ(a.UseCount, 0);
  EXPECT_EQ(a.LastUsedAt, "");
  EXPECT_EQ(readFile(dataPath_), before);
}

TEST_F(AppTest, CopyFillsInPlaceholdersAndKeepsTheStoredBody) {
  std::filesystem::create_directories(configHome_ + "/orvask");
  // One of each kind: a fill-in under its Japanese and its English keyword with the same name, the
  // date, the clipboard, the caret mark, and doubled braces, which stand for literal single ones.
  // Both fill-ins are served by one value, and the caret mark leaves no text behind.
  const std::string body = "{入力:名前}様、{日付}{clipboard}。{input:名前}{カーソル}!{{日付}}";
  writeFile(dataPath_, R"({"version":1,"snippets":[
      {"id":"f","title":"F","body":")" +
                           body + R"(","order":0,"createdAt":"2025-01-01T00:00:00Z"}]})");
  app_.startup(shell_);
  // 04:00 UTC with an offset of nine hours is 13:00 local time, still 3 January, hence 2027/01/03
  // in the expected texts below.
  clock_.set(std::chrono::sys_days(std::chrono::year(2027) / 1 / 3) + std::chrono::hours(4));
  clock_.setUtcOffset(std::chrono::hours(9));
  // Sets what {clipboard} will read. It is not counted as a write by the app, so the checks for
  // zero writes below still hold.
  shell_.setClipboard("(控)");

  // Without the values nothing is copied or counted, on the wire as for the tray.
  EXPECT_EQ(replyJson(app_.Call("CopySnippet", R"(["f"])")),
            R"({"error":"この定型文は入力欄の値を入れてからコピーします"})");
  // A null in place of the values is treated like none given: the same error as the plain copy,
  // not a type error.
  EXPECT_EQ(replyJson(app_.Call("CopySnippetWithValues", R"(["f",null])")),
            R"({"error":"この定型文は入力欄の値を入れてからコピーします"})");
  EXPECT_TRUE(app_.NeedsFillIns("f"));
  EXPECT_EQ(shell_.clipboardWrites(), 0);
  EXPECT_EQ(find("f").UseCount, 0);
  // The byte position counts from zero and in UTF-8: the object opens at byte 5, its key's quote
  // at 6, the two characters of the name take bytes 7 to 12, the closing quote is 13, the colon 14
  // and the number 15.
  EXPECT_EQ(
      replyJson(app_.Call("CopySnippetWithValues", R"(["f",{"名前":1}])")),
      R"({"error":"CopySnippetWithValues: wrong type at byte 15 for args[1].名前: expected a string, found a number"})");

  // The editor's preview pastes nothing and counts nothing.
  EXPECT_EQ(app_.PreviewPlaceholders(body).value_or("?"),
            "［名前］様、2027/01/03(控)。［名前］!{日付}");
  EXPECT_EQ(shell_.clipboardWrites(), 0);

  // The value for a name the body does not use is ignored and does not cause an error.
  const CallReply copied = app_.Call("CopySnippetWithValues", R"(["f",{"名前":"佐藤","他":"x"}])");
  ASSERT_TRUE(copied.ok()) << copied.text;
  EXPECT_EQ(shell_.clipboard(), "佐藤様、2027/01/03(控)。佐藤!{日付}");
  // The caret moves back by characters, not bytes. After the caret mark the expanded text has an
  // exclamation mark, two braces and two Japanese characters: five steps, where UTF-8 would give
  // nine bytes.
  EXPECT_EQ(shell_.caretBacks(), std::vector<std::size_t>{5});  // "!{日付}"
  const Snippet f = find("f");
  // Expansion works on a copy. If the filled-in text were saved, the next use would paste the old
  // name and date.
  EXPECT_EQ(f.Body, body);
  EXPECT_EQ(f.UseCount, 1);

  // Turned off, the body is copied as stored and needs no values.
  ASSERT_TRUE(app_.SetShellPreferences({.expandPlaceholders = false}));
  EXPECT_FALSE(app_.NeedsFillIns("f"));
  ASSERT_TRUE(app_.CopySnippet("f"));
  EXPECT_EQ(shell_.clipboard(), body);
  EXPECT_EQ(find("f").UseCount, 2);
}

TEST_F(AppTest, RecordDeletedWhileCopyingFailsAfterTheClipboard) {
  writeTwoRecords();
  app_.startup(shell_);
  // Runs in the middle of the clipboard write, after the body has been looked up and before the
  // use is counted. The delete must be able to go through at that moment, so the app cannot keep
  // the store closed to other calls while it waits for the clipboard.
  shell_.onClipboard([&] { ASSERT_TRUE(app_.DeleteSnippet("a").has_value()); });
  auto copied = app_.CopySnippet("a");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().message(), "対象の定型文が見つかりません");
  // The write is not taken back: the call reports an error although the text has reached the
  // clipboard.
  EXPECT_EQ(shell_.clipboard(), "本文A");
}

TEST_F(AppTest, ExportShowsTheSaveDialogAndWritesTheChosenFile) {
  writeTwoRecords();
  app_.startup(shell_);
  const std::string target = dir_.file("out.json");
  // Answers are queued ahead because ExportJSON shows the dialog and waits for its result within
  // the one call.
  shell_.queueDialogAnswer(target);
  auto exported = app_.ExportJSON();
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  EXPECT_FALSE(exported->Cancelled);
  EXPECT_EQ(exported->Path, target);
  EXPECT_EQ(exported->Count, 2);
  EXPECT_NE(readFile(target).find("\"exportedAt\""), std::string::npos);

  const auto dialogs = shell_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, TestShell::DialogKind::Save);
  EXPECT_EQ(dialogs[0].options.title, "定型文をJSONでエクスポート");
  EXPECT_EQ(dialogs[0].options.defaultFileName, "orvask.json");
  EXPECT_EQ(dialogs[0].options.defaultFolder, "");
  ASSERT_EQ(dialogs[0].options.filters.size(), 1u);
  EXPECT_EQ(dialogs[0].options.filters[0].displayName, "JSON ファイル (*.json)");
  EXPECT_EQ(dialogs[0].options.filters[0].pattern, "*.json");
}

TEST_F(AppTest, CancelledExportWritesNothing) {
  writeTwoRecords();
  app_.startup(shell_);
  shell_.queueDialogAnswer("");
  auto exported = app_.ExportJSON();
  ASSERT_TRUE(exported.has_value());
  // A cancel is a successful reply with Cancelled set, no path and a count of zero. Callers must
  // look at the flag before treating the export as done.
  EXPECT_TRUE(exported->Cancelled);
  EXPECT_EQ(exported->Path, "");
  EXPECT_EQ(exported->Count, 0);
  EXPECT_TRUE(orvask::testing::filesWithPrefix(dir_.path(), "").size() == 1u);  // config/ only
}

TEST_F(AppTest, DialogThatCannotBeShownFailsWithItsOwnText) {
  app_.startup(shell_);
  shell_.queueDialogFailure("no display");
  auto exported = app_.ExportJSON();
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message(), "保存ダイアログを開けませんでした: no display");
  // Queued again because each prepared failure serves one dialog. The shell's reason is kept in
  // both cases, while the text in front of it tells the save dialog from the open dialog.
  shell_.queueDialogFailure("no display");
  auto imported = app_.ImportJSON("merge");
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().message(), "ファイル選択ダイアログを開けませんでした: no display");
}

TEST_F(AppTest, DialogsBeforeStartupFailWithoutShowingAnything) {
  writeTwoRecords();
  auto exported = app_.ExportJSON();
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message(),
            "保存ダイアログを開けませんでした: ウィンドウの準備がまだできていません");
  auto imported = app_.ImportJSON("replace");
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().message(),
            "ファイル選択ダイアログを開けませんでした: ウィンドウの準備がまだできていません");
  EXPECT_TRUE(shell_.dialogs().empty());
  // The import asked for replace, so a full list shows that the missing shell was noticed before
  // any record was touched.
  EXPECT_EQ(app_.ListSnippets()->size(), 2u);
}

TEST_F(AppTest, CancelledImportChangesNothing) {
  writeTwoRecords();
  app_.startup(shell_);
  const std::string before = readFile(dataPath_);
  auto imported = app_.ImportJSON("replace");  // nothing queued: the user cancels
  ASSERT_TRUE(imported.has_value());
  EXPECT_TRUE(imported->Cancelled);
  EXPECT_EQ(imported->Added + imported->Updated + imported->Skipped + imported->Total, 0);
  EXPECT_FALSE(imported->Snippets.has_value());
  EXPECT_EQ(readFile(dataPath_), before);

  const auto dialogs = shell_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, TestShell::DialogKind::Open);
  EXPECT_EQ(dialogs[0].options.title, "定型文のJSONファイルをインポート");
  EXPECT_EQ(dialogs[0].options.defaultFileName, "");
  ASSERT_EQ(dialogs[0].options.filters.size(), 1u);
  EXPECT_EQ(dialogs[0].options.filters[0].displayName, "JSON ファイル (*.json)");
  EXPECT_EQ(dialogs[0].options.filters[0].pattern, "*.json");
}

TEST(AppImport, OnlyTheExactModeReplaceReplaces) {
  const struct {
    const char* mode;
    // The folder starts with two records and the import brings one without an id, which is added
    // in either mode. Replacing leaves 1; merging gives 2 + 1 = 3. Unknown modes, including
    // different case or stray spaces, fall to merging, the choice that loses no records.
    std::int64_t total;  // two records, and the imported one replacing or joining them
  } cases[] = {{"replace", 1},  {"merge", 3},    {"", 3},        {"Replace", 3},
               {" replace", 3}, {"replace ", 3}, {"anything", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new folder, shell and app for each mode. Sharing them would let one import change the
    // starting count of the next.
    TempDir dir;
    TestShell shell;
    const std::string configHome = dir.path();
    App app{AppEnvironment{.env = orvask::testing::configFolderOnly(configHome)}};
    writeFile(dir.file("in.json"), R"([{"title":"新しい","body":"本文"}])");
    std::filesystem::create_directories(configHome + "/orvask");
    writeFile(configHome + "/orvask/snippets.json",
              R"([{"id":"a","title":"A","body":"1"},{"id":"b","title":"B","body":"2"}])");
    app.startup(shell);
    shell.queueDialogAnswer(dir.file("in.json"));
    auto imported = app.ImportJSON(c.mode);
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    EXPECT_EQ(imported->Added, 1);
    EXPECT_EQ(imported->Total, c.total);
    ASSERT_TRUE(imported->Snippets.has_value());
    EXPECT_EQ(imported->Snippets->size(), static_cast<std::size_t>(c.total));
  }
}

TEST_F(AppTest, AnImportIsUndoneOnceAndKeepsWhatCameAfter) {
  writeTwoRecords();
  app_.startup(shell_);
  writeFile(dir_.file("in.json"), R"([{"id":"z","title":"Z","body":"z"}])");
  shell_.queueDialogAnswer(dir_.file("in.json"));
  auto imported = app_.ImportJSON("replace");
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  // Made between the import and its undo. Undoing cannot simply put the old file back, or this
  // record would be lost: the result has to bring a and b back, drop z and keep this one.
  auto made = app_.CreateSnippet({"後から", "本文", false});
  ASSERT_TRUE(made.has_value());

  auto undone = app_.UndoImport(imported->Backup);
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  std::vector<std::string> ids;
  for (const Snippet& s : *undone) ids.push_back(s.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", made->ID}));
  // The backup just used and a name that was never handed out get the same answer, so an undo
  // cannot be applied twice.
  for (const std::string& backup : {imported->Backup, std::string("snippets-x.json")}) {
    auto again = app_.UndoImport(backup);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "元に戻せるインポートが見つかりません");
  }
}

TEST_F(AppTest, FailedImportReturnsTheStoreError) {
  writeTwoRecords();
  app_.startup(shell_);
  shell_.queueDialogAnswer(dir_.file("missing.json"));
  auto imported = app_.ImportJSON("merge");
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(
      imported.error().message().starts_with("インポートファイルの読み込みに失敗しました: "))
      << imported.error().message();
}

TEST_F(AppTest, UnreadableDataFileRejectsEveryCallAndEachCallRetries) {
  std::filesystem::create_directories(configHome_ + "/orvask");
  writeFile(dataPath_, "{not json");
  app_.startup(shell_);
  const auto log = shell_.logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("failed to initialize store: JSONの解析に失敗しました: "))
      << log[0];
  // What remains after the log prefix is the opening error itself, which every call in the table
  // below must return word for word.
  const std::string opening = log[0].substr(std::string("failed to initialize store: ").size());

  const int readsBefore = dataReads();
  // The operations return different result types, so each is wrapped to yield just its Error.
  // Calling error() is valid only on a failed result, which holds here because the store cannot be
  // opened. The arguments hardly matter: the opening fails before they are used.
  const std::vector<std::pair<const char*, std::function<Error()>>> calls = {
      {"ListSnippets", [&] { return app_.ListSnippets().error(); }},
      {"CreateSnippet",
       [&] {
         return app_.CreateSnippet({"t", "b", false}).error();
       }},
      {"UpdateSnippet",
       [&] {
         return app_.UpdateSnippet("x", {"t", "b", false}).error();
       }},
      {"DeleteSnippet", [&] { return app_.DeleteSnippet("x").error(); }},
      {"ToggleFavorite", [&] { return app_.ToggleFavorite("x").error(); }},
      {"CopySnippet", [&] { return app_.CopySnippet("x").error(); }},
      {"ReorderSnippets", [&] { return app_.ReorderSnippets({}).error(); }},
      {"ExportJSON", [&] { return app_.ExportJSON().error(); }},
      {"ImportJSON", [&] { return app_.ImportJSON("replace").error(); }},
      {"GetDataFilePath", [&] { return app_.GetDataFilePath().error(); }},
      {"OpenDataFolder", [&] { return app_.OpenDataFolder().error(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call().message(), opening);
  }
  // Each call tried the opening afresh; none showed a dialog, copied or started anything.
  EXPECT_EQ(dataReads() - readsBefore, static_cast<int>(calls.size()));
  EXPECT_TRUE(shell_.dialogs().empty());
  EXPECT_EQ(shell_.clipboardWrites(), 0);
  EXPECT_TRUE(shell_.started().empty());
  EXPECT_EQ(readFile(dataPath_), "{not json");
  EXPECT_EQ(shell_.logged().size(), 1u);  // only startup logs

  // Once the file is mended, the next call opens the store.
  writeFile(dataPath_, "[]");
  auto list = app_.ListSnippets();
  ASSERT_TRUE(list.has_value());
  // An existing file with an empty list stays empty. The samples are for a missing file, not for a
  // collection without records.
  EXPECT_TRUE(list->empty());
}

TEST_F(AppTest, DataFolderThatCannotBeCreatedIsRetriedUntilItCan) {
  // Stays in force until clear(), so both startup and the later call meet it. After clear() the
  // next call creates the folder and seeds the samples with no second startup.
  fs_.failAlways(FsOp::MakeDirs, EACCES);
  app_.startup(shell_);
  ASSERT_EQ(shell_.logged().size(), 1u);
  EXPECT_TRUE(shell_.logged()[0].starts_with(
      "failed to initialize store: 保存フォルダの作成に失敗しました: "));
  auto path = app_.GetDataFilePath();
  ASSERT_FALSE(path.has_value());
  EXPECT_TRUE(path.error().message().starts_with("保存フォルダの作成に失敗しました: "));

  fs_.clear();
  EXPECT_EQ(app_.GetDataFilePath(), dataPath_);
  EXPECT_EQ(app_.ListSnippets()->size(), 5u);
}

TEST_F(AppTest, UnresolvableDataPathIsLoggedAndReturned) {
  // Every variable now reads as empty, so the path cannot even be worked out. That is logged under
  // another prefix than a store that fails to open, while the calls return the bare error.
  configKnown_ = false;
  app_.startup(shell_);
  ASSERT_EQ(shell_.logged().size(), 1u);
  EXPECT_TRUE(shell_.logged()[0].starts_with(
      "failed to resolve data path: 設定ディレクトリの取得に失敗しました: "))
      << shell_.logged()[0];
  auto list = app_.ListSnippets();
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().message().starts_with("設定ディレクトリの取得に失敗しました: "));
}

TEST_F(AppTest, AChosenPlaceThatIsNotThereIsAnErrorNotAnEmptyCollection) {
  std::filesystem::create_directories(configHome_ + "/orvask");
  const std::string away = dir_.path() + "/usb/orvask";
  // The location file holds the full path of the data file, and the line break at its end is not
  // part of it, as the state's Path shows further down.
  writeFile(configHome_ + "/orvask/location", away + "/snippets.json\n");
  app_.startup(shell_);
  ASSERT_EQ(shell_.logged().size(), 1u);
  EXPECT_TRUE(shell_.logged()[0].starts_with(
      "data file location unreachable: " + unreachableLocationMessage(away) + ": "))
      << shell_.logged()[0];
  auto list = app_.ListSnippets();
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().message().starts_with(unreachableLocationMessage(away)));
  // The chosen folder must not be created by the failed opening. If it were, an absent drive would
  // look like a first start, and new records would go to the wrong place.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/usb"));
  auto state = app_.GetRecoveryState();
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->Broken && state->Unreachable);
  EXPECT_EQ(state->Path, away + "/snippets.json");
  // Once the drive is back, the next call opens the collection there.
  std::filesystem::create_directories(away);
  // The folder exists now but holds no data file, so this opening counts as a first start there
  // and seeds the five samples.
  EXPECT_EQ(app_.ListSnippets()->size(), 5u);
  EXPECT_EQ(app_.GetDataFilePath(), away + "/snippets.json");
}

TEST_F(AppTest, AConflictCopyIsOfferedWithItsCountsMergedAndUndone) {
  writeTwoRecords();
  writeFile(configHome_ + "/orvask/snippets (1).json", R"([
      {"id":"a","title":"A","body":"本文A","createdAt":"2025-01-01T00:00:00Z"},
      {"id":"c","title":"C","body":"本文C","createdAt":"2025-01-02T00:00:00Z"}])");
  auto offered = app_.ListConflicts();
  ASSERT_TRUE(offered.has_value()) << offered.error().message();
  ASSERT_EQ(offered->size(), 1u);
  EXPECT_EQ((*offered)[0].Name, "snippets (1).json");
  EXPECT_EQ((*offered)[0].Engine, "Google Drive");
  // No backup to stand for the base: b is ours alone, c theirs alone.
  EXPECT_EQ((*offered)[0].Counts, (MergeCounts{1, 0, 0, 0, 3}));
  // Still the stored title after the offer, and the counts in it are a forecast: c is the 1 record
  // to bring in, and a, b and c make the 3 that the merge below yields.
  EXPECT_EQ(find("a").Title, "A");  // previewing changed nothing

  // The name has to be that of an offered conflict file. One that leads elsewhere, even to an
  // existing kind of file, is answered as not found.
  EXPECT_EQ(app_.MergeConflict("../snippets.json").error().message(),
            "競合ファイルが見つかりません: ../snippets.json");
  auto merged = app_.MergeConflict("snippets (1).json");
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_EQ(merged->Snippets.size(), 3u);
  EXPECT_EQ(merged->MovedTo, configHome_ + "/orvask/backups/snippets (1).json");
  // The merged file has been moved to the backups folder, so it no longer turns up beside the data
  // file and is not offered a second time.
  EXPECT_TRUE(app_.ListConflicts()->empty());

  // A change to a record both sides had, made after the merge. The undo takes out what the merge
  // brought in and must leave this title alone.
  ASSERT_TRUE(app_.UpdateSnippet("a", {"A2", "本文A", false}).has_value());
  auto undone = app_.UndoImport(merged->Backup);
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  ASSERT_EQ(undone->size(), 2u);  // c is gone again, the later change stays
  EXPECT_EQ(find("a").Title, "A2");
  EXPECT_EQ(find("b").Title, "B");
}

TEST_F(AppTest, StartupAfterAnOpeningKeepsTheOpenStore) {
  writeTwoRecords();
  // Opens the store before startup and leaves one record. Were startup to open it again, the read
  // count below would be 2.
  ASSERT_TRUE(app_.DeleteSnippet("a").has_value());
  app_.startup(shell_);  // must not reopen (and so reread) the file
  EXPECT_EQ(app_.ListSnippets()->size(), 1u);
  EXPECT_EQ(dataReads(), 1);
  EXPECT_TRUE(shell_.logged().empty());
}

TEST_F(AppTest, OpenDataFolderStartsTheFileManagerOnTheFolder) {
  app_.startup(shell_);
  ASSERT_TRUE(app_.OpenDataFolder().has_value());
  const auto started = shell_.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, kFileManager);
  // The folder is passed as one argument of its own, not joined into a command line, so spaces in
  // the path need no quoting.
  EXPECT_EQ(started[0].args, std::vector<std::string>{configHome_ + "/orvask"});

  shell_.failNextStart("start xdg-open: No such file or directory");
  auto opened = app_.OpenDataFolder();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "start xdg-open: No such file or directory");
}

TEST_F(AppTest, ConcurrentFirstCallsOpenTheStoreOnce) {
  constexpr int kCallers = 12;
  // Twelve listing threads and one running startup: thirteen must arrive before any goes on, which
  // brings their first calls as close together as possible. With a smaller count some would pass
  // early and the race would hardly be tried.
  std::barrier go(kCallers + 1);
  std::vector<std::size_t> sizes(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      auto list = app_.ListSnippets();
      // Each thread writes its own element, so no lock is needed, and the joins below come before
      // the vector is read. A failed call leaves 0, which the comparison with 5 then reports.
      sizes[i] = list ? list->size() : 0;
    });
  }
  threads.emplace_back([&] {
    go.arrive_and_wait();
    app_.startup(shell_);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(dataReads(), 1);
  EXPECT_EQ(fs_.calls(FsOp::Rename), 1);  // one seeding save
  EXPECT_EQ(sizes, std::vector<std::size_t>(kCallers, 5u));
  EXPECT_TRUE(shell_.logged().empty());
}

TEST_F(AppTest, ConcurrentCopiesEachCountOnce) {
  writeTwoRecords();
  app_.startup(shell_);
  constexpr int kCopies = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCopies; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(app_.CopySnippet("a").has_value()); });
  }
  for (auto& t : threads) t.join();
  // Eight copies must give exactly eight. If reading the count and saving it were not one step in
  // the store, two threads could both write the same number and a use would be lost.
  EXPECT_EQ(find("a").UseCount, kCopies);
  EXPECT_EQ(shell_.clipboardWrites(), kCopies);
}

// A data file that does not read at start, or one left blank (a crash, a sync conflict) while a
// backup holds records: the recovery state names it and the backups, either way out settles it
// (a broken file kept beside the data file), and every operation works after.
TEST_F(AppTest, ABrokenOrBlankDataFileIsRecoveredByRestoreOrByStartingEmpty) {
  const struct {
    const char* name;
    std::string text;
    std::string error;  // the start of the recovery state's description
    // Counted in bytes from zero: in the unparsable text the list opens at 13 and the stray brace
    // stands at 14. A blank file has no such place, hence -1.
    std::int64_t offset;
    bool blank;
  } files[] = {
      {"unparsable", "{\"snippets\": [}", "JSONの解析に失敗しました: invalid JSON at byte 14", 14,
       false},
      {"blank", "\n  \n", "データファイルが空です", -1, true},
  };
  for (const auto& f : files) {
    for (const bool restore : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (restore ? ", restore" : ", start empty"));
      // Four runs, two files by two ways out, share the fixture's folder. Clearing it removes the
      // backups and the kept broken file of the run before, which would upset the counts.
      std::filesystem::remove_all(configHome_);
      writeTwoRecords();
      App first{AppEnvironment{.env = orvask::testing::configFolderOnly(configHome_),
                               .platform = Platform{&fs_, &clock_, &systemRandom()}}};
      ASSERT_TRUE(first.DeleteSnippet("b"));  // the day's backup holds a and b
      writeFile(dataPath_, f.text);

      // A second app, because the first already has the store open and would not meet the damaged
      // file as a new start does.
      App app{AppEnvironment{.env = orvask::testing::configFolderOnly(configHome_),
                             .platform = Platform{&fs_, &clock_, &systemRandom()}}};
      app.startup(shell_);
      auto state = app.GetRecoveryState();
      ASSERT_TRUE(state.has_value());
      ASSERT_TRUE(state->Broken);
      EXPECT_TRUE(state->Error.starts_with(f.error)) << state->Error;
      EXPECT_EQ(state->Offset, f.offset);
      EXPECT_EQ(state->Blank, f.blank);
      ASSERT_EQ(state->Backups.size(), 1u);
      EXPECT_EQ(state->Backups[0].count, 2);
      // A blank file still reads, as an empty collection.
      EXPECT_EQ(app.ListSnippets().has_value(), f.blank);

      auto got = restore ? app.RestoreBackup(state->Backups[0].name) : app.StartEmpty();
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->size(), restore ? 2u : 0u);
      EXPECT_FALSE(app.GetRecoveryState()->Broken);
      // The suffix is the fake clock's time, 2025-03-14 05:07:09, as nothing here advances it. The
      // file must be kept byte for byte, since it may be the sole copy of recent changes.
      if (!f.blank) EXPECT_EQ(readFile(dataPath_ + ".broken-20250314-050709"), f.text);
      ASSERT_TRUE(app.CreateSnippet({"t", "b", false}));
      // One record was just created, on top of the two restored or on top of none: 3 or 1. This
      // shows the recovered store takes changes too.
      EXPECT_EQ(app.ListSnippets()->size(), restore ? 3u : 1u);
    }
  }
  // Blank with no backup of any record: a first start's empty collection, nothing to recover.
  std::filesystem::remove_all(configHome_);
  std::filesystem::create_directories(std::filesystem::path(dataPath_).parent_path());
  writeFile(dataPath_, "");
  App fresh{AppEnvironment{.env = orvask::testing::configFolderOnly(configHome_),
                           .platform = Platform{&fs_, &clock_, &systemRandom()}}};
  EXPECT_FALSE(fresh.GetRecoveryState()->Broken);
}

TEST_F(AppTest, UndoOfADeletePutsTheSameRecordBackInItsPlace) {
  writeTwoRecords();
  // Gives the record a use count and time stamp before it is deleted, so that the comparison below
  // fails if the undo merely creates a similar record.
  ASSERT_TRUE(app_.CopySnippet("a"));
  const auto before = app_.ListSnippets().value();
  ASSERT_TRUE(app_.DeleteSnippet("a"));
  // Any stamp renewed by the undo would now differ from the list taken before. The undo returns
  // the whole list, so the comparison covers the order as well.
  clock_.advance(std::chrono::minutes(5));
  auto back = app_.UndoDelete("a");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, before);
  EXPECT_EQ(app_.UndoDelete("a").error().message(), "元に戻せる削除が見つかりません");
  EXPECT_EQ(app_.UndoDelete("b").error().message(), "元に戻せる削除が見つかりません");
}

TEST_F(AppTest, AFailedBackupIsLoggedAndNoticedOnceAndTheChangeIsMade) {
  writeTwoRecords();
  app_.startup(shell_);
  // Listing the backups folder is the backup's alone: the save still works.
  fs_.failAlways(FsOp::ListDir, EACCES);
  ASSERT_TRUE(app_.DeleteSnippet("a"));
  // A second failing backup in the same session. It must neither block the delete nor add another
  // notice or log line.
  ASSERT_TRUE(app_.DeleteSnippet("b"));
  fs_.clear();
  auto notices = app_.TakeNotices();
  ASSERT_TRUE(notices.has_value());
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_TRUE((*notices)[0].starts_with("バックアップを作成できませんでした")) << (*notices)[0];
  ASSERT_EQ(shell_.logged().size(), 1u);
  EXPECT_EQ(shell_.logged()[0], (*notices)[0]);
  // Taking the notices empties the queue, so the caller that took them has to show them.
  EXPECT_TRUE(app_.TakeNotices()->empty());
  EXPECT_TRUE(app_.ListSnippets()->empty());
}

TEST_F(AppTest, ANoticeRidesInTheReplyOfTheCallThatMadeIt) {
  writeTwoRecords();
  app_.startup(shell_);
  fs_.failAlways(FsOp::ListDir, EACCES);
  // Called through the handler interface, the way the shell reaches the app. Here the notice
  // travels in the reply and TakeNotices is not needed; the next reply carries none.
  CallHandler& bound = app_;
  const CallReply deleted = bound.Call("DeleteSnippet", R"(["a"])");
  fs_.clear();
  ASSERT_TRUE(deleted.ok()) << deleted.text;
  ASSERT_EQ(deleted.notices.size(), 1u);
  EXPECT_TRUE(deleted.notices[0].starts_with("バックアップを作成できませんでした"));
  EXPECT_TRUE(bound.Call("ListSnippets", "[]").notices.empty());  // told once
}

}  // namespace
}  // namespace orvask
