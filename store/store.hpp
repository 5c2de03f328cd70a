// The Store: the one owner of the collection. It loads the data file (or seeds it), applies every
// change in memory, rewrites the whole file after each change (taking the change back when that
// fails) and hands out copies only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/merge.hpp"
#include "store/platform.hpp"
#include "store/snippet.hpp"
#include "store/snippet_json.hpp"

namespace orvask {

// How long a change waits for another process's change of the same data file before it gives up.
inline constexpr std::chrono::seconds kFileLockWait{5};
// How long a save keeps trying to replace the data file while the system refuses it as in use
// or denied (Windows: an indexer, an antivirus or a sync client holding the file just written
// for a moment). Within kFileLockWait, so another window waiting for the change is not turned
// away meanwhile.
inline constexpr std::chrono::milliseconds kReplaceRetryFor{2000};
// The error of a change that waited that long.
inline constexpr std::string_view kFileBusyMessage =
    "データファイルが他のウィンドウで使用中です。しばらくしてからもう一度お試しください";

// The text before the cause of a change refused because the data file's lock file `lockPath`
// cannot be locked for a reason other than another holder.
std::string lockUnusableMessage(std::string_view lockPath);

// The text before the cause of a replace import or a restore refused because the backup that
// would undo it cannot be written to the backups folder `folder`.
std::string backupRequiredMessage(std::string_view folder);

// A record that Remove took out, with the ids of the records on either side of it then ("" at an
// end), so that PutBack can return it beside them even after the list was reordered.
struct RemovedSnippet {
  Snippet record;
  std::string previousId;
  std::string nextId;
  bool operator==(const RemovedSnippet&) const = default;
};

// The texts before a data file's failed read and failed parse.
inline constexpr std::string_view kDataReadFailed = "データファイルの読み込みに失敗しました: ";
inline constexpr std::string_view kDataParseFailed = "JSONの解析に失敗しました: ";

// Reads the data file `path` as the store opens it, before the repair of normalizeSnippets: a
// missing file gives its isNotFound() error unwrapped; a failed read, or a file too large for
// memory, kDataReadFailed and the cause; a document that does not parse, kDataParseFailed and
// the cause. The file's bytes are dropped before it returns.
[[nodiscard]] Result<std::vector<Snippet>> readCollection(FileSystem& fs, const std::string& path);

// What a rename or removal of a tag did to each record it changed: its tags before and after,
// so that the change can be undone on exactly those records.
struct TagEdit {
  std::string id;
  std::vector<std::string> before;
  std::vector<std::string> after;
  bool operator==(const TagEdit&) const = default;
};
struct TagChange {
  std::vector<Snippet> list;  // the collection after the change, as List() gives it
  std::vector<TagEdit> edits;
};

// The errors of the tag changes.
inline constexpr std::string_view kTagNameRequired = "タグ名を入力してください";
inline constexpr std::string_view kTagNotFound = "対象のタグが見つかりません";
inline constexpr std::string_view kNothingToUndo = "元に戻せるタグの変更が見つかりません";

// What merging a conflict copy did.
struct MergeResult {
  MergeCounts Counts;
  std::vector<Snippet> Snippets;  // the collection after it
  std::string Backup;             // the backup taken before it, which undoes it
  std::string MovedTo;            // where the copy went; "" when it could not be moved
};

// The error of a conflict copy that cannot be merged, before its cause.
inline constexpr std::string_view kMergeReadFailed = "競合ファイルを読み込めません: ";
// The error of a change asked of a store whose collection has moved to another folder.
inline constexpr std::string_view kMovedAwayMessage =
    "保存先が変更されました。もう一度お試しください";
// The error of a merge asked of the data file itself, before its path.
inline constexpr std::string_view kMergeSelf = "データファイル自身は統合できません: ";

class Store {
 public:
  // Opens the store on `path`: loads the data file, or seeds and saves the samples when there is
  // none. Fails with the load's error; no half-open store is returned.
  [[nodiscard]] static Result<std::unique_ptr<Store>> NewStore(std::string path,
                                                               Platform platform = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The data file's path as configured, a link included: what the user is shown.
  const std::string& Path() const { return path; }

  std::vector<Snippet> List();
  // The favourites of List(), in its order, read as List() reads them (a change made elsewhere
  // is read in first and counts as shown): what the tray's menu needs, without copying the
  // whole collection.
  std::vector<Snippet> Favorites();
  // Whether the collection as the last List() gave it is behind the data file because someone
  // else changed the file: the file on disk is not the one this store last read or wrote, or a
  // change or lookup since that List() read in another writer's file first. One stat, no read
  // and no wait for `mu`, so a watcher asks it on its own thread however long a save takes;
  // while this store is saving its own file it is false (a change read in before that save is
  // still reported, by the note that the list is behind).
  bool ChangedOnDisk() const;
  // The file the data lives in, links followed: where a watcher looks for changes.
  const std::string& Target() const { return target_; }
  // A copy of the first record in List() whose ID equals `id` byte for byte, or none; for a caller
  // that needs one record, without copying the collection.
  std::optional<Snippet> Find(std::string_view id);
  [[nodiscard]] Result<Snippet> Create(const SnippetInput& in);
  [[nodiscard]] Result<Snippet> Update(std::string_view id, const SnippetInput& in);
  [[nodiscard]] Status Delete(std::string_view id);
  [[nodiscard]] Result<Snippet> ToggleFavorite(std::string_view id);
  [[nodiscard]] Result<Snippet> MarkUsed(std::string_view id);
  // Puts the named records first, in the given order, then the rest in their previous order.
  [[nodiscard]] Result<std::vector<Snippet>> Reorder(const std::vector<std::string>& ids);

  // Renames the tag `from` (compared by foldForComparison) to `to` on every record that has it,
  // in its place among the record's tags; a record that has `to` already keeps one of them. One
  // change, one save. Fails with kTagNameRequired for a blank name and kTagNotFound when no
  // record has `from`.
  [[nodiscard]] Result<TagChange> RenameTag(std::string_view from, std::string_view to);
  // Takes the tag `name` off every record that has it. One change, one save.
  [[nodiscard]] Result<TagChange> DeleteTag(std::string_view name);
  // Undoes `change` on the records it changed whose tags are still what it left, keeping every
  // other change made since. Fails with kNothingToUndo when no such record is left.
  [[nodiscard]] Result<std::vector<Snippet>> UndoTagChange(const std::vector<TagEdit>& edits);

  // Writes the collection, sorted by Order, to `file` as an export document; gives the count.
  [[nodiscard]] Result<std::int64_t> ExportToFile(const std::string& file);
  // Reads `file` and merges it into the collection, or replaces the collection when `mode` is
  // exactly "replace".
  [[nodiscard]] Result<ImportResult> ImportFromFile(const std::string& file, std::string_view mode);

  // Deletes as Delete does and gives the record removed, its Order the place it held, with its
  // neighbours then, so that PutBack can return it there.
  [[nodiscard]] Result<RemovedSnippet> Remove(std::string_view id);
  // Puts a removed record back as it was: right after the record that preceded it, or else right
  // before the one that followed it, or else at the place its Order names (last, when the
  // collection has shrunk since). Fails when a record with its id is there again.
  [[nodiscard]] Result<std::vector<Snippet>> PutBack(const RemovedSnippet& removed);
  // Undoes the import whose backup is `backup` and whose collection right after it was `after`,
  // keeping every change made since: a record created, changed or deleted after the import stays
  // as it is now; the rest goes back to the backup's version (a record the import brought in and
  // nobody touched since goes, one it replaced comes back). Backs the present collection up
  // first, as a restore does. Gives the list.
  [[nodiscard]] Result<std::vector<Snippet>> UndoImport(std::string_view backup,
                                                        const std::vector<Snippet>& after);

  // What merging the conflict copy `file` into the collection would do, changing nothing.
  [[nodiscard]] Result<MergeCounts> PreviewMerge(const std::string& file);
  // Merges the conflict copy `file` into the collection (see mergeThreeWay), its base the newest
  // backup that both grew from (isCommonBase), else the empty collection: one change with one
  // save, after a backup that must be written (the undo through UndoImport). Then the copy
  // moves into the backups folder, under its name (a number added when taken); a failed move
  // leaves it where it was and the merge stands.
  [[nodiscard]] Result<MergeResult> MergeFile(const std::string& file);

  // Merges `theirs` (another collection, such as the one of a data file being moved here) into
  // this one as MergeFile does, without a file to put away.
  [[nodiscard]] Result<MergeResult> MergeCollection(std::vector<Snippet> theirs);

  // The first half of moving the collection to the data file `newPath` in another folder,
  // which must not exist yet: under this data file's lock, writes the collection there the
  // durable way and reads it back to check it, then copies the backups into the backups folder
  // beside it. On any failure what it wrote is removed again and this data file is untouched.
  [[nodiscard]] Status CopyTo(const std::string& newPath);
  // The second half, once the location names the new place: keeps this data file beside its
  // old place as "<data file>.moved-YYYYMMDD-HHMMSS" (UTC; never deleted) and refuses every
  // later change of this store with kMovedAwayMessage, so nothing is written to the old place
  // again. Gives the name it was kept under, or "" when it could not be renamed (it then stays
  // as it is, and is still refused to this store).
  std::string Retire();

  // The backups folder beside the data file.
  std::string BackupFolder() const;
  // Makes the collection that of backup `name`. A data file that reads is backed up first; one
  // that does not is kept under a new name beside it (see keepBrokenLocked). Gives the list.
  [[nodiscard]] Result<std::vector<Snippet>> RestoreBackup(std::string_view name);
  // When the data file does not read, keeps it under a new name and starts an empty collection;
  // when it reads (another window mended it meanwhile), changes nothing. Gives the list.
  [[nodiscard]] Result<std::vector<Snippet>> StartEmpty();
  // Opens a store on `path` whose data file may not read: under the data file's lock, a file that
  // reads is backed up and one that does not is kept under a new name, then the collection
  // becomes `records` (none: an empty one, or the file as it is when it reads) and is saved.
  [[nodiscard]] static Result<std::unique_ptr<Store>> OpenReplacing(
      std::string path, std::optional<std::vector<Snippet>> records, Platform platform = {});
  // The warning of a backup that failed since the last call, once per run of failures: the
  // change it preceded was made all the same. With `changeMade` false (the change failed and
  // says so itself) it is dropped, and the next failed backup is reported afresh.
  std::optional<std::string> TakeBackupWarning(bool changeMade = true);

 private:
  Store(std::string p, Platform pl) : path(std::move(p)), platform_(pl) {}

  [[nodiscard]] Status load();
  // Reads the data file into `snippets` with the reading and repair rules of opening, noting its
  // stamp. On failure the collection is left as it was. Requires `mu` held.
  [[nodiscard]] Status readLocked();
  // Reads the data file again when someone else has changed it since this store last read or
  // wrote it (one stat otherwise). A data file gone missing leaves the collection as it is: it
  // holds changes the user was told were saved, and the next save writes them back. Requires
  // `mu` held.
  [[nodiscard]] Status refreshLocked();
  // Takes the lock that makes one writer at a time of all processes on the data file, waiting a
  // bounded time for another holder; gives the lock handle. A lock file that cannot be locked
  // for any other reason fails with lockUnusableMessage. Requires `mu` held.
  [[nodiscard]] Result<int> lockFileLocked();
  // The file lock while a change runs, released when it ends.
  class FileLock {
   public:
    explicit FileLock(FileSystem& fs) : fs_(fs) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
      if (handle >= 0) fs_.unlock(handle);
    }
    int handle = -1;

   private:
    FileSystem& fs_;
  };
  // When a change backs up the collection first: before the first change of each day; always,
  // going on when the backup fails; or always, refusing the change when it fails (a replace
  // import or a restore, whose backup is their undo).
  enum class BackupRule { Daily, Always, Required };
  // What every change does first: takes the file lock into `held`, then refreshes the
  // collection, then takes the backup `rule` asks for, whose name it gives in `backupName`. On
  // failure nothing has changed. Requires `mu` held.
  [[nodiscard]] Status beginChangeLocked(FileLock& held, BackupRule rule = BackupRule::Daily,
                                         std::string* backupName = nullptr);
  // Writes a backup of `snippets` as `rule` asks. A failure is noted for TakeBackupWarning and
  // does not stop the change, except under Required, where it is the error (naming the backups
  // folder) and no warning. Requires `mu` held, and the file lock. Gives the new backup's name,
  // or "" when none was written.
  [[nodiscard]] Result<std::string> backupLocked(BackupRule rule);
  // Renames the data file that does not read to "<data file>.broken-YYYYMMDD-HHMMSS" (UTC; a
  // number follows when taken), so it is never overwritten or lost; the name it got goes to
  // `keptAs` when given. Requires `mu` held, and the file lock.
  [[nodiscard]] Status keepBrokenLocked(std::string* keptAs = nullptr);
  // The shared end of a restore: backs up a readable data file or keeps a broken one, then makes
  // `records` the collection and saves. Requires `mu` held, and the file lock; `readable` says
  // whether the data file read.
  [[nodiscard]] Result<std::vector<Snippet>> replaceLocked(std::vector<Snippet> records,
                                                           bool readable);
  // Makes `records` the collection in their order and saves; a failed save brings the previous
  // collection back. Requires `mu` held, and the file lock.
  [[nodiscard]] Result<std::vector<Snippet>> installLocked(std::vector<Snippet> records);
  // Rewrites the data file from `snippets` through a temporary file and a rename, and notes the
  // new file's stamp. Requires `mu` held, and the file lock.
  [[nodiscard]] Status saveLocked();
  // Renames `from` over the data file, trying again for kReplaceRetryFor while it is held.
  [[nodiscard]] Status renameOverTargetLocked(const std::string& from);
  // Saves, and when the save fails runs `undo`, which must bring `snippets` back to what the
  // data file holds (the collection before the change: the file lock has kept other writers
  // out since the change began). A change is in effect only once it is saved; one left in
  // memory would be written by the next save of anything, or dropped by the next reload. Gives
  // the save's error unchanged. Requires `mu` held, and the file lock.
  template <class Undo>
  [[nodiscard]] Status saveOrUndoLocked(Undo&& undo);
  // The one shape of a change to one record: takes the file lock, begins the change, finds the
  // record with `id` and forgets its cached text, lets `edit` change it and saves; a failed save
  // puts the record back as it was. Gives the changed record. Requires `mu` held.
  template <class Edit>
  [[nodiscard]] Result<Snippet> changeRecordLocked(std::string_view id, Edit&& edit);
  // The first half of every change to one record: takes the file lock into `held`, begins the
  // change, finds the record with `id` and forgets its cached text. Gives its position. Requires
  // `mu` held.
  [[nodiscard]] Result<std::size_t> beginRecordChangeLocked(FileLock& held, std::string_view id);
  // The shape of a change to the tags of many records: begins the change, lets `retag` give
  // each record's new tags (none: unchanged), and saves once; a failed save puts every record's
  // tags back. Gives what changed; no record changed fails with `none`. Requires `mu` held.
  template <class Retag>
  [[nodiscard]] Result<TagChange> retagLocked(Retag&& retag, std::string_view none);

  // Reads the conflict copy `file` and merges it into `snippets` without changing them; the
  // backup `skip` (just taken of the collection itself) is no candidate base. Requires `mu`.
  [[nodiscard]] Result<MergeOutcome> planMergeLocked(const std::string& file,
                                                     std::string_view skip);
  [[nodiscard]] Result<MergeOutcome> planMergeLocked(const std::vector<Snippet>& theirs,
                                                     std::string_view skip);
  // Sets each record's Order to its position. Requires `mu` held.
  void renumberLocked();
  // Position of the first record whose ID equals `id` byte for byte, or -1. Requires `mu` held.
  std::ptrdiff_t findIndexLocked(std::string_view id) const;
  [[nodiscard]] Status validateLocked(const SnippetInput& in, std::string& title,
                                      std::string& body) const;
  // The two import modes over parsed records, which they consume; they count into `result`.
  // The replace gives the collection it replaced. Require `mu` held.
  std::vector<Snippet> importReplaceLocked(std::vector<Snippet>& records, const std::string& now,
                                           ImportResult& result);
  void importMergeLocked(std::vector<Snippet>& records, const std::string& now,
                         ImportResult& result);

  // Guards `snippets`, `encoded_` and every read or write of the data file.
  std::mutex mu;
  const std::string path;
  // The file the data lives in: `path` with links at its end followed. Set by load before the
  // store is handed out and never changed after, so it is read without `mu`.
  std::string target_;
  // The collection in manual order: snippets[i].Order == i whenever `mu` is free.
  std::vector<Snippet> snippets;
  // The records' text as the last save wrote it; every change of a record forgets its text.
  RecordTextCache encoded_;
  // The stamp of the data file as this store last read or wrote it; none when the file was
  // missing then, or its stamp could not be taken (which makes the next look read it again).
  std::optional<FileStamp> stamp_;
  // Set by Retire: every change is refused from then on. Guarded by `mu`.
  bool retired_ = false;
  // Set when a refresh read in a file that someone else wrote, cleared by List(): the last list
  // handed out no longer shows the collection.
  bool listBehind_ = false;
  // Sets `stamp_` and its published copy. Requires `mu` held.
  void setStampLocked(std::optional<FileStamp> next);
  void setListBehindLocked(bool behind);

  // What ChangedOnDisk reads without `mu`: copies of `stamp_` and `listBehind_`, and whether a save
  // is under way. Written under `mu` only; the stamp's fields under a sequence count, odd while
  // they are being written.
  struct PublishedStamp {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<bool> known{false};
    std::atomic<std::uint64_t> device{0}, inode{0}, size{0};
    std::atomic<std::int64_t> modifiedNs{0}, changedNs{0};
  };
  PublishedStamp published_;
  std::atomic<bool> publishedBehind_{false};
  std::atomic<bool> saving_{false};
  // The local day of the newest backup known to this store ("" before one is known): a change
  // on that day needs no daily backup.
  std::string backupDay_;
  // Set while backups keep failing, so that a run of failures is reported once.
  bool backupFailing_ = false;
  std::optional<std::string> backupWarning_;
  const Platform platform_;
};

template <class Undo>
Status Store::saveOrUndoLocked(Undo&& undo) {
  Status saved = saveLocked();
  if (!saved) undo();
  return saved;
}

}  // namespace orvask
