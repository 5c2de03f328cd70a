// The tray icon's menu as plain data: the favourites (a click copies one), then 検索して貼り付け,
// 表示 and 終了.
// Each shell draws it with its own toolkit; the model and what its entries do live here.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/snippet.hpp"

namespace orvask {

class CallHandler;

struct TrayEntry {
  enum class Kind {
    Snippet,    // copies the favourite `id`
    Empty,      // says that there are no favourites; does nothing
    Separator,  // a line between the favourites and the window's entries
    QuickPick,  // opens the quick pick
    Show,       // brings the window up
    Quit,       // ends the app
  };
  Kind kind;
  // Shown as it stands, with "_" marking a mnemonic and "__" a literal underscore (the rule of
  // both the GTK menu and the tray's menu protocol).
  std::string label;
  std::string id;
  // The submenu a favourite stands in, labelled as the menu shows it ("" for the menu itself).
  // Entries of one submenu follow one another.
  std::string group;

  bool operator==(const TrayEntry&) const = default;
};

// The favourites of `snippets` in the order of their `Order` (ties keep the list's order), then
// the window's entries. A menu is no place for a long text: a title is shown on one line and cut.
// Once the favourites have more than one tag among them, each stands in the submenu of its first
// tag (submenus in the order of their first favourite; one spelling per tag, as first met), and
// those without a tag follow the submenus in the menu itself.
std::vector<TrayEntry> trayMenuEntries(const std::vector<Snippet>& snippets);

// A title as a menu label: line breaks and tabs become spaces, at most `maxChars` characters
// (code points) with "…" where it was cut, underscores doubled.
std::string trayLabel(std::string_view title, std::size_t maxChars = 40);

// The entries the shell shows now. Thread safe: refreshed from the bound calls' threads,
// activated from the window's.
class TrayMenuModel {
 public:
  struct Refreshed {
    bool changed = false;     // the entries changed: the shell redraws the menu
    bool pageBehind = false;  // the page is behind a change made elsewhere: the shell tells it
  };
  // Reads the list again. A list that cannot be read keeps the entries as they were. The list is
  // read with the page's own call, which settles the store's note that the page is behind another
  // writer's change (one that a change here read in first); the note is taken before and handed
  // on, or the page would never hear of that change.
  Refreshed refresh(CallHandler& calls);
  std::vector<TrayEntry> entries() const;

  enum class Action { None, Copied, QuickPick, Show, Quit, AskFillIns };
  // What the entry at `index` asks for; a favourite is copied here, by the service, as a click on
  // its card would (the use is counted), unless its copy needs values typed first: then nothing is
  // copied and the page is to ask for them. A failed copy is its error. `id`, when given,
  // receives the entry's record id.
  [[nodiscard]] Result<Action> activate(CallHandler& calls, std::size_t index,
                                        std::string* id = nullptr);

 private:
  mutable std::mutex mu_;  // guards `current_`
  std::vector<TrayEntry> current_ = trayMenuEntries({});
};

}  // namespace orvask
