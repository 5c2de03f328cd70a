// Merging a sync engine's conflict copy into the collection, and putting the copy away after.
#include <new>

#include "store/backups.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "store/temp_files.hpp"

namespace orvask {

// Plans and carries out the merge of a second copy of the collection into the one this store
// holds. The first overload here reads and normalizes the file, then hands its list to the second,
// which searches the backups for a common base and runs the three-way merge. A plan leaves the
// store's list as it is, so a preview can stop at the counts. The two merging methods take the
// mutex, then begin the change, plan, and install the planned records, in that order.
Result<MergeOutcome> Store::planMergeLocked(const std::string& file, std::string_view skip) {
  try {
    auto theirs = readCollection(*platform_.fs, file);
    if (!theirs) return failWrap(kMergeReadFailed, std::move(theirs.error()));
    normalizeSnippets(*theirs, *platform_.clock, *platform_.random);
    return planMergeLocked(*theirs, skip);
  } catch (const std::bad_alloc&) {
    return failWrap(kMergeReadFailed, Error("out of memory"));
  }
}

Result<MergeOutcome> Store::planMergeLocked(const std::vector<Snippet>& theirs,
                                            std::string_view skip) {
  FileSystem& fs = *platform_.fs;
  try {
    std::vector<Snippet> base;
    const std::string folder = backupFolderFor(target_);
    // When the backups cannot be listed, or none fits, the base stays empty: nothing counts as
    // deleted then, and records that differ under one id become conflicts.
    if (auto names = backupNames(fs, folder)) {
      for (const std::string& name : *names) {
        // The backup this change has just taken holds our own side. As the base it would make our
        // side look unchanged, so their version would win wherever the two differ.
        if (name == skip) continue;
        auto candidate = readBackup(fs, *platform_.clock, *platform_.random, folder, name);
        if (candidate && isCommonBase(*candidate, snippets, theirs)) {
          base = std::move(*candidate);
          break;
        }
      }
    }
    auto outcome = mergeThreeWay(base, snippets, theirs,
                                 [&] { return newID(*platform_.random, *platform_.clock); });
    // Checked on the merged list, since two lists within the limit can exceed it together, and
    // each conflict adds a copy.
    if (outcome.records.size() > static_cast<std::size_t>(kMaxSnippets)) {
      return fail(tooManySnippetsMessage());
    }
    return outcome;
  } catch (const std::bad_alloc&) {
    return failWrap(kMergeReadFailed, Error("out of memory"));
  }
}

Result<MergeCounts> Store::PreviewMerge(const std::string& file) {
  std::lock_guard lock(mu);
  // The plan reads the list in memory, so that is refreshed first.
  if (auto s = refreshLocked(); !s) return std::unexpected(std::move(s.error()));
  auto plan = planMergeLocked(file, {});
  if (!plan) return std::unexpected(std::move(plan.error()));
  return plan->counts;
}

Result<MergeResult> Store::MergeCollection(std::vector<Snippet> theirs) {
  std::lock_guard lock(mu);
  // Declared after the mutex guard, so it is destroyed before it, with the mutex still held.
  FileLock held(*platform_.fs);
  MergeResult result;
  if (auto s = beginChangeLocked(held, BackupRule::Required, &result.Backup); !s) {
    return std::unexpected(std::move(s.error()));
  }
  auto plan = planMergeLocked(theirs, result.Backup);
  if (!plan) return std::unexpected(std::move(plan.error()));
  result.Counts = plan->counts;
  auto list = installLocked(std::move(plan->records));
  if (!list) return std::unexpected(std::move(list.error()));
  result.Snippets = std::move(*list);
  return result;
}

Result<MergeResult> Store::MergeFile(const std::string& file) {
  FileSystem& fs = *platform_.fs;
  // Merged, the copy is moved away: never the data file itself, by any path or link.
  if (auto mine = fs.identify(target_)) {
    if (auto other = fs.identify(file); other && *other == *mine) {
      return fail(std::string(kMergeSelf) + echoed(file));
    }
  }
  // The copy must read before anything is written: a merge refused leaves no backup behind.
  if (auto probe = readCollection(fs, file); !probe) {
    return failWrap(kMergeReadFailed, std::move(probe.error()));
  }
  std::lock_guard lock(mu);
  FileLock held(fs);
  MergeResult result;
  if (auto s = beginChangeLocked(held, BackupRule::Required, &result.Backup); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // Reads the copy again, under the locks; the probe's list was dropped, so a copy rewritten in
  // between is merged as it now stands.
  auto plan = planMergeLocked(file, result.Backup);
  if (!plan) return std::unexpected(std::move(plan.error()));
  result.Counts = plan->counts;
  auto list = installLocked(std::move(plan->records));
  if (!list) return std::unexpected(std::move(list.error()));
  result.Snippets = std::move(*list);

  // Kept, never deleted: it is the other machine's collection as it was.
  const std::string folder = backupFolderFor(target_);
  const std::string name = baseNameOf(file);
  // For x.json the names tried are x.json, x.json.1 and so on to x.json.99. The merge is already
  // installed, so failing to move the copy only leaves MovedTo empty.
  for (int n = 0; n < 100 && result.MovedTo.empty(); ++n) {
    std::string to = folder + "/" + name + (n == 0 ? "" : "." + std::to_string(n));
    // A rename replaces its target, so only a name known to be free is used; one that cannot be
    // looked up is passed over too.
    if (auto there = fs.identify(to); there || !there.error().isNotFound()) continue;
    if (fs.rename(file, to)) {
      (void)fs.syncDir(folder);
      result.MovedTo = std::move(to);
    } else {
      break;
    }
  }
  return result;
}

}  // namespace orvask
