// The tray menu's entries built from the collection, and what a click on each does.
#include "shell/common/tray_menu.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.hpp"

#include "app/shell.hpp"

namespace orvask {

// Builds the tray menu as a flat list of entries and turns a click on an index back into an
// action. Labels are made to fit first, then favourites are sorted and perhaps grouped, and the
// fixed entries follow. The model keeps the last list built under its mutex: refresh replaces it
// only when it differs, and activate looks the index up in it.
std::string trayLabel(std::string_view title, std::size_t maxChars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size();) {
    const unsigned char lead = static_cast<unsigned char>(title[i]);
    // The UTF-8 lead byte gives the length: 0xE3 starts three bytes. A stray continuation byte
    // counts as one character, so the loop still moves on.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A character cut short by the end of the title must not carry `i` past it.
    len = std::min(len, title.size() - i);
    // Tested only when another character follows, so five characters with a limit of 5 get no
    // ellipsis.
    if (chars == maxChars) {
      out += "…";
      break;
    }
    const std::string_view ch = title.substr(i, len);
    if (ch == "\n" || ch == "\r" || ch == "\t") {
      out += ' ';
    } else if (ch == "_") {
      // Still one character towards the limit, though it adds two.
      out += "__";
    } else {
      out += ch;
    }
    ++chars;
    i += len;
  }
  return out;
}

std::vector<TrayEntry> trayMenuEntries(const std::vector<Snippet>& snippets) {
  std::vector<const Snippet*> favourites;
  for (const Snippet& s : snippets) {
    if (s.Favorite) favourites.push_back(&s);
  }
  std::stable_sort(favourites.begin(), favourites.end(),
                   [](const Snippet* a, const Snippet* b) { return a->Order < b->Order; });
  std::vector<TrayEntry> entries;
  std::unordered_set<std::string> tags;
  // All tags count here, not just the first: a single favourite with two tags already turns
  // grouping on.
  for (const Snippet* s : favourites) {
    for (const std::string& t : s->Tags) tags.insert(foldForComparison(t));
  }
  if (tags.size() > 1) {
    // Each first tag's submenu, in the order of its first favourite.
    std::vector<std::string> groups;
    // Folded tag to its index in both `groups` and `members`, which grow together.
    std::unordered_map<std::string, std::size_t> groupOf;
    std::vector<std::vector<const Snippet*>> members;
    std::vector<const Snippet*> untagged;
    for (const Snippet* s : favourites) {
      if (s->Tags.empty()) {
        untagged.push_back(s);
        continue;
      }
      // groups.size() is read before the push below, so it is the index a new group is about to
      // get.
      const auto [it, added] =
          groupOf.try_emplace(foldForComparison(s->Tags.front()), groups.size());
      if (added) {
        groups.push_back(trayLabel(s->Tags.front()));
        members.emplace_back();
      }
      members[it->second].push_back(s);
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (const Snippet* s : members[g]) {
        entries.push_back({TrayEntry::Kind::Snippet, trayLabel(s->Title), s->ID, groups[g]});
      }
    }
    // Leaves only the untagged ones for the loop below; without grouping that loop takes every
    // favourite.
    favourites = std::move(untagged);
  }
  for (const Snippet* s : favourites) {
    entries.push_back({TrayEntry::Kind::Snippet, trayLabel(s->Title), s->ID});
  }
  // Has to be asked before the fixed entries go in.
  const bool none = entries.empty();
  if (none) entries.push_back({TrayEntry::Kind::Empty, "お気に入りはありません", ""});
  entries.push_back({TrayEntry::Kind::Separator, "", ""});
  entries.push_back({TrayEntry::Kind::QuickPick, "検索して貼り付け", ""});
  entries.push_back({TrayEntry::Kind::Show, "表示", ""});
  entries.push_back({TrayEntry::Kind::Quit, "終了", ""});
  return entries;
}

TrayMenuModel::Refreshed TrayMenuModel::refresh(CallHandler& calls) {
  Refreshed r{.pageBehind = calls.DataChangedElsewhere()};
  // The favourites alone, as records: with thousands of snippets, the whole list as the page's
  // JSON and its parse took tens of milliseconds after every change.
  const auto favourites = calls.ListFavorites();
  // `pageBehind` is still handed on when the list can't be read.
  if (!favourites) return r;
  std::vector<TrayEntry> next = trayMenuEntries(*favourites);
  std::lock_guard lock(mu_);
  if (next == current_) return r;
  current_ = std::move(next);
  r.changed = true;
  return r;
}

std::vector<TrayEntry> TrayMenuModel::entries() const {
  std::lock_guard lock(mu_);
  return current_;
}

Result<TrayMenuModel::Action> TrayMenuModel::activate(CallHandler& calls, std::size_t index,
                                                      std::string* id) {
  TrayEntry entry;
  {
    // The entry is copied out so that the lock isn't held during the calls below.
    std::lock_guard lock(mu_);
    if (index >= current_.size()) return Action::None;
    entry = current_[index];
  }
  switch (entry.kind) {
    case TrayEntry::Kind::Snippet: {
      // Set before the copy is tried, so the caller has the id for AskFillIns and for an error
      // too.
      if (id != nullptr) *id = entry.id;
      if (calls.NeedsFillIns(entry.id)) return Action::AskFillIns;
      if (auto copied = calls.CopySnippet(entry.id); !copied) {
        return std::unexpected(copied.error());
      }
      return Action::Copied;
    }
    case TrayEntry::Kind::QuickPick:
      return Action::QuickPick;
    case TrayEntry::Kind::Show:
      return Action::Show;
    case TrayEntry::Kind::Quit:
      return Action::Quit;
    default:
      return Action::None;
  }
}

}  // namespace orvask
