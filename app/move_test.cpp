// Moving the data file to a folder the user chose: the move with a failure at each step leaves
// the collection where it was, whole; the move itself, and a folder that holds a data file.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "app/testing/test_shell.hpp"
#include "store/snippet_json.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using testing::FaultyFileSystem;
using testing::FsOp;
using testing::readFile;

// Joins the titles in list order with one blank between them, so a single string comparison checks
// both content and order: snippets titled A and B give "A B", an empty list gives "".
std::string titles(const std::vector<Snippet>& list) {
  std::string out;
  for (const Snippet& s : list) out += (out.empty() ? "" : " ") + s.Title;
  return out;
}

// One machine: a configuration folder, the data file at its default place with a backup, and
// an empty synced folder to move to.
struct World {
  // The members, `app` included, are already constructed when this body runs, but the data file
  // has to be on disk before `startup` and the first operation, or the collection would not begin
  // with A and B.
  World() {
    std::filesystem::create_directories(config + "/orvask");
    testing::writeFile(dataPath,
                       R"([{"id":"a","title":"A","body":"a"},{"id":"b","title":"B","body":"b"}])");
    std::filesystem::create_directories(sync);
    app.startup(shell);
    // The first change of the day leaves a backup to carry along.
    EXPECT_TRUE(app.ToggleFavorite("a").has_value());
    // Taken after the toggle, so it holds the bytes the app itself wrote and not the literal
    // above; the tests compare the moved and the kept file with it byte for byte.
    dataBefore = readFile(dataPath);
  }
  // The order of these members matters: the paths are built from `dir`, and `app` keeps pointers
  // to `fs` and `shell`, so both must be constructed before it and destroyed after it.
  testing::TempDir dir;
  std::string config = dir.path() + "/config";
  std::string dataPath = config + "/orvask/snippets.json";
  std::string sync = dir.path() + "/Sync";
  std::string dataBefore;
  FaultyFileSystem fs;
  testing::TestShell shell;
  App app{AppEnvironment{.env = testing::configFolderOnly(config),
                         .platform = Platform{.fs = &fs},
                         .launcher = &shell}};
};

TEST(MoveDataFolder, AFailureAtEachStepLeavesTheCollectionWhereItWasWhole) {
  const FsOp kinds[] = {FsOp::Identify,   FsOp::ReadFile, FsOp::ListDir, FsOp::MakeDirs,
                        FsOp::CreateTemp, FsOp::Write,    FsOp::Sync,    FsOp::Close,
                        FsOp::Rename,     FsOp::SyncDir,  FsOp::LockFile};
  for (FsOp kind : kinds) {
    // A new world for each kind of call, because the last round of a kind ends with a successful
    // move and leaves the collection in the synced folder.
    World w;
    bool moved = false;
    // Fails the first call of this kind, then the second, and so on, until a move succeeds because
    // it makes fewer such calls than `nth` or gets by without the one that failed. The limit of 99
    // rounds stops a move that would never succeed.
    for (int nth = 1; nth < 100 && !moved; ++nth) {
      SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(kind)) + ", call " +
                   std::to_string(nth));
      w.fs.failOn(kind, nth, EIO);
      auto r = w.app.MoveDataFolder(w.sync, "move");
      // The fault is taken away before the checks, since listing and toggling below go through the
      // same file system and would otherwise run into it themselves.
      w.fs.clear();
      if (r) {
        moved = true;
        break;
      }
      EXPECT_EQ(readFile(w.dataPath), w.dataBefore);
      // The `location` file is what records the chosen place after a successful move, so a failed
      // one must not leave it behind, nor a data file in the target folder.
      EXPECT_FALSE(std::filesystem::exists(w.config + "/orvask/location"));
      EXPECT_FALSE(std::filesystem::exists(w.sync + "/snippets.json"));
      auto list = w.app.ListSnippets();
      ASSERT_TRUE(list.has_value()) << list.error().message();
      EXPECT_EQ(titles(*list), "A B");
      // The collection still takes changes where it is.
      ASSERT_TRUE(w.app.ToggleFavorite("b").has_value());
      // The second toggle puts the favorite mark back, so each round starts from the same
      // collection.
      ASSERT_TRUE(w.app.ToggleFavorite("b").has_value());
      // The toggles saved the file again and its bytes may differ from before, so the next round
      // has to compare with what is there now.
      w.dataBefore = readFile(w.dataPath);
    }
    EXPECT_TRUE(moved);
  }
}

TEST(MoveDataFolder, TheCollectionMovesWithItsBackupsAndTheOldFileStaysBesideItsPlace) {
  World w;
  auto r = w.app.MoveDataFolder(w.sync, "move");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Path, w.sync + "/snippets.json");
  EXPECT_EQ(readFile(w.sync + "/snippets.json"), w.dataBefore);
  EXPECT_EQ(readFile(w.config + "/orvask/location"), w.sync + "/snippets.json\n");
  // The old file is renamed, not deleted: the same bytes are found under the data file's name with
  // ".moved-" and a suffix added, while the original name is free.
  EXPECT_EQ(readFile(r->KeptAs), w.dataBefore);
  EXPECT_TRUE(r->KeptAs.starts_with(w.dataPath + ".moved-"));
  EXPECT_FALSE(std::filesystem::exists(w.dataPath));
  EXPECT_EQ(testing::filesWithPrefix(w.sync + "/backups", "snippets-").size(), 1u);
  // Changes go to the new place from now on.
  ASSERT_TRUE(w.app.CreateSnippet({"C", "c", false}).has_value());
  EXPECT_EQ(titles(parseSnippetsJSON(readFile(w.sync + "/snippets.json")).value()), "A B C");
  EXPECT_FALSE(std::filesystem::exists(w.dataPath));
  EXPECT_EQ(w.app.GetDataFilePath(), w.sync + "/snippets.json");
  // Moving onto the place it is at, or with the wrong mode, is refused.
  EXPECT_EQ(w.app.MoveDataFolder(w.sync, "use").error().message(),
            "既にこのフォルダーに保存しています");
  // The folder is the same as in the check before, but the mode decides the reason given: "move"
  // is refused because a data file is there, "use" because that file is the one in use.
  EXPECT_EQ(w.app.MoveDataFolder(w.sync, "move").error().message(),
            "選んだフォルダーにはデータファイルがあります: " + w.sync + "/snippets.json");
}

TEST(MoveDataFolder, AFolderThatHoldsADataFileIsUsedOrMergedInto) {
  for (const std::string mode : {"use", "merge"}) {
    SCOPED_TRACE(mode);
    World w;
    // The id "o" occurs in neither a nor b, so a merge has nothing to reconcile and simply ends
    // with all three snippets.
    testing::writeFile(w.sync + "/snippets.json", R"([{"id":"o","title":"O","body":"o"}])");
    w.shell.queueDialogAnswer(w.sync);
    auto choice = w.app.ChooseDataFolder();
    ASSERT_TRUE(choice.has_value()) << choice.error().message();
    EXPECT_EQ(choice->Folder, w.sync);
    EXPECT_TRUE(choice->HasDataFile);
    EXPECT_EQ(choice->Count, 1);
    auto r = w.app.MoveDataFolder(w.sync, mode);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // With "use" the folder's own file wins and A and B leave the list; they survive in the file
    // named by `KeptAs`, which is checked for both modes.
    EXPECT_EQ(titles(r->Snippets), mode == "use" ? "O" : "A B O");
    EXPECT_EQ(r->Merged.has_value(), mode == "merge");
    EXPECT_EQ(readFile(r->KeptAs), w.dataBefore);
  }
}

TEST(MoveDataFolder, TheChooserOpensInTheUsersHome) {
  for (const char* variable : {"HOME", "USERPROFILE"}) {
    SCOPED_TRACE(variable);
    testing::TempDir dir;
    testing::TestShell shell;
    // Answers for the configuration folder and the one variable under test and gives "" for the
    // rest, so the home folder can come from that variable alone.
    App app{AppEnvironment{.env = [&](const char* name) -> std::string {
                             if (std::string_view(name) == "XDG_CONFIG_HOME")
                               return dir.file("config");
                             return std::string_view(name) == variable ? dir.path() : "";
                           },
                           .launcher = &shell}};
    app.startup(shell);
    // An empty answer stands for a dialog closed without a choice; it comes back as a successful
    // result with `Cancelled` set, not as an error.
    shell.queueDialogAnswer("");
    auto choice = app.ChooseDataFolder();
    ASSERT_TRUE(choice.has_value()) << choice.error().message();
    EXPECT_TRUE(choice->Cancelled);
    ASSERT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(shell.dialogs()[0].options.defaultFolder, dir.path());
    EXPECT_TRUE(shell.dialogs()[0].options.chooseFolder);
  }
}

TEST(MoveDataFolder, TheVariableNamingTheDataFileFixesThePlace) {
  testing::TempDir dir;
  testing::TestShell shell;
  App app{AppEnvironment{.env = [&](const char* name) -> std::string {
                           return std::string_view(name) == kDataFileVariable
                                      ? dir.file("portable.json")
                                      : dir.path();
                         },
                         .launcher = &shell}};
  // Listing works although `portable.json` was not created and `startup` was not called.
  ASSERT_TRUE(app.ListSnippets().has_value());
  EXPECT_EQ(app.GetDataFilePath(), dir.file("portable.json"));
  // The folder exists and could be written to; the refusal comes from the variable alone, which
  // outranks a place chosen in the app.
  EXPECT_EQ(app.MoveDataFolder(dir.path(), "move").error().message(),
            "保存先は環境変数 ORVASK_DATA_FILE で指定されているため変更できません");
}

}  // namespace
}  // namespace orvask
