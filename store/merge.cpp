// The three-way merge by id, and the test of a backup as the version both sides grew from.
#include "store/merge.hpp"

#include <algorithm>
#include <iterator>
#include <list>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace orvask {

namespace {

using Index = std::unordered_map<std::string_view, const Snippet*>;

Index indexOf(std::span<const Snippet> list) {
  Index out;
  out.reserve(list.size());
  for (const Snippet& s : list) out.emplace(s.ID, &s);
  return out;
}

const Snippet* find(const Index& index, std::string_view id) {
  auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

// A record's version: everything but what the merge decides on its own rules, and the change
// stamp (two sides that made the same text are not in conflict for having made it at different
// times). Copying the record and clearing those members keeps every other member in the
// comparison, those added after this was written included.
Snippet versionOf(const Snippet& s) {
  Snippet v = s;
  v.UpdatedAt.clear();
  v.Order = 0;
  v.UseCount = 0;
  v.LastUsedAt.clear();
  v.Favorite = false;
  return v;
}

bool sameVersion(const Snippet& a, const Snippet& b) { return versionOf(a) == versionOf(b); }

// a + b - base with no overflow, never below either side: use counts only grow.
std::int64_t addedUses(std::int64_t a, std::int64_t b, std::int64_t base) {
  const std::int64_t low = std::max(a, b);
  const std::int64_t inc = std::min(a, b) - std::min(base, std::min(a, b));
  std::int64_t sum = 0;
  if (__builtin_add_overflow(low, inc, &sum)) return INT64_MAX;
  return sum;
}

// The ids of `list` that `keep` holds, in its order.
std::vector<std::string_view> restricted(std::span<const Snippet> list,
                                         const std::unordered_set<std::string_view>& keep) {
  std::vector<std::string_view> out;
  for (const Snippet& s : list) {
    if (keep.contains(s.ID)) out.push_back(s.ID);
  }
  return out;
}

}  // namespace

MergeOutcome mergeThreeWay(std::span<const Snippet> base, std::span<const Snippet> ours,
                           std::span<const Snippet> theirs,
                           const std::function<std::string()>& newId) {
  const Index b = indexOf(base), o = indexOf(ours), t = indexOf(theirs);
  MergeOutcome out;
  // The merged version of each id that stays, and the marked copies that follow ours.
  std::unordered_map<std::string_view, Snippet> kept;
  std::unordered_map<std::string_view, Snippet> copies;

  auto decide = [&](std::string_view id) {
    const Snippet* bs = find(b, id);
    const Snippet* os = find(o, id);
    const Snippet* ts = find(t, id);
    if (os != nullptr && ts != nullptr) {
      Snippet m = *os;
      bool conflict = false;
      if (sameVersion(*os, *ts)) {
        m.UpdatedAt = std::max(os->UpdatedAt, ts->UpdatedAt);
      } else {
        if (bs != nullptr && sameVersion(*os, *bs)) {
          Snippet v = *ts;
          v.Order = os->Order;
          v.UseCount = os->UseCount;
          v.LastUsedAt = os->LastUsedAt;
          v.Favorite = os->Favorite;
          m = std::move(v);
        } else if (bs == nullptr || !sameVersion(*ts, *bs)) {
          conflict = true;
        }
      }
      if (bs != nullptr && os->Favorite == bs->Favorite) m.Favorite = ts->Favorite;
      m.UseCount = addedUses(os->UseCount, ts->UseCount, bs != nullptr ? bs->UseCount : INT64_MAX);
      m.LastUsedAt = std::max(os->LastUsedAt, ts->LastUsedAt);
      if (conflict) {
        Snippet c = *ts;
        c.ID = newId();
        c.Title += kConflictMark;
        // Its uses are counted on ours already.
        c.UseCount = 0;
        c.LastUsedAt.clear();
        copies.emplace(id, std::move(c));
        ++out.counts.Conflicts;
      }
      Snippet mineAsIs = *os;
      mineAsIs.Order = m.Order;
      mineAsIs.UpdatedAt = m.UpdatedAt;
      if (!(m == mineAsIs)) ++out.counts.Updated;
      kept.emplace(id, std::move(m));
    } else if (os != nullptr) {
      // They lack it: deleted there when the base had it, else ours alone.
      if (bs != nullptr && sameVersion(*os, *bs) && os->Favorite == bs->Favorite) {
        ++out.counts.Deleted;
      } else {
        kept.emplace(id, *os);
      }
    } else if (ts != nullptr) {
      // We lack it: a change of theirs wins over our delete; a new one of theirs is added.
      if (bs == nullptr || !sameVersion(*ts, *bs) || ts->Favorite != bs->Favorite) {
        kept.emplace(id, *ts);
        ++out.counts.Added;
      }
    }
  };
  for (const Snippet& s : ours) decide(s.ID);
  for (const Snippet& s : theirs) {
    if (!o.contains(s.ID)) decide(s.ID);
  }

  // The order: theirs when only they reordered the records all three share, else ours.
  std::unordered_set<std::string_view> shared;
  for (const Snippet& s : base) {
    if (o.contains(s.ID) && t.contains(s.ID)) shared.insert(s.ID);
  }
  const auto baseOrder = restricted(base, shared);
  const bool theirsLead =
      restricted(ours, shared) == baseOrder && restricted(theirs, shared) != baseOrder;
  std::span<const Snippet> lead = theirsLead ? theirs : ours;
  std::span<const Snippet> follow = theirsLead ? ours : theirs;
  const Index& leadIndex = theirsLead ? t : o;

  std::list<std::string_view> order;
  std::unordered_map<std::string_view, std::list<std::string_view>::iterator> at;
  for (const Snippet& s : lead) {
    if (kept.contains(s.ID) && !at.contains(s.ID)) at.emplace(s.ID, order.insert(order.end(), s.ID));
  }
  // A record only the other side has goes right after the record before it there.
  auto place = order.begin();
  for (const Snippet& s : follow) {
    if (at.contains(s.ID)) {
      place = std::next(at[s.ID]);
      continue;
    }
    if (!kept.contains(s.ID) || leadIndex.contains(s.ID)) continue;
    at.emplace(s.ID, order.insert(place, s.ID));
  }

  out.records.reserve(kept.size() + copies.size());
  for (std::string_view id : order) {
    out.records.push_back(std::move(kept.at(id)));
    if (auto c = copies.find(id); c != copies.end()) out.records.push_back(std::move(c->second));
  }
  for (std::size_t i = 0; i < out.records.size(); ++i) {
    out.records[i].Order = static_cast<std::int64_t>(i);
  }
  out.counts.Total = static_cast<std::int64_t>(out.records.size());
  return out;
}

bool isCommonBase(std::span<const Snippet> base, std::span<const Snippet> ours,
                  std::span<const Snippet> theirs) {
  for (std::span<const Snippet> side : {ours, theirs}) {
    const Index index = indexOf(side);
    std::string newest;
    for (const Snippet& s : side) {
      newest = std::max({newest, s.CreatedAt, s.UpdatedAt, s.LastUsedAt});
    }
    for (const Snippet& r : base) {
      if (const Snippet* s = find(index, r.ID)) {
        if (s->UpdatedAt < r.UpdatedAt || s->UseCount < r.UseCount) return false;
      } else if (!side.empty() && r.CreatedAt > newest) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace orvask
