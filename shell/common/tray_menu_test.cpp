// The tray menu's model: the favourites in their order, labels fit for a menu, a click copies
// through the app, and the entries follow the collection.
#include "shell/common/tray_menu.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "app/testing/test_shell.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using Kind = TrayEntry::Kind;
using orvask::testing::TempDir;
using orvask::testing::TestShell;
using orvask::testing::writeFile;

TEST(TrayLabel, FitsATitleOnOneMenuLine) {
  const struct {
    std::string_view title;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"お礼", 40, "お礼"},
      {"snake_case", 40, "snake__case"},  // a single "_" would mark a mnemonic and vanish
      {"一行目\n二行目\tタブ", 40, "一行目 二行目 タブ"},
      {"あいうえおか", 5, "あいうえお…"},
      {"あいうえお", 5, "あいうえお"},  // exactly full is not cut
      {"😀😀😀", 2, "😀😀…"},                // cut between code points, never inside one
      {"", 40, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title));
    EXPECT_EQ(trayLabel(c.title, c.max), c.want);
  }
}

TEST(TrayMenuEntries, ListsTheFavouritesInTheirOrderThenTheWindowEntries) {
  const std::vector<Snippet> list = {
      {.ID = "c", .Title = "C", .Favorite = true, .Order = 2},
      {.ID = "a", .Title = "A", .Favorite = true, .Order = 0},
      {.ID = "x", .Title = "not a favourite", .Order = 1},
      {.ID = "b", .Title = "B", .Favorite = true, .Order = 2},
  };
  const std::vector<TrayEntry> want = {
      {Kind::Snippet, "A", "a"}, {Kind::Snippet, "C", "c"}, {Kind::Snippet, "B", "b"},
      {Kind::Separator, "", ""}, {Kind::QuickPick, "検索して貼り付け", ""},
      {Kind::Show, "表示", ""},  {Kind::Quit, "終了", ""},
  };
  EXPECT_EQ(trayMenuEntries(list), want);
  EXPECT_EQ(trayMenuEntries({{.ID = "x", .Title = "X"}}).front(),
            (TrayEntry{Kind::Empty, "お気に入りはありません", ""}));
}

TEST(TrayMenuEntries, GroupsTheFavouritesByFirstTagOnceTheyHaveMoreThanOne) {
  using Tags = std::vector<std::string>;
  const std::vector<Snippet> grouped = {
      {.ID = "a", .Title = "A", .Favorite = true, .Order = 0, .Tags = Tags{"Slack", "社内"}},
      {.ID = "n", .Title = "N", .Favorite = true, .Order = 1},
      {.ID = "b", .Title = "B", .Favorite = true, .Order = 2, .Tags = Tags{"メール"}},
      {.ID = "x", .Title = "X", .Order = 3, .Tags = Tags{"other"}},  // not a favourite
      {.ID = "c", .Title = "C", .Favorite = true, .Order = 4, .Tags = Tags{"slack"}},
      {.ID = "d", .Title = "D", .Favorite = true, .Order = 5, .Tags = Tags{"snake_case"}},
  };
  const std::vector<TrayEntry> want = {
      {Kind::Snippet, "A", "a", "Slack"},        {Kind::Snippet, "C", "c", "Slack"},
      {Kind::Snippet, "B", "b", "メール"},       {Kind::Snippet, "D", "d", "snake__case"},
      {Kind::Snippet, "N", "n", ""},             {Kind::Separator, "", ""},
      {Kind::QuickPick, "検索して貼り付け", ""}, {Kind::Show, "表示", ""},
      {Kind::Quit, "終了", ""},
  };
  EXPECT_EQ(trayMenuEntries(grouped), want);

  // One tag among the favourites, in any spelling, or tags only on other records: flat.
  const std::vector<Snippet> flat = {
      {.ID = "a", .Title = "A", .Favorite = true, .Order = 0, .Tags = Tags{"Slack"}},
      {.ID = "b", .Title = "B", .Favorite = true, .Order = 1, .Tags = Tags{"ＳＬＡＣＫ"}},
      {.ID = "n", .Title = "N", .Favorite = true, .Order = 2},
      {.ID = "x", .Title = "X", .Order = 3, .Tags = Tags{"other"}},
  };
  for (const TrayEntry& e : trayMenuEntries(flat)) EXPECT_EQ(e.group, "") << e.label;
  EXPECT_EQ(trayMenuEntries(flat).size(), 7u);
}

class TrayMenuModelTest : public ::testing::Test {
 protected:
  TrayMenuModelTest() {
    std::filesystem::create_directories(dir_.path() + "/orvask");
    writeFile(dir_.path() + "/orvask/snippets.json", R"({"version":1,"snippets":[
      {"id":"a","title":"A","body":"本文A","favorite":true,"order":1,"createdAt":"2025-01-01T00:00:00Z"},
      {"id":"b","title":"B","body":"本文B","order":0,"createdAt":"2025-01-01T00:00:00Z"}]})");
    app_.startup(shell_);
  }

  TempDir dir_;
  TestShell shell_;
  App app_{
      AppEnvironment{.env = orvask::testing::configFolderOnly(dir_.path()), .launcher = &shell_}};
  TrayMenuModel model_;
};

TEST_F(TrayMenuModelTest, AClickCopiesTheFavouriteAndTheEntriesFollowTheCollection) {
  ASSERT_TRUE(model_.refresh(app_).changed);
  EXPECT_FALSE(model_.refresh(app_).changed) << "nothing changed, nothing to redraw";
  ASSERT_EQ(model_.entries()[0], (TrayEntry{Kind::Snippet, "A", "a"}));

  // A click copies as the card would: the body on the clipboard, the use counted, and the
  // after-copy step of the shell.
  auto copied = model_.activate(app_, 0);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, TrayMenuModel::Action::Copied);
  EXPECT_EQ(shell_.clipboard(), "本文A");
  EXPECT_EQ(app_.ListSnippets()->at(1).UseCount, 1);
  EXPECT_EQ(shell_.afterCopies(), 1);
  EXPECT_FALSE(model_.refresh(app_).changed) << "a use count is not shown in the menu";

  // A new favourite joins in its order.
  ASSERT_TRUE(app_.ToggleFavorite("b"));
  ASSERT_TRUE(model_.refresh(app_).changed);
  EXPECT_EQ(model_.entries()[0].id, "b");
  EXPECT_EQ(model_.entries()[1].id, "a");

  const std::size_t n = model_.entries().size();
  EXPECT_EQ(*model_.activate(app_, n - 2), TrayMenuModel::Action::Show);
  EXPECT_EQ(*model_.activate(app_, n - 1), TrayMenuModel::Action::Quit);
  EXPECT_EQ(*model_.activate(app_, n - 3), TrayMenuModel::Action::QuickPick);
  EXPECT_EQ(*model_.activate(app_, n - 4), TrayMenuModel::Action::None);  // the separator
  EXPECT_EQ(*model_.activate(app_, n), TrayMenuModel::Action::None);
}

TEST_F(TrayMenuModelTest, AFavouriteDeletedSinceTheMenuWasDrawnFailsWithTheAppsError) {
  ASSERT_TRUE(model_.refresh(app_).changed);
  ASSERT_TRUE(app_.DeleteSnippet("a"));
  auto copied = model_.activate(app_, 0);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "対象の定型文が見つかりません");
  EXPECT_EQ(shell_.clipboardWrites(), 0);
  ASSERT_TRUE(model_.refresh(app_).changed);
  EXPECT_EQ(model_.entries()[0].kind, Kind::Empty);
}

// Another window's change, read in first by a change made here, is handed on to the shell by the
// reading that would otherwise settle it unseen; once the page has listed, nothing is handed on.
TEST_F(TrayMenuModelTest, AChangeFromElsewhereReadInByAChangeHereIsHandedOn) {
  ASSERT_FALSE(model_.refresh(app_).pageBehind);
  App other{
      AppEnvironment{.env = orvask::testing::configFolderOnly(dir_.path()), .launcher = &shell_}};
  ASSERT_TRUE(other.CreateSnippet({"他の窓", "本文", false}));
  ASSERT_TRUE(app_.ToggleFavorite("b"));
  const auto r = model_.refresh(app_);
  EXPECT_TRUE(r.pageBehind);
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(model_.refresh(app_).pageBehind);
}

}  // namespace
}  // namespace orvask
