// The tray's menu as Windows draws it: the shared model's entries, in order, with their labels,
// the greyed "no favourites" line, and each chosen command leading back to its entry.
#include "shell/win32/tray_menu_win32.hpp"

#include <gtest/gtest.h>

#include "base/win32_text.hpp"

namespace orvask {
namespace {

// One menu item read back by value, so it outlives the menu it came from. `state` keeps just the
// MFS_GRAYED bit, so 0 means not greyed, whatever other state bits the item has.
struct Item {
  UINT type, state;
  std::string text;
  UINT_PTR id;
};

std::vector<Item> itemsOf(HMENU menu) {
  std::vector<Item> items;
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    // Zeroed for each item, so one without a string, such as a separator, reads back as an empty
    // text.
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 127;
    // TRUE makes `i` a position; with FALSE it would be looked up as a command id.
    EXPECT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info));
    items.push_back({info.fType, info.fState & MFS_GRAYED, win32::narrow(text), info.wID});
  }
  return items;
}

TEST(TrayMenuWin32, DrawsTheFavouritesThenTheWindowsEntries) {
  auto snippet = [](std::string id, std::string title, bool favorite, std::int64_t order) {
    Snippet s;
    s.ID = std::move(id);
    s.Title = std::move(title);
    s.Favorite = favorite;
    s.Order = order;
    return s;
  };
  const std::vector<Snippet> list = {snippet("a", "R&D_報告", true, 1),
                                     snippet("b", "not a favourite", false, 2),
                                     snippet("c", "了解です", true, 3)};
  const std::vector<TrayEntry> entries = trayMenuEntries(list);
  HMENU menu = buildTrayMenu(entries);
  ASSERT_NE(menu, nullptr);
  const std::vector<Item> items = itemsOf(menu);
  // The items are copies, so the menu can go before the checks, and an ASSERT that returns early
  // below leaves no menu behind.
  DestroyMenu(menu);

  ASSERT_EQ(items.size(), entries.size());
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const bool separator = entries[i].kind == TrayEntry::Kind::Separator;
    EXPECT_EQ((items[i].type & MFT_SEPARATOR) != 0, separator);
    if (!separator) {
      EXPECT_EQ(items[i].state, 0u);
      // A command is one above its entry's index, because 0 is kept for nothing chosen: the first
      // entry has command 1 and must come back as 0.
      EXPECT_EQ(trayEntryOfCommand(items[i].id, entries.size()), i);
      texts.push_back(items[i].text);
    }
  }
  // Separators were skipped above, so only labels are compared. A menu takes a single & as the
  // mark of an access key, so R&D has to be stored as R&&D to show its &.
  EXPECT_EQ(texts, (std::vector<std::string>{"R&&D_報告", "了解です", "検索して貼り付け", "表示", "終了"}));
}

TEST(TrayMenuWin32, FavouritesOfSeveralTagsStandInTheirFirstTagsSubmenu) {
  auto snippet = [](std::string id, std::vector<std::string> tags, std::int64_t order) {
    Snippet s;
    s.ID = id;
    s.Title = "T" + id;
    s.Favorite = true;
    s.Order = order;
    s.Tags = std::move(tags);
    return s;
  };
  const std::vector<Snippet> list = {snippet("a", {"社内"}, 0), snippet("b", {"R&D"}, 1),
                                     snippet("c", {"社内"}, 2), snippet("n", {}, 3)};
  const std::vector<TrayEntry> entries = trayMenuEntries(list);
  HMENU menu = buildTrayMenu(entries);
  ASSERT_NE(menu, nullptr);
  const std::vector<Item> top = itemsOf(menu);
  std::vector<std::string> texts;
  for (const Item& i : top) texts.push_back(i.text);
  // Separators are kept in this list, hence the empty text between the favourites and the fixed
  // entries.
  EXPECT_EQ(texts, (std::vector<std::string>{"社内", "R&&D", "Tn", "", "検索して貼り付け", "表示", "終了"}));
  // Each favourite in its submenu, its command leading back to its entry.
  const struct {
    int at;
    std::vector<std::string> ids;
  } subs[] = {{0, {"a", "c"}}, {1, {"b"}}};
  // Positions inside a submenu say nothing about entry indexes, so its items are identified
  // through their commands: a and c share a tag and stand at position 0, b is alone at 1.
  for (const auto& sub : subs) {
    HMENU inner = GetSubMenu(menu, sub.at);
    ASSERT_NE(inner, nullptr);
    std::vector<std::string> ids;
    for (const Item& i : itemsOf(inner)) {
      const auto entry = trayEntryOfCommand(i.id, entries.size());
      ASSERT_TRUE(entry.has_value());
      ids.push_back(entries[*entry].id);
    }
    EXPECT_EQ(ids, sub.ids);
  }
  // The snippet n has no tag, so "Tn" at position 2 is a plain item, for which GetSubMenu returns
  // null.
  EXPECT_EQ(GetSubMenu(menu, 2), nullptr);
  // This destroys the submenus too, so the inner handles had to be read before it.
  DestroyMenu(menu);
}

TEST(TrayMenuWin32, WithoutFavouritesTheirLineIsGreyed) {
  const std::vector<TrayEntry> entries = trayMenuEntries({});
  HMENU menu = buildTrayMenu(entries);
  ASSERT_NE(menu, nullptr);
  const std::vector<Item> items = itemsOf(menu);
  DestroyMenu(menu);
  ASSERT_FALSE(items.empty());
  ASSERT_EQ(entries[0].kind, TrayEntry::Kind::Empty);
  EXPECT_NE(items[0].state & MFS_GRAYED, 0u);
}

// With four entries the valid commands are 1 to 4, for indexes 0 to 3; 5 is the first past the
// end.
TEST(TrayMenuWin32, OnlyTheMenusCommandsLeadToAnEntry) {
  EXPECT_EQ(trayEntryOfCommand(0, 4), std::nullopt);  // dismissed
  EXPECT_EQ(trayEntryOfCommand(1, 4), 0u);
  EXPECT_EQ(trayEntryOfCommand(4, 4), 3u);
  EXPECT_EQ(trayEntryOfCommand(5, 4), std::nullopt);
}

}  // namespace
}  // namespace orvask
