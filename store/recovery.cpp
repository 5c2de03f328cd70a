// The store's safety net: the backups taken before changes, restoring one, starting anew beside a
// data file that does not read, and putting a deleted record back.
#include "store/recovery.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>

#include "store/backups.hpp"
#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/temp_files.hpp"
#include "base/unicode.hpp"

namespace orvask {

namespace {

constexpr std::string_view kBackupFailed =
    "バックアップを作成できませんでした（変更はそのまま保存しました）: ";

// The byte offset a reader's description names ("... at byte N: ..."), or -1.
std::int64_t offsetIn(const std::string& message) {
  constexpr std::string_view kAt = "at byte ";
  const std::size_t at = message.find(kAt);
  if (at == std::string::npos) return -1;
  std::int64_t v = 0;
  std::size_t i = at + kAt.size();
  if (i >= message.size() || message[i] < '0' || message[i] > '9') return -1;
  for (; i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i) {
    if (v > (INT64_MAX - 9) / 10) return -1;
    v = v * 10 + (message[i] - '0');
  }
  return v;
}

// Whether two versions of a record differ only in their place.
bool sameButPlace(const Snippet& a, const Snippet& b) {
  if (a.ID != b.ID) return false;
  Snippet x = a;
  x.Order = b.Order;
  return x == b;
}

using ById = std::unordered_map<std::string_view, const Snippet*>;

ById indexById(const std::vector<Snippet>& list) {
  ById out;
  out.reserve(list.size());
  for (const Snippet& s : list) out.try_emplace(s.ID, &s);  // the first with an id wins
  return out;
}

// The ids of `list` that `other` also has, in the order of `list`.
std::vector<std::string_view> sharedIds(const std::vector<Snippet>& list, const ById& other) {
  std::vector<std::string_view> out;
  for (const Snippet& s : list) {
    if (other.contains(s.ID)) out.push_back(s.ID);
  }
  return out;
}

}  // namespace

std::vector<Snippet> withoutImport(const std::vector<Snippet>& before,
                                   const std::vector<Snippet>& after,
                                   const std::vector<Snippet>& now) {
  const ById beforeIds = indexById(before);
  const ById afterIds = indexById(after);
  const ById nowIds = indexById(now);

  // The records of `now` that stay, each in the version it keeps: its own when it was made or
  // changed since the import, the one before the import when nobody touched it since. A record
  // the import brought in and nobody touched since goes.
  std::vector<const Snippet*> kept;
  kept.reserve(now.size());
  for (const Snippet& c : now) {
    const auto a = afterIds.find(c.ID);
    if (a == afterIds.end() || !sameButPlace(*a->second, c)) {
      kept.push_back(&c);
    } else if (const auto b = beforeIds.find(c.ID); b != beforeIds.end()) {
      kept.push_back(b->second);
    }
  }
  // What the import took away comes back, unless it is there again. A record deleted after the
  // import stays deleted.
  const auto returns = [&](const Snippet& b) {
    return !afterIds.contains(b.ID) && !nowIds.contains(b.ID);
  };

  std::vector<Snippet> out;
  out.reserve(kept.size() + before.size());
  if (sharedIds(after, nowIds) == sharedIds(now, afterIds)) {
    // Nobody reordered since the import: the order before it comes back, and what was made
    // since follows, in its order.
    ById keptIds;
    keptIds.reserve(kept.size());
    for (const Snippet* k : kept) keptIds.try_emplace(k->ID, k);
    for (const Snippet& b : before) {
      if (const auto k = keptIds.find(b.ID); k != keptIds.end()) {
        out.push_back(*k->second);
      } else if (returns(b)) {
        out.push_back(b);
      }
    }
    for (const Snippet* k : kept) {
      if (!beforeIds.contains(k->ID)) out.push_back(*k);
    }
    return out;
  }
  // Someone reordered since, and that order stays: what comes back goes right after the record
  // it followed before the import, or first when none of those is left.
  ById keptIds;
  keptIds.reserve(kept.size());
  for (const Snippet* k : kept) keptIds.try_emplace(k->ID, k);
  std::unordered_map<std::string_view, std::vector<const Snippet*>> following;
  std::string_view anchor;  // "" stands for the start
  for (const Snippet& b : before) {
    if (keptIds.contains(b.ID)) {
      anchor = b.ID;
    } else if (returns(b)) {
      following[anchor].push_back(&b);
    }
  }
  const auto emitFollowing = [&](std::string_view id) {
    if (const auto f = following.find(id); f != following.end()) {
      for (const Snippet* b : f->second) out.push_back(*b);
    }
  };
  emitFollowing({});
  for (const Snippet* k : kept) {
    out.push_back(*k);
    emitFollowing(k->ID);
  }
  return out;
}

std::optional<BrokenDataFile> inspectDataFile(FileSystem& fs, const std::string& path) {
  BrokenDataFile broken;
  auto resolved = fs.resolveLink(path);
  if (!resolved) {
    broken.target = path;
    broken.message =
        Error::wrap("データファイルの読み込みに失敗しました: ", resolved.error()).message();
    return broken;
  }
  broken.target = std::move(*resolved);
  // Only something that stands where the data file goes can be kept aside and replaced; a folder
  // that cannot be reached or made is another failure, reported as such by the operations.
  if (!fs.stamp(broken.target)) return std::nullopt;
  try {
    auto data = fs.readFile(broken.target);
    if (!data) {
      if (data.error().isNotFound()) return std::nullopt;
      broken.message =
          Error::wrap("データファイルの読み込みに失敗しました: ", data.error()).message();
      return broken;
    }
    auto records = parseSnippetsJSON(*data);
    if (records) {
      // A blank file reads as an empty collection, but is what a crash or a sync conflict leaves
      // of a file that held records: it is reported, and the caller decides whether it matters.
      if (!trimSpace(*data).empty()) return std::nullopt;
      broken.blank = true;
      broken.message = "データファイルが空です";
      return broken;
    }
    broken.message = Error::wrap("JSONの解析に失敗しました: ", records.error()).message();
    broken.offset = offsetIn(records.error().message());
  } catch (const std::bad_alloc&) {
    broken.message = "データファイルの読み込みに失敗しました: out of memory";
  }
  return broken;
}

std::string backupRequiredMessage(std::string_view folder) {
  return "バックアップを作成できないため、置き換えを中止しました（バックアップフォルダ: " +
         echoed(folder) + "）: ";
}

std::string Store::BackupFolder() const { return backupFolderFor(target_); }

std::optional<std::string> Store::TakeBackupWarning(bool changeMade) {
  std::lock_guard lock(mu);
  if (!changeMade) backupFailing_ = false;
  return std::exchange(backupWarning_, std::nullopt);
}

Result<std::string> Store::backupLocked(BackupRule rule) {
  const std::string folder = backupFolderFor(target_);
  const std::string today = localDay(*platform_.clock, platform_.clock->now());
  if (rule == BackupRule::Daily) {
    if (backupDay_ == today) return {};
    // Another window, or an earlier run, may have taken today's already.
    auto names = backupNames(*platform_.fs, folder);
    if (names && !names->empty() &&
        localDay(*platform_.clock, backupTime(names->front())) == today) {
      backupDay_ = today;
      return {};
    }
  }
  // A backup that cannot be written must not cost the user the change they asked for: the data
  // file is still saved safely, and the warning says the safety net has a hole.
  auto written = writeBackup(*platform_.fs, *platform_.clock, folder, snippets);
  if (!written && rule == BackupRule::Required) {
    return failWrap(backupRequiredMessage(folder), std::move(written.error()));
  }
  if (!written) {
    if (!backupFailing_) backupWarning_ = Error::wrap(kBackupFailed, written.error()).message();
    backupFailing_ = true;
    return {};
  }
  backupFailing_ = false;
  backupDay_ = today;
  return std::move(*written);
}

Status Store::keepBrokenLocked(std::string* keptAs) {
  const std::string base =
      target_ + ".broken-" + formatTime(platform_.clock->now(), TimeForm::Seconds);
  std::string kept = base;
  for (int n = 2;; ++n) {
    auto there = platform_.fs->identify(kept);
    if (!there && there.error().isNotFound()) break;
    if (!there || n > 1000) {
      return failWrap("読み込めないデータファイルを退避できませんでした: ",
                      there ? Error("no free name beside " + base) : std::move(there.error()));
    }
    kept = base + "-" + std::to_string(n);
  }
  if (auto s = platform_.fs->rename(target_, kept); !s) {
    return failWrap("読み込めないデータファイルを退避できませんでした: ", std::move(s.error()));
  }
  (void)platform_.fs->syncDir(folderOf(target_));
  stamp_.reset();
  if (keptAs != nullptr) *keptAs = std::move(kept);
  return {};
}

Result<std::vector<Snippet>> Store::replaceLocked(std::vector<Snippet> records, bool readable) {
  std::string kept;
  if (readable) {
    if (auto b = backupLocked(BackupRule::Required); !b)
      return std::unexpected(std::move(b.error()));
  } else if (auto s = keepBrokenLocked(&kept); !s) {
    return std::unexpected(std::move(s.error()));
  }
  auto installed = installLocked(std::move(records));
  if (!installed && !kept.empty()) {
    // Nothing was replaced, so the file that does not read goes back to its place: left aside,
    // the next start would take the missing file for a first one and seed the samples.
    if (platform_.fs->rename(kept, target_)) (void)platform_.fs->syncDir(folderOf(target_));
  }
  return installed;
}

Result<std::vector<Snippet>> Store::installLocked(std::vector<Snippet> records) {
  for (std::size_t i = 0; i < records.size(); ++i) records[i].Order = static_cast<std::int64_t>(i);
  snippets.swap(records);  // `records` holds the previous collection now
  encoded_.clear();
  if (auto s = saveOrUndoLocked([&] {
        snippets.swap(records);
        encoded_.clear();
      });
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  return cloneAndSortByOrder(snippets);
}

Result<std::vector<Snippet>> Store::RestoreBackup(std::string_view name) {
  auto records =
      readBackup(*platform_.fs, *platform_.clock, *platform_.random, BackupFolder(), name);
  if (!records) return std::unexpected(std::move(records.error()));
  std::lock_guard lock(mu);
  FileLock held(*platform_.fs);
  auto handle = lockFileLocked();
  if (!handle) return std::unexpected(std::move(handle.error()));
  held.handle = *handle;
  // A data file gone missing reads as sound here: the collection in memory is what is backed up.
  const bool readable = refreshLocked().has_value();
  return replaceLocked(std::move(*records), readable);
}

Result<std::vector<Snippet>> Store::StartEmpty() {
  std::lock_guard lock(mu);
  FileLock held(*platform_.fs);
  auto handle = lockFileLocked();
  if (!handle) return std::unexpected(std::move(handle.error()));
  held.handle = *handle;
  if (refreshLocked()) {
    // An empty collection is written out as one, so that a file left blank by accident (which
    // reads as empty) is no longer taken for one that lost its records.
    if (snippets.empty()) {
      if (auto s = saveLocked(); !s) return std::unexpected(s.error());
    }
    return cloneAndSortByOrder(snippets);
  }
  return replaceLocked({}, false);
}

Result<std::unique_ptr<Store>> Store::OpenReplacing(std::string path,
                                                    std::optional<std::vector<Snippet>> records,
                                                    Platform platform) {
  std::unique_ptr<Store> store(new Store(std::move(path), platform));
  Store& s = *store;
  std::lock_guard lock(s.mu);
  auto resolved = platform.fs->resolveLink(s.path);
  if (!resolved) {
    return failWrap("データファイルの読み込みに失敗しました: ", std::move(resolved.error()));
  }
  s.target_ = std::move(*resolved);
  FileLock held(*platform.fs);
  auto handle = s.lockFileLocked();
  if (!handle) return std::unexpected(std::move(handle.error()));
  held.handle = *handle;
  const Status read = s.readLocked();
  const bool missing = !read && read.error().isNotFound();
  if (!records) {
    // Someone mended the file meanwhile: open it as it is.
    if (read) return store;
    records.emplace();
  }
  if (missing) {
    // Nothing to keep: the collection simply starts from `records`.
    s.snippets = std::move(*records);
    s.encoded_.clear();
    for (std::size_t i = 0; i < s.snippets.size(); ++i)
      s.snippets[i].Order = static_cast<std::int64_t>(i);
    if (auto saved = s.saveLocked(); !saved) return std::unexpected(std::move(saved.error()));
    return store;
  }
  if (auto r = s.replaceLocked(std::move(*records), read.has_value()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return store;
}

Result<std::vector<Snippet>> Store::PutBack(const RemovedSnippet& removed) {
  std::lock_guard lock(mu);
  FileLock held(*platform_.fs);
  if (auto s = beginChangeLocked(held); !s) return std::unexpected(s.error());
  const Snippet& rec = removed.record;
  if (findIndexLocked(rec.ID) >= 0) {
    return fail("元に戻せませんでした: 同じIDの定型文がすでにあります");
  }
  if (snippets.size() >= static_cast<std::size_t>(kMaxSnippets)) {
    return fail(tooManySnippetsMessage());
  }
  // Another window may have reordered the list meanwhile: the neighbours say where the record
  // stood better than its old index does.
  std::size_t at = 0;
  const std::ptrdiff_t previous =
      removed.previousId.empty() ? -1 : findIndexLocked(removed.previousId);
  const std::ptrdiff_t next = removed.nextId.empty() ? -1 : findIndexLocked(removed.nextId);
  if (previous >= 0) {
    at = static_cast<std::size_t>(previous) + 1;
  } else if (next >= 0) {
    at = static_cast<std::size_t>(next);
  } else {
    at = static_cast<std::size_t>(
        std::clamp<std::int64_t>(rec.Order, 0, static_cast<std::int64_t>(snippets.size())));
  }
  snippets.insert(snippets.begin() + static_cast<std::ptrdiff_t>(at), rec);
  encoded_.forget(rec.ID);
  renumberLocked();
  if (auto s = saveOrUndoLocked([&] {
        snippets.erase(snippets.begin() + static_cast<std::ptrdiff_t>(at));
        encoded_.forget(rec.ID);
        renumberLocked();
      });
      !s) {
    return std::unexpected(s.error());
  }
  return cloneAndSortByOrder(snippets);
}

Result<std::vector<Snippet>> Store::UndoImport(std::string_view backup,
                                               const std::vector<Snippet>& after) {
  auto before =
      readBackup(*platform_.fs, *platform_.clock, *platform_.random, BackupFolder(), backup);
  if (!before) return std::unexpected(std::move(before.error()));
  std::lock_guard lock(mu);
  FileLock held(*platform_.fs);
  // The collection as it stands is backed up first, as before a restore, so the undo can be
  // undone; it goes on when that fails, as it takes back only what the import brought.
  if (auto s = beginChangeLocked(held, BackupRule::Always); !s) return std::unexpected(s.error());
  std::vector<Snippet> merged;
  try {
    merged = withoutImport(*before, after, snippets);
  } catch (const std::bad_alloc&) {
    return failWrap("元に戻せませんでした: ", Error("out of memory"));
  }
  if (merged.size() > static_cast<std::size_t>(kMaxSnippets)) return fail(tooManySnippetsMessage());
  return installLocked(std::move(merged));
}

}  // namespace orvask
