// Opening the store, its changing operations and the safe save of the data file.
#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <unordered_map>

#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/temp_files.hpp"
#include "base/unicode.hpp"

namespace orvask {

namespace {

constexpr std::string_view kNotFound = "対象の定型文が見つかりません";

// The data file's temporary files: "snippets-<random>.tmp" beside it.
constexpr std::string_view kTempPrefix = "snippets-";
constexpr std::string_view kTempSuffix = ".tmp";

}  // namespace

std::string lockUnusableMessage(std::string_view lockPath) {
  return "ロックファイルを使用できないため、変更しませんでした（" + echoed(lockPath) + "）: ";
}

Result<std::unique_ptr<Store>> Store::NewStore(std::string path, Platform platform) {
  std::unique_ptr<Store> store(new Store(std::move(path), platform));
  if (auto s = store->load(); !s) return std::unexpected(s.error());
  return store;
}

Status Store::load() {
  std::lock_guard lock(mu);
  // A data file that is a link is read and saved where it points, so the link stays a link.
  auto resolved = platform_.fs->resolveLink(path);
  if (!resolved) {
    return failWrap("データファイルの読み込みに失敗しました: ", std::move(resolved.error()));
  }
  target_ = std::move(*resolved);
  Status read = readLocked();
  if (!read && read.error().isNotFound()) {
    // A link to nothing is a data file gone astray, not a first start: seeding would put the
    // samples where the user's collection was meant to be.
    if (target_ != path)
      return fail("データファイルのリンク先が見つかりません: " + echoed(target_));
    // Another window starting at the same moment may seed first: look again under the lock, so
    // that only one of them seeds and the other opens what it wrote.
    FileLock held(*platform_.fs);
    auto handle = lockFileLocked();
    if (!handle) return std::unexpected(std::move(handle.error()));
    held.handle = *handle;
    auto there = platform_.fs->stamp(target_);
    if (!there && there.error().isNotFound()) {
      snippets = seedSnippets(*platform_.clock);
      encoded_.clear();
      return saveLocked();
    }
    read = readLocked();
  }
  if (!read) return read;
  // Only beside a data file that is there and sound: after a save that lost the data file, a
  // temporary file may hold the only copy on disk.
  removeStaleTemps(*platform_.fs, folderOf(target_), kTempPrefix, kTempSuffix);
  return {};
}

Result<std::vector<Snippet>> readCollection(FileSystem& fs, const std::string& path) {
  try {
    auto data = fs.readFile(path);
    if (!data) {
      if (data.error().isNotFound()) return std::unexpected(std::move(data.error()));
      return failWrap(kDataReadFailed, std::move(data.error()));
    }
    auto records = parseSnippetsJSON(*data);
    if (!records) return failWrap(kDataParseFailed, std::move(records.error()));
    return records;
  } catch (const std::bad_alloc&) {
    return failWrap(kDataReadFailed, Error("out of memory"));
  }
}

Status Store::readLocked() {
  // Stamped before reading: should the file be replaced in between, the stamp is the older
  // file's and the next look reads again, rather than missing the newer one.
  auto now = platform_.fs->stamp(target_);
  auto records = readCollection(*platform_.fs, target_);
  if (!records) return std::unexpected(std::move(records.error()));
  try {
    normalizeSnippets(*records, *platform_.clock, *platform_.random);
  } catch (const std::bad_alloc&) {
    return failWrap(kDataReadFailed, Error("out of memory"));
  }
  snippets = std::move(*records);
  encoded_.clear();
  setStampLocked(now ? std::optional(*now) : std::nullopt);
  return {};
}

void Store::setStampLocked(std::optional<FileStamp> next) {
  stamp_ = std::move(next);
  PublishedStamp& p = published_;
  const std::uint64_t seq = p.sequence.load(std::memory_order_relaxed);
  p.sequence.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  p.known.store(stamp_.has_value(), std::memory_order_relaxed);
  if (stamp_) {
    p.device.store(stamp_->device, std::memory_order_relaxed);
    p.inode.store(stamp_->inode, std::memory_order_relaxed);
    p.size.store(stamp_->size, std::memory_order_relaxed);
    p.modifiedNs.store(stamp_->modifiedNs, std::memory_order_relaxed);
    p.changedNs.store(stamp_->changedNs, std::memory_order_relaxed);
  }
  p.sequence.store(seq + 2, std::memory_order_release);
}

void Store::setListBehindLocked(bool behind) {
  listBehind_ = behind;
  publishedBehind_.store(behind, std::memory_order_release);
}

Status Store::refreshLocked() {
  auto now = platform_.fs->stamp(target_);
  if (!now) {
    if (now.error().isNotFound()) {
      // Removed by someone: the collection here is what the user last saw saved, so it stays
      // and the next save puts it back. A file that appears later is read then.
      setStampLocked(std::nullopt);
      return {};
    }
    return failWrap("データファイルの読み込みに失敗しました: ", std::move(now.error()));
  }
  if (!now->regular) {
    // Something else in its place (a folder, say) holds no collection to read: as for a removed
    // file, the save puts the collection back where it can, or says why not.
    setStampLocked(std::nullopt);
    return {};
  }
  if (stamp_ && *stamp_ == *now) return {};
  Status read = readLocked();
  if (!read && read.error().isNotFound()) {
    setStampLocked(std::nullopt);  // gone between the stat and the read
    return {};
  }
  if (read) setListBehindLocked(true);
  return read;
}

Result<int> Store::lockFileLocked() {
  // Every change takes the lock first: a store whose collection has moved writes nothing more.
  if (retired_) return fail(std::string(kMovedAwayMessage));
  const std::string lockPath = target_ + ".lock";
  // On the monotonic clock: a wall clock stepped back during the wait must not stretch it.
  const auto deadline = platform_.clock->monotonicNow() + kFileLockWait;
  auto wait = std::chrono::milliseconds(1);
  for (bool madeDirs = false;;) {
    auto handle = platform_.fs->tryLockFile(lockPath);
    if (handle) return *handle;
    const int err = handle.error().sysErrno();
    if ((handle.error().isNotFound() || err == ENOTDIR) && !madeDirs &&
        !folderOf(target_).empty()) {
      // The first start in a new folder: the lock file goes where the data file will. A file
      // in a folder's place is reported as the folder that cannot be made.
      if (auto s = platform_.fs->makeDirs(folderOf(target_), 0755); !s) {
        return failWrap("保存フォルダの作成に失敗しました: ", std::move(s.error()));
      }
      madeDirs = true;
      continue;
    }
    // Any other failure (a folder or socket in the lock file's place, one that cannot be
    // opened, a file system without locks) leaves no way to keep other windows out: the change
    // is refused rather than made unlocked, where it could undo theirs.
    if (err != EWOULDBLOCK && err != EAGAIN) {
      return failWrap(lockUnusableMessage(lockPath), std::move(handle.error()));
    }
    if (platform_.clock->monotonicNow() >= deadline) return fail(std::string(kFileBusyMessage));
    // Short waits first, as most changes take a millisecond or two; longer ones after, so a
    // stuck holder costs little.
    platform_.clock->sleepFor(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(50));
  }
}

Status Store::beginChangeLocked(FileLock& held, BackupRule rule, std::string* backupName) {
  auto handle = lockFileLocked();
  if (!handle) return std::unexpected(std::move(handle.error()));
  held.handle = *handle;
  if (auto s = refreshLocked(); !s) return s;
  auto name = backupLocked(rule);
  if (!name) return std::unexpected(std::move(name.error()));
  if (backupName != nullptr) *backupName = std::move(*name);
  return {};
}

// A refusal that the holder of the file will take back by itself in a moment: a sharing or
// lock violation (EWOULDBLOCK) or a denied access (EACCES, also what a file being scanned or
// deleted gives). Anything else (no space, another volume, a folder in the way) will not pass.
static bool mayPassSoon(const Error& e) {
  return e.sysErrno() == EWOULDBLOCK || e.sysErrno() == EACCES;
}

Status Store::renameOverTargetLocked(const std::string& from) {
  const auto deadline = platform_.clock->monotonicNow() + kReplaceRetryFor;
  auto wait = std::chrono::milliseconds(10);
  for (;;) {
    auto renamed = platform_.fs->rename(from, target_);
    if (renamed || !mayPassSoon(renamed.error()) || platform_.clock->monotonicNow() >= deadline) {
      return renamed;
    }
    platform_.clock->sleepFor(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(200));
  }
}

Status Store::saveLocked() {
  // From the first write until the new stamp is known, the file on disk is this store's own.
  saving_.store(true, std::memory_order_release);
  struct Saved {
    std::atomic<bool>& flag;
    ~Saved() { flag.store(false, std::memory_order_release); }
  } saved{saving_};
  const std::string dir = folderOf(target_);
  if (!dir.empty()) {
    if (auto s = platform_.fs->makeDirs(dir, 0755); !s) {
      return failWrap("保存フォルダの作成に失敗しました: ", std::move(s.error()));
    }
  }
  // Locked until the rename is done, so that no other instance's clean-up removes it meanwhile.
  auto tmp = LockedTemp::create(*platform_.fs, dir, kTempPrefix, kTempSuffix);
  if (!tmp) return failWrap("一時ファイルの作成に失敗しました: ", std::move(tmp.error()));
  auto discardTemp = [&] {
    (void)platform_.fs->close(tmp->handle());
    (void)platform_.fs->remove(tmp->path());
  };

  // Only the records changed since the last save are encoded; the rest of the text is kept from
  // it. The data is flushed before the rename, so a crash leaves the old file or the complete
  // new one.
  Status written;
  try {
    (void)encoded_.write(1, snippets, [&](std::string_view piece) {
      written = platform_.fs->write(tmp->handle(), piece);
      return written.has_value();
    });
  } catch (const std::bad_alloc&) {
    discardTemp();
    return failWrap("JSONの変換に失敗しました: ", Error("out of memory"));
  }
  if (written) written = platform_.fs->sync(tmp->handle());
  if (!written) {
    discardTemp();
    return failWrap("データ書き込みに失敗しました: ", std::move(written.error()));
  }
  if (auto s = platform_.fs->close(tmp->handle()); !s) {
    (void)platform_.fs->remove(tmp->path());
    return failWrap("一時ファイルのクローズに失敗しました: ", std::move(s.error()));
  }

  auto renamed = renameOverTargetLocked(tmp->path());
  if (!renamed && renamed.error().sysErrno() == EWOULDBLOCK) {
    // Still held open: removing it now could only leave a deletion pending under its holder and
    // the data file gone once it lets go. It stays as it was, and the change fails.
    (void)platform_.fs->remove(tmp->path());
    return failWrap("データファイルの保存に失敗しました: ", std::move(renamed.error()));
  }
  if (!renamed) {
    // Some platforms refuse to replace the file (read-only, held open): remove it and retry.
    const Status removed = platform_.fs->remove(target_);
    if (!platform_.fs->rename(tmp->path(), target_)) {
      // With the data file gone the temporary file is the only copy on disk: keep it then.
      if (!removed && !removed.error().isNotFound()) (void)platform_.fs->remove(tmp->path());
      return failWrap("データファイルの保存に失敗しました: ", std::move(renamed.error()));
    }
  }
  // The save is complete once the rename is done; flushing the folder only makes it durable
  // sooner, so its failure is not reported.
  (void)platform_.fs->syncDir(dir);
  // Still under the file lock, so the stamp is that of the file just written.
  auto now = platform_.fs->stamp(target_);
  setStampLocked(now ? std::optional(*now) : std::nullopt);
  return {};
}

void Store::renumberLocked() {
  for (std::size_t k = 0; k < snippets.size(); ++k)
    snippets[k].Order = static_cast<std::int64_t>(k);
}

std::ptrdiff_t Store::findIndexLocked(std::string_view id) const {
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    if (snippets[i].ID == id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

Status Store::validateLocked(const SnippetInput& in, std::string& title, std::string& body) const {
  title = trimSpace(in.Title);
  body = trimSpace(in.Body);
  if (title.empty()) return fail("タイトルを入力してください");
  if (body.empty()) return fail("本文を入力してください");
  return {};
}

std::vector<Snippet> Store::List() {
  std::lock_guard lock(mu);
  // A file that cannot be read now leaves the last collection shown; a change reports why.
  (void)refreshLocked();
  setListBehindLocked(false);
  return cloneAndSortByOrder(snippets);
}

std::vector<Snippet> Store::Favorites() {
  std::lock_guard lock(mu);
  (void)refreshLocked();
  setListBehindLocked(false);
  // The list is in Order while `mu` is free.
  std::vector<Snippet> out;
  for (const Snippet& s : snippets) {
    if (s.Favorite) out.push_back(s);
  }
  return out;
}

bool Store::ChangedOnDisk() const {
  if (publishedBehind_.load(std::memory_order_acquire)) return true;
  if (saving_.load(std::memory_order_acquire)) return false;
  auto now = platform_.fs->stamp(target_);
  // A missing file, or something else in its place, holds nothing to show; the next save puts
  // the collection back.
  if (!now || !now->regular) return false;
  const PublishedStamp& p = published_;
  for (;;) {
    const std::uint64_t before = p.sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;  // being written under `mu`: a few stores, never a save
    const bool known = p.known.load(std::memory_order_relaxed);
    FileStamp seen{.device = p.device.load(std::memory_order_relaxed),
                   .inode = p.inode.load(std::memory_order_relaxed),
                   .size = p.size.load(std::memory_order_relaxed),
                   .modifiedNs = p.modifiedNs.load(std::memory_order_relaxed),
                   .changedNs = p.changedNs.load(std::memory_order_relaxed),
                   .regular = true};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (p.sequence.load(std::memory_order_relaxed) != before) continue;
    // A save that began after the stat makes its file this store's own.
    if (saving_.load(std::memory_order_acquire)) return false;
    return !known || seen != *now;
  }
}

std::optional<Snippet> Store::Find(std::string_view id) {
  std::lock_guard lock(mu);
  (void)refreshLocked();
  // The list is in Order while `mu` is free, so its first match is the one List() gives first.
  const std::ptrdiff_t i = findIndexLocked(id);
  if (i < 0) return std::nullopt;
  return snippets[static_cast<std::size_t>(i)];
}

Result<Snippet> Store::Create(const SnippetInput& in) {
  std::lock_guard lock(mu);
  std::string title, body;
  if (auto s = validateLocked(in, title, body); !s) return std::unexpected(s.error());
  FileLock held(*platform_.fs);
  if (auto s = beginChangeLocked(held); !s) return std::unexpected(s.error());
  // A data file past the limit would not open again.
  if (snippets.size() >= static_cast<std::size_t>(kMaxSnippets))
    return fail(tooManySnippetsMessage());
  const std::string now = currentTimestamp(*platform_.clock);
  std::int64_t order = 0;
  for (const Snippet& s : snippets) {
    if (s.Order >= order) order = s.Order + 1;
  }
  snippets.push_back(Snippet{.ID = newID(*platform_.random, *platform_.clock),
                             .Title = std::move(title),
                             .Body = std::move(body),
                             .Favorite = in.Favorite,
                             .UseCount = 0,
                             .LastUsedAt = {},
                             .Order = order,
                             .CreatedAt = now,
                             .UpdatedAt = now,
                             .Tags = in.Tags.value_or(std::vector<std::string>{}),
                             .Reading = in.Reading.value_or(std::string{})});
  repairTagsAndReading(snippets.back());
  encoded_.forget(snippets.back().ID);
  Snippet created = snippets.back();
  if (auto s = saveOrUndoLocked([&] {
        snippets.pop_back();
        encoded_.forget(created.ID);
      });
      !s) {
    return std::unexpected(s.error());
  }
  return created;
}

Result<std::size_t> Store::beginRecordChangeLocked(FileLock& held, std::string_view id) {
  if (auto s = beginChangeLocked(held); !s) return std::unexpected(s.error());
  const std::ptrdiff_t i = findIndexLocked(id);
  if (i < 0) return fail(std::string(kNotFound));
  // The cache holds the record's text as last written: kept, the save would write the old text.
  encoded_.forget(id);
  return static_cast<std::size_t>(i);
}

template <class Edit>
Result<Snippet> Store::changeRecordLocked(std::string_view id, Edit&& edit) {
  FileLock held(*platform_.fs);
  auto at = beginRecordChangeLocked(held, id);
  if (!at) return std::unexpected(std::move(at.error()));
  Snippet& rec = snippets[*at];
  Snippet before = rec;
  edit(rec);
  Snippet changed = rec;
  if (auto s = saveOrUndoLocked([&] {
        snippets[*at] = std::move(before);
        encoded_.forget(snippets[*at].ID);
      });
      !s) {
    return std::unexpected(s.error());
  }
  return changed;
}

Result<Snippet> Store::Update(std::string_view id, const SnippetInput& in) {
  std::lock_guard lock(mu);
  std::string title, body;
  if (auto s = validateLocked(in, title, body); !s) return std::unexpected(s.error());
  return changeRecordLocked(id, [&](Snippet& rec) {
    rec.Title = std::move(title);
    rec.Body = std::move(body);
    rec.Favorite = in.Favorite;
    if (in.Tags) rec.Tags = *in.Tags;
    if (in.Reading) rec.Reading = *in.Reading;
    repairTagsAndReading(rec);
    rec.UpdatedAt = currentTimestamp(*platform_.clock);
  });
}

template <class Retag>
Result<TagChange> Store::retagLocked(Retag&& retag, std::string_view none) {
  FileLock held(*platform_.fs);
  if (auto s = beginChangeLocked(held); !s) return std::unexpected(s.error());
  TagChange change;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    std::optional<std::vector<std::string>> next = retag(snippets[i]);
    if (!next) continue;
    repairTags(*next);
    if (*next == snippets[i].Tags) continue;
    change.edits.push_back(
        TagEdit{.id = snippets[i].ID, .before = snippets[i].Tags, .after = *next});
    at.push_back(i);
  }
  if (change.edits.empty()) return fail(std::string(none));
  // The stamp of the change is the moment the user retagged the records, as an edit's is.
  const std::string now = currentTimestamp(*platform_.clock);
  std::vector<std::string> stamps;
  stamps.reserve(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) {
    Snippet& rec = snippets[at[k]];
    stamps.push_back(rec.UpdatedAt);
    rec.Tags = change.edits[k].after;
    rec.UpdatedAt = now;
    encoded_.forget(rec.ID);
  }
  if (auto s = saveOrUndoLocked([&] {
        for (std::size_t k = 0; k < at.size(); ++k) {
          Snippet& rec = snippets[at[k]];
          rec.Tags = change.edits[k].before;
          rec.UpdatedAt = stamps[k];
          encoded_.forget(rec.ID);
        }
      });
      !s) {
    return std::unexpected(s.error());
  }
  change.list = cloneAndSortByOrder(snippets);
  return change;
}

Result<TagChange> Store::RenameTag(std::string_view from, std::string_view to) {
  const std::string_view name = trimSpace(to);
  if (name.empty() || trimSpace(from).empty()) return fail(std::string(kTagNameRequired));
  const std::string key = foldForComparison(trimSpace(from));
  std::lock_guard lock(mu);
  return retagLocked(
      [&](const Snippet& rec) -> std::optional<std::vector<std::string>> {
        auto it = std::ranges::find(rec.Tags, key,
                                    [](const std::string& t) { return foldForComparison(t); });
        if (it == rec.Tags.end()) return std::nullopt;
        std::vector<std::string> next = rec.Tags;
        next[static_cast<std::size_t>(it - rec.Tags.begin())] = std::string(name);
        return next;
      },
      kTagNotFound);
}

Result<TagChange> Store::DeleteTag(std::string_view name) {
  if (trimSpace(name).empty()) return fail(std::string(kTagNameRequired));
  const std::string key = foldForComparison(trimSpace(name));
  std::lock_guard lock(mu);
  return retagLocked(
      [&](const Snippet& rec) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> next;
        for (const std::string& t : rec.Tags) {
          if (foldForComparison(t) != key) next.push_back(t);
        }
        if (next.size() == rec.Tags.size()) return std::nullopt;
        return next;
      },
      kTagNotFound);
}

Result<std::vector<Snippet>> Store::UndoTagChange(const std::vector<TagEdit>& edits) {
  std::unordered_map<std::string_view, const TagEdit*> byId;
  for (const TagEdit& e : edits) byId.try_emplace(e.id, &e);
  std::lock_guard lock(mu);
  auto change = retagLocked(
      [&](const Snippet& rec) -> std::optional<std::vector<std::string>> {
        const auto it = byId.find(rec.ID);
        // A record retagged since keeps its later tags.
        if (it == byId.end() || rec.Tags != it->second->after) return std::nullopt;
        return it->second->before;
      },
      kNothingToUndo);
  if (!change) return std::unexpected(std::move(change.error()));
  return std::move(change->list);
}

Status Store::Delete(std::string_view id) {
  auto removed = Remove(id);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

Result<RemovedSnippet> Store::Remove(std::string_view id) {
  std::lock_guard lock(mu);
  FileLock held(*platform_.fs);
  auto found = beginRecordChangeLocked(held, id);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::size_t i = *found;
  RemovedSnippet removed;
  if (i > 0) removed.previousId = snippets[i - 1].ID;
  if (i + 1 < snippets.size()) removed.nextId = snippets[i + 1].ID;
  removed.record = std::move(snippets[i]);
  snippets.erase(snippets.begin() + static_cast<std::ptrdiff_t>(i));
  renumberLocked();
  // Erasing kept the room, and the record moves back, so the way back cannot run out of memory.
  if (auto s = saveOrUndoLocked([&] {
        encoded_.forget(removed.record.ID);
        snippets.insert(snippets.begin() + static_cast<std::ptrdiff_t>(i),
                        std::move(removed.record));
        renumberLocked();
      });
      !s) {
    return std::unexpected(s.error());
  }
  return removed;
}

Result<Snippet> Store::ToggleFavorite(std::string_view id) {
  std::lock_guard lock(mu);
  return changeRecordLocked(id, [&](Snippet& rec) {
    rec.Favorite = !rec.Favorite;
    rec.UpdatedAt = currentTimestamp(*platform_.clock);
  });
}

Result<Snippet> Store::MarkUsed(std::string_view id) {
  std::lock_guard lock(mu);
  return changeRecordLocked(id, [&](Snippet& rec) {
    // A count at the top of its range stays there rather than wrapping round.
    if (rec.UseCount < std::numeric_limits<std::int64_t>::max()) rec.UseCount += 1;
    rec.LastUsedAt = currentTimestamp(*platform_.clock);
  });
}

Result<std::vector<Snippet>> Store::Reorder(const std::vector<std::string>& ids) {
  std::lock_guard lock(mu);
  FileLock held(*platform_.fs);
  if (auto s = beginChangeLocked(held); !s) return std::unexpected(s.error());
  // The first record with an id wins, as in findIndexLocked.
  IdPositions byId(snippets.size());
  for (std::size_t i = 0; i < snippets.size(); ++i) (void)byId.add(snippets, i);
  // Marks by position rather than a set of ids: one byte a record, and no hashing. All room is
  // taken before anything changes.
  std::vector<char> placed(snippets.size(), 0);
  std::vector<Snippet> sorted(snippets.size());
  std::vector<std::size_t> from(snippets.size());
  std::int64_t counter = 0;
  for (const std::string& id : ids) {
    const std::optional<std::size_t> at = byId.find(snippets, id);
    if (!at || placed[*at]) continue;
    snippets[*at].Order = counter++;
    placed[*at] = 1;
  }
  // The rest follow in their previous relative order, which is their order in the list, as
  // snippets[i].Order == i before the change.
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    if (!placed[i]) snippets[i].Order = counter++;
  }
  // The orders are now 0..n-1, each once: every record goes straight to its place.
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const auto to = static_cast<std::size_t>(snippets[i].Order);
    sorted[to] = std::move(snippets[i]);
    from[to] = i;
  }
  // Swapped rather than moved, so the old list's room is there for the way back.
  snippets.swap(sorted);
  encoded_.moved(from);
  if (auto s = saveOrUndoLocked([&] {
        // Every record goes back to the place it came from; `sorted` still has the room.
        sorted.swap(snippets);
        for (std::size_t to = 0; to < from.size(); ++to) snippets[from[to]] = std::move(sorted[to]);
        renumberLocked();
        encoded_.clear();
      });
      !s) {
    return std::unexpected(s.error());
  }
  return cloneAndSortByOrder(snippets);
}

}  // namespace orvask
