// The three-way merge of two versions of the collection by record id, over the version both
// grew from: what joins a sync engine's conflict copy back into the data file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/snippet.hpp"

namespace orvask {

// What marks the title of their version of a record both sides changed.
inline constexpr std::string_view kConflictMark = "（競合）";

// What a merge did, counted from our side's point of view.
struct MergeCounts {
  std::int64_t Added = 0;      // records only they have, kept
  std::int64_t Updated = 0;    // records only they changed, taken from them
  std::int64_t Deleted = 0;    // records they deleted and we left alone, deleted
  std::int64_t Conflicts = 0;  // records both changed: theirs added as a marked copy
  std::int64_t Total = 0;      // records after the merge
  bool operator==(const MergeCounts&) const = default;
};

struct MergeOutcome {
  std::vector<Snippet> records;  // in their merged order, Order renumbered
  MergeCounts counts;
};

// Merges `theirs` into `ours` over `base`, each a list in its manual order with unique ids:
// - a record changed on one side only takes that side's version; a change wins over a delete;
// - a record deleted on one side and unchanged on the other is deleted;
// - a record both sides changed, each its own way, keeps ours and adds theirs as a copy with a
//   new id from `newId` and its title marked kConflictMark;
// - the favourite mark follows the same rule; the use count is the base's plus both sides'
//   increments since it (the larger of the two for a record the base lacks, as both may have
//   it from one origin), the last use the later one;
// - the order is ours, or theirs when only they reordered; a record only they have follows the
//   record it follows on their side.
// A record's version is all its members but the order, the use, the favourite mark and the
// change stamp (the later one is kept when the versions agree), so a member this build does not
// know is compared and carried whole.
MergeOutcome mergeThreeWay(std::span<const Snippet> base, std::span<const Snippet> ours,
                           std::span<const Snippet> theirs,
                           const std::function<std::string()>& newId);

// Whether `base` can be the version both sides grew from: no side holds an older version of a
// record of it (an earlier change stamp, a smaller use count), and every record of it that a
// side lacks was there before that side's last change (deleted there, not added later
// elsewhere).
bool isCommonBase(std::span<const Snippet> base, std::span<const Snippet> ours,
                  std::span<const Snippet> theirs);

}  // namespace orvask
