// The operation table: argument checks that refuse a call before it runs, decoding under the
// store's reading rules, and the exact JSON forms of the results.
#include "app/operations.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "app/testing/test_shell.hpp"
#include "base/json_writer.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using orvask::testing::FakeClock;
using orvask::testing::readFile;
using orvask::testing::sampleTime;
using orvask::testing::TempDir;
using orvask::testing::TestShell;
using orvask::testing::writeFile;
using Outcome = CallReply::Outcome;

// A value as the replies write it.
std::string jsonString(std::string_view s) {
  // The append form is the one the writer offers, so an expected path gets its quotes and escapes
  // from the same header as the rest of the JSON writing.
  std::string out;
  appendJsonString(out, s);
  return out;
}

// Each test gets its own temporary folder, a data file holding the single record "a", a fake clock
// and a recording shell around a started App. Tests may therefore change the file or the
// collection freely, but inside one test the calls build on each other.
class OperationsTest : public ::testing::Test {
 protected:
  // The body runs after all members below are built, so dir_, dataPath_ and app_ are ready here.
  // The folder is created before the file is written into it, and the record is on disk before
  // startup runs.
  OperationsTest() {
    std::filesystem::create_directories(dir_.path() + "/orvask");
    writeFile(dataPath_,
              R"([{"id":"a","title":"A","body":"本文A","createdAt":"2025-01-01T00:00:00Z"}])");
    app_.startup(shell_);
  }

  // Through the interface that the shells hold, so every case below is also what a bridge gets.
  CallReply call(std::string_view name, std::string_view args) {
    // Binding to the base reference makes the call go through CallHandler, so App's own overloads
    // or access rules play no part in the result.
    CallHandler& bound = app_;
    return bound.Call(name, args);
  }

  // The order of the members matters. The path and app_ are built from dir_, and app_ keeps the
  // addresses of clock_ and shell_, so it comes last. Destruction runs in reverse: App goes first,
  // while the things it points to still exist, and the folder goes last.
  TempDir dir_;
  // The platform's configuration folder rule over the test's folder.
  std::string dataPath_ =
      *configDataPath(orvask::testing::configFolderOnly(dir_.path()), "orvask", "snippets.json");
  // This moment shows up in the expectations below as 2025-03-14T05:07:09Z, both in "lastUsedAt"
  // and in the names of backups.
  FakeClock clock_{sampleTime()};
  TestShell shell_;
  // The shell stands in as the launcher, so opening a folder is recorded there and starts no
  // program.
  App app_{AppEnvironment{
      .env = orvask::testing::configFolderOnly(dir_.path()),
      .platform = Platform{.clock = &clock_},
      .launcher = &shell_,
  }};
};

// Compares the whole table, order included, so adding, moving or reflagging an operation needs the
// same edit in the list below.
TEST(OperationTable, HoldsEachOperationWithItsArityAndWhetherItChangesTheCollection) {
  // Operation also holds a handler pointer, which has no expected value to write down. Row keeps
  // just the comparable members, and its defaulted equality lets two vectors be compared in one
  // step.
  struct Row {
    std::string name;
    std::size_t arity;
    bool changes;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> got;
  for (const Operation& op : operationTable()) got.push_back({std::string(op.name), op.arity, op.changes});
  // The copy operations count as changing because a copy raises the record's use count.
  // SetShellPreferences does not, since it touches the shell and not the collection.
  const std::vector<Row> want = {
      {"ListSnippets", 0, false},     {"CreateSnippet", 1, true},   {"UpdateSnippet", 2, true},
      {"DeleteSnippet", 1, true},     {"ToggleFavorite", 1, true},  {"CopySnippet", 1, true},
      {"CopySnippetWithValues", 2, true}, {"PreviewPlaceholders", 1, false},
      {"ReorderSnippets", 1, true},   {"ExportJSON", 0, false},     {"ImportJSON", 1, true},
      {"GetDataFilePath", 0, false},  {"OpenDataFolder", 0, false}, {"GetRecoveryState", 0, false},
      {"ListBackups", 0, false},      {"RestoreBackup", 1, true},   {"StartEmpty", 0, true},
      {"UndoDelete", 1, true},        {"UndoImport", 1, true},      {"RenameTag", 2, true},
      {"DeleteTag", 1, true},         {"UndoTagChange", 0, true},   {"ListConflicts", 0, false},
      {"MergeConflict", 1, true},     {"ChooseDataFolder", 0, false},
      {"MoveDataFolder", 2, true},    {"UseDefaultDataFolder", 0, true},
      {"SetShellPreferences", 1, false}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(findOperation("CopySnippet")->name, "CopySnippet");
  // Lookup is case-sensitive, unlike the member names inside the arguments.
  EXPECT_EQ(findOperation("copySnippet"), nullptr);
}

// The mark needs both halves: the table's flag and a success. The calls cover a success, a failure
// and a rejection of a changing operation, then a success of one that only reads.
TEST_F(OperationsTest, AReplyIsMarkedChangedOnlyWhenAChangingOperationSucceeded) {
  EXPECT_TRUE(call("ToggleFavorite", R"(["a"])").changed);
  EXPECT_FALSE(call("ToggleFavorite", R"(["missing"])").changed);  // failed
  EXPECT_FALSE(call("ToggleFavorite", "[]").changed);              // rejected
  EXPECT_FALSE(call("ListSnippets", "[]").changed);
}

TEST_F(OperationsTest, RejectedCallsDoNotRun) {
  // Byte positions count from 0 within the argument text and point at the offending value. In
  // [{"title":"t","body":7}] the key "body" fills bytes 14 to 19, the colon is byte 20 and the 7
  // is byte 21. Text after the array is reported where it starts, so ["a"] ["a"] gives byte 6.
  const struct {
    const char* name;
    const char* args;
    const char* text;  // the whole rejection text, or only its start when it ends in "..."
  } cases[] = {
      {"NoSuchOp", "[]", "unknown operation: NoSuchOp"},
      {"copysnippet", R"(["a"])", "unknown operation: copysnippet"},
      {"", "[]", "unknown operation: "},
      {"ListSnippets", "[1]", "ListSnippets: expected 0 arguments, got 1"},
      {"CopySnippet", "[]", "CopySnippet: expected 1 argument, got 0"},
      {"CopySnippet", R"(["a","a"])", "CopySnippet: expected 1 argument, got 2"},
      {"UpdateSnippet", R"(["a"])", "UpdateSnippet: expected 2 arguments, got 1"},
      {"CopySnippet", "[5]",
       "CopySnippet: wrong type at byte 1 for args[0]: expected a string, found a number"},
      {"CopySnippet", R"([{"id":"a"}])", "CopySnippet: wrong type at byte 1 for args[0]: ..."},
      {"CreateSnippet", R"(["a"])", "CreateSnippet: wrong type at byte 1 for args[0]: ..."},
      {"CreateSnippet", R"([{"title":"t","body":7}])",
       "CreateSnippet: wrong type at byte 21 for args[0].body: expected a string, found a number"},
      {"CreateSnippet", R"([{"title":"t","body":"b","favorite":"true"}])",
       "CreateSnippet: wrong type at byte 36 for args[0].favorite: expected a boolean, found a "
       "string"},
      {"UpdateSnippet", R"(["a",[]])", "UpdateSnippet: wrong type at byte 5 for args[1]: ..."},
      {"CreateSnippet", R"([{"title":"t","body":"b","tags":"社内"}])",
       "CreateSnippet: wrong type at byte 32 for args[0].tags: expected an array of strings, found a "
       "string"},
      {"CreateSnippet", R"([{"title":"t","body":"b","tags":["a",1]}])",
       "CreateSnippet: wrong type at byte 37 for args[0].tags[1]: expected a string, found a number"},
      {"CreateSnippet", R"([{"title":"t","body":"b","reading":[]}])",
       "CreateSnippet: wrong type at byte 35 for args[0].reading: expected a string, found an array"},
      {"ReorderSnippets", R"(["a"])", "ReorderSnippets: wrong type at byte 1 for args[0]: ..."},
      {"ReorderSnippets", R"([["a",1]])",
       "ReorderSnippets: wrong type at byte 6 for args[0][1]: expected a string, found a number"},
      {"ImportJSON", "[true]", "ImportJSON: wrong type at byte 1 for args[0]: ..."},
      {"SetShellPreferences", "[null]",
       "SetShellPreferences: wrong type at byte 1 for args[0]: ..."},
      {"SetShellPreferences", R"([{"closeToTray":"yes"}])",
       "SetShellPreferences: wrong type at byte 16 for args[0].closeToTray: expected a boolean, "
       "found a string"},
      {"SetShellPreferences", R"([{"afterCopy":"Paste"}])",
       R"(SetShellPreferences: args[0].afterCopy: must be "none", "hide" or "paste")"},
      {"SetShellPreferences", R"([{"keyOpens":"window"}])",
       R"(SetShellPreferences: args[0].keyOpens: must be "quick" or "main")"},
      {"SetShellPreferences", R"([{"globalKey":1}])",
       "SetShellPreferences: wrong type at byte 14 for args[0].globalKey: ..."},
      // Not an array, or not only an array.
      {"CopySnippet", "", "CopySnippet: the arguments must be a JSON array"},
      {"CopySnippet", R"("a")", "CopySnippet: the arguments must be a JSON array"},
      {"CopySnippet", "null", "CopySnippet: the arguments must be a JSON array"},
      {"CopySnippet", R"({"0":"a"})", "CopySnippet: the arguments must be a JSON array"},
      {"CopySnippet", R"(["a"] ["a"])", "CopySnippet: invalid JSON at byte 6: ..."},
      {"CopySnippet", R"(["a"]x)", "CopySnippet: invalid JSON at byte 5: ..."},
      {"CopySnippet", R"(["a",])", "CopySnippet: invalid JSON at byte 5: ..."},
      {"CopySnippet", R"(["a")", "CopySnippet: invalid JSON at byte 4: ..."},
      {"CopySnippet", "\xEF\xBB\xBF[\"a\"]", "CopySnippet: the arguments must be a JSON array"},
  };
  // The file's bytes before the loop are the proof afterwards that no rejected call wrote
  // anything, even for the operations that normally save.
  const std::string before = readFile(dataPath_);
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const CallReply reply = call(c.name, c.args);
    EXPECT_EQ(reply.outcome, Outcome::Rejected);
    std::string_view want = c.text;
    // With the dots cut off, the rest is compared as a prefix. This leaves the wording after it
    // free to change while the name, position and argument path stay fixed.
    if (want.ends_with("...")) {
      want.remove_suffix(3);
      EXPECT_TRUE(reply.text.starts_with(want)) << reply.text;
    } else {
      EXPECT_EQ(reply.text, want);
    }
  }
  // Several cases are copies of the existing record "a" with one argument too many or text after
  // the array, so a handler that ran before checking would show up here.
  EXPECT_EQ(shell_.clipboardWrites(), 0);
  EXPECT_EQ(readFile(dataPath_), before);
  // An unknown name is echoed only in part.
  const CallReply huge = call(std::string(5 << 20, 'x'), "[]");
  // The name sent is 5 << 20 bytes, that is 5 MiB, yet the reply holds kEchoLimit of them and an
  // ellipsis. A huge name cannot produce an equally huge reply.
  EXPECT_EQ(huge.text, "unknown operation: " + std::string(kEchoLimit, 'x') + "…");
}

TEST_F(OperationsTest, ArgumentsDecodeUnderTheStoreRules) {
  // Keys match case-insensitively, unknown members are skipped, a repeated key applies in order.
  const CallReply created = call(
      "CreateSnippet",
      R"([{"TITLE":"件名","Body":"x","body":"本文","extra":{"deep":[1,{"a":null}]},"favorite":true}])");
  // A failure stops the test here, because the later checks count on the second record.
  ASSERT_EQ(created.outcome, Outcome::Ok) << created.text;
  // "Body" and "body" are the same key, so the later value replaces "x". Only a part of the text
  // is compared because the new record's id is not known in advance.
  EXPECT_NE(created.text.find(R"("title":"件名","body":"本文","favorite":true)"), std::string::npos)
      << created.text;

  // null leaves an argument empty: an empty id is looked up (and not found), an empty id list
  // keeps the order.
  const CallReply copied = call("CopySnippet", "[null]");
  // The outcome is Failed and not Rejected: null passes the decoding and the operation itself then
  // finds no record. This holds for strings and lists; SetShellPreferences rejects null where it
  // expects an object.
  EXPECT_EQ(copied.outcome, Outcome::Failed);
  EXPECT_EQ(copied.text, "対象の定型文が見つかりません");
  EXPECT_EQ(call("ReorderSnippets", "[null]").outcome, Outcome::Ok);
  // Two records exist by now. The list names one of them beside an unknown id and a null, and the
  // call still succeeds.
  EXPECT_EQ(call("ReorderSnippets", R"([["zz",null,"a"]])").outcome, Outcome::Ok);

  // White space between tokens is JSON's own.
  EXPECT_EQ(call("ListSnippets", " [ ] \n").outcome, Outcome::Ok);
}

TEST_F(OperationsTest, FailedOperationsGiveTheirErrorText) {
  // The title is one full-width space, which counts as blank just as an empty title would.
  const CallReply reply = call("CreateSnippet", R"([{"title":"　","body":"b"}])");
  EXPECT_EQ(reply.outcome, Outcome::Failed);
  EXPECT_EQ(reply.text, "タイトルを入力してください");
  // An operation's own error carries no "CreateSnippet: " in front, unlike a rejection, because
  // its text is meant to be shown to the user.
  EXPECT_EQ(replyJson(reply), R"({"error":"タイトルを入力してください"})");
}

// The steps form a chain: the export writes the file that the import reads back, and the delete at
// the end needs the record that the import restored.
TEST_F(OperationsTest, ResultsHaveTheirJsonForms) {
  const CallReply list = call("ListSnippets", "[]");
  ASSERT_EQ(list.outcome, Outcome::Ok);
  // The file gave only id, title, body and createdAt. The missing members come out with their
  // defaults, updatedAt takes the value of createdAt, and lastUsedAt is left out until the first
  // copy.
  EXPECT_EQ(list.text,
            R"([{"id":"a","title":"A","body":"本文A","favorite":false,"useCount":0,"order":0,)"
            R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z"}])");

  // A copy raises useCount from 0 to 1 and stamps lastUsedAt from the fake clock, but leaves
  // updatedAt alone, since the content did not change.
  const CallReply copied = call("CopySnippet", R"(["a"])");
  ASSERT_EQ(copied.outcome, Outcome::Ok);
  EXPECT_EQ(copied.text,
            R"({"id":"a","title":"A","body":"本文A","favorite":false,"useCount":1,)"
            R"("lastUsedAt":"2025-03-14T05:07:09Z","order":0,)"
            R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z"})");

  // The path goes through the JSON writer because it may hold characters that need escaping, such
  // as backslashes on Windows.
  EXPECT_EQ(call("GetDataFilePath", "[]").text, jsonString(dataPath_));
  EXPECT_EQ(call("OpenDataFolder", "[]").text, "null");

  // Export: cancelled leaves out "path"; done names it.
  EXPECT_EQ(call("ExportJSON", "[]").text, R"({"cancelled":true,"count":0})");
  // An answer serves one dialog. With none queued, as in the call before, the dialog counts as
  // cancelled, so each export or import that should go through queues its own.
  shell_.queueDialogAnswer(dir_.file("out.json"));
  EXPECT_EQ(call("ExportJSON", "[]").text,
            R"({"cancelled":false,"path":)" + jsonString(dir_.file("out.json")) + R"(,"count":1})");

  // Import: cancelled has "snippets": null; done has the whole collection.
  EXPECT_EQ(call("ImportJSON", R"(["merge"])").text,
            R"({"cancelled":true,"added":0,"updated":0,"skipped":0,"total":0,"snippets":null})");
  shell_.queueDialogAnswer(dir_.file("out.json"));
  const CallReply imported = call("ImportJSON", R"(["replace"])");
  ASSERT_EQ(imported.outcome, Outcome::Ok);
  // In replace mode the record counts as added, not updated, although one with the same id was
  // there before.
  EXPECT_TRUE(imported.text.starts_with(
      R"({"cancelled":false,"added":1,"updated":0,"skipped":0,"total":1,"snippets":[{"id":"a",)"))
      << imported.text;

  // A failed import is the call's error, with no result.
  shell_.queueDialogAnswer(dir_.file("none.json"));
  const CallReply failed = call("ImportJSON", R"(["merge"])");
  // Only the start of the text is compared, since the reason after the colon comes from the failed
  // read of a file that was never created.
  EXPECT_EQ(failed.outcome, Outcome::Failed);
  EXPECT_TRUE(failed.text.starts_with("インポートファイルの読み込みに失敗しました: "));

  EXPECT_EQ(call("DeleteSnippet", R"(["a"])").text, "null");
  // An empty collection is an empty array, never null.
  EXPECT_EQ(call("ListSnippets", "[]").text, "[]");
  // [[]] is one argument, an empty list. A plain [] would be no argument at all and would be
  // rejected.
  EXPECT_EQ(call("ReorderSnippets", "[[]]").text, "[]");
}

// Makes three calls with fewer members each time, then checks what the shell received for each of
// them.
TEST_F(OperationsTest, ShellPreferencesReachTheShellAndItsAbilitiesComeBack) {
  const CallReply all = call(
      "SetShellPreferences",
      R"([{"globalKey":"<Ctrl><Alt>space","closeToTray":true,"afterCopy":"paste","keyOpens":"main","restoreClipboard":true,"later":1}])");
  // The unknown member "later" is skipped, so a newer page can send more than this program knows.
  ASSERT_EQ(all.outcome, Outcome::Ok) << all.text;
  // A shell without the facilities says so, member by member.
  EXPECT_EQ(all.text,
            R"({"session":"","globalKey":false,"keyError":"","tray":false,"paste":false})");
  // Missing members keep their defaults: no key, no tray, nothing after a copy.
  ASSERT_EQ(call("SetShellPreferences", R"([{"afterCopy":"hide"}])").outcome, Outcome::Ok);
  ASSERT_EQ(call("SetShellPreferences", "[{}]").outcome, Outcome::Ok);

  const auto applied = shell_.appliedPreferences();
  // One entry per call, in call order: all members, afterCopy alone, and the empty object. The
  // count is asserted because the lines below index into the list.
  ASSERT_EQ(applied.size(), 3u);
  EXPECT_EQ(applied[0].globalKey, "<Ctrl><Alt>space");
  EXPECT_TRUE(applied[0].closeToTray);
  // The wire word "paste" means hiding first and then pasting, "hide" gives Hide, and a missing
  // member gives Nothing.
  EXPECT_EQ(applied[0].afterCopy, AfterCopy::HideAndPaste);
  // "main" turns the quick pick off; the next entry shows that it is on when the member is
  // missing.
  EXPECT_FALSE(applied[0].keyOpensQuickPick);
  EXPECT_TRUE(applied[0].restoreClipboard);
  EXPECT_FALSE(applied[1].restoreClipboard) << "off unless asked for";
  EXPECT_TRUE(applied[1].keyOpensQuickPick) << "the quick pick unless the main window is asked for";
  EXPECT_EQ(applied[1].globalKey, "");
  EXPECT_FALSE(applied[1].closeToTray);
  EXPECT_EQ(applied[1].afterCopy, AfterCopy::Hide);
  EXPECT_EQ(applied[2].afterCopy, AfterCopy::Nothing);
}

TEST(ReplyJson, WrapsResultsAndEscapesErrors) {
  // The text of an Ok reply is inserted as it stands, without quoting, so a handler must already
  // have produced valid JSON.
  EXPECT_EQ(replyJson({Outcome::Ok, "[]"}), R"({"result":[]})");
  EXPECT_EQ(replyJson({Outcome::Ok, "null"}), R"({"result":null})");
  EXPECT_EQ(replyJson({Outcome::Rejected, "unknown operation: <x>\"\n"}),
            R"({"error":"unknown operation: \u003cx\u003e\"\n"})");
  // Bytes that are not UTF-8 (an operation name from the wire) still give valid JSON.
  EXPECT_EQ(replyJson({Outcome::Rejected, "bad \xFF"}), "{\"error\":\"bad \xEF\xBF\xBD\"}");
  // A bridge's own refusals have the same shape as an operation's failure.
  EXPECT_EQ(errorReplyJson("bridge: a\"b\n<c>"), R"({"error":"bridge: a\"b\n\u003cc\u003e"})");
  EXPECT_EQ(errorReplyJson("x"), replyJson({Outcome::Failed, "x"}));
  // Notices ride after the result or the error, whatever the outcome.
  EXPECT_EQ(replyJson({.outcome = Outcome::Ok, .text = "null", .notices = {"a\"b", "c"}}),
            R"({"result":null,"notices":["a\"b","c"]})");
  // The notices are a member beside "error", so a failed call does not lose them.
  EXPECT_EQ(replyJson({.outcome = Outcome::Failed, .text = "x", .notices = {"n"}}),
            R"({"error":"x","notices":["n"]})");
}

// The folder handed to the file manager is the data folder byte for byte, also where its name
// is not in the system's code page.
TEST(OpenDataFolderCall, NamesAJapaneseFolderAsItIs) {
  TempDir dir;
  const std::string config = dir.path() + "/設定フォルダ";
  TestShell shell;
  // This App gets neither a clock nor a call to startup, and the test does not create the folder;
  // naming the data folder needs none of these.
  App app{AppEnvironment{.env = orvask::testing::configFolderOnly(config), .launcher = &shell}};
  CallHandler& bound = app;
  const std::string dataPath =
      *configDataPath(orvask::testing::configFolderOnly(config), "orvask", "snippets.json");
  ASSERT_EQ(bound.Call("OpenDataFolder", "[]").text, "null");
  const auto started = shell.started();
  ASSERT_EQ(started.size(), 1u);
  const std::string folder =
      dataPath.substr(0, dataPath.size() - std::string("/snippets.json").size());
  // The whole argument list is compared, so the folder must arrive as one argument with nothing
  // added. It is the data path without its last 14 bytes, "/snippets.json".
  EXPECT_EQ(started[0].args, std::vector<std::string>{folder});
}

// The replies of the safety net: the recovery state of a broken file with its backups, the
// restore, the undo of a delete, and the backup an import names.
TEST_F(OperationsTest, RecoveryAndUndoReplies) {
  // The delete sets up both ways back that are tested below: the undo, and a backup that still
  // holds the record.
  ASSERT_TRUE(call("DeleteSnippet", R"(["a"])").ok());
  const CallReply undone = call("UndoDelete", R"(["a"])");
  ASSERT_TRUE(undone.ok()) << undone.text;
  EXPECT_EQ(undone.text.substr(0, 9), R"([{"id":"a)");
  // An undo works once; the same id has nothing left to restore the second time.
  EXPECT_EQ(call("UndoDelete", R"(["a"])").text, "元に戻せる削除が見つかりません");
  // A readable file gives just these two members. The error, offset and backups appear only when
  // it is broken.
  EXPECT_EQ(call("GetRecoveryState", "[]").text,
            R"({"broken":false,"path":)" + jsonString(dataPath_) + "}");

  auto backups = call("ListBackups", "[]");
  ASSERT_TRUE(backups.ok());
  EXPECT_EQ(
      backups.text,
      R"([{"name":"snippets-20250314-050709-000.json","takenAt":"2025-03-14T05:07:09Z","count":1}])");
  // The text is cut off after 14 bytes, so the parser wants a value at byte 14, which is the
  // offset expected below. The state follows the file on disk without a restart.
  writeFile(dataPath_, "{\"snippets\": [");
  EXPECT_EQ(
      call("GetRecoveryState", "[]").text,
      R"({"broken":true,"path":)" + jsonString(dataPath_) +
          R"(,"error":"JSONの解析に失敗しました: invalid JSON at byte 14: expected a value, found end of input",)"
          R"("offset":14,)"
          R"("backups":[{"name":"snippets-20250314-050709-000.json","takenAt":"2025-03-14T05:07:09Z","count":1}]})");
  // The name is taken from the list of backups above, and the reply is the restored collection, as
  // it is for an undo.
  const CallReply restored = call("RestoreBackup", R"(["snippets-20250314-050709-000.json"])");
  ASSERT_TRUE(restored.ok()) << restored.text;
  EXPECT_EQ(restored.text.substr(0, 9), R"([{"id":"a)");
  EXPECT_EQ(call("GetRecoveryState", "[]").text,
            R"({"broken":false,"path":)" + jsonString(dataPath_) + "}");
  // A missing argument is refused before any backup is looked for.
  EXPECT_EQ(call("RestoreBackup", "[]").outcome, Outcome::Rejected);
}

}  // namespace
}  // namespace orvask
