// Moving the collection to a data file in another folder: written and checked there first, the
// backups copied along; the old data file is kept beside its old place once the move stands.
#include <new>

#include "store/backups.hpp"
#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/temp_files.hpp"

namespace orvask {

namespace {

constexpr std::string_view kMoveFailed = "新しい保存先に書き込めませんでした: ";

}  // namespace

Status Store::CopyTo(const std::string& newPath) {
  FileSystem& fs = *platform_.fs;
  std::lock_guard lock(mu);
  FileLock held(fs);
  auto handle = lockFileLocked();
  if (!handle) return std::unexpected(std::move(handle.error()));
  held.handle = *handle;
  if (auto s = refreshLocked(); !s) return s;
  if (auto there = fs.identify(newPath); there || !there.error().isNotFound()) {
    return fail(std::string(kMoveFailed) + "既にファイルがあります: " + echoed(newPath));
  }
  std::vector<std::string> written;
  auto undo = [&] {
    for (auto it = written.rbegin(); it != written.rend(); ++it) (void)fs.remove(*it);
  };
  try {
    const std::string text = encodeDocument(1, {}, snippets);
    // Noted first: a failure after the rename (flushing the folder) leaves the file there.
    written.push_back(newPath);
    if (auto s = replaceFileDurably(fs, newPath, text); !s) {
      undo();
      return failWrap(kMoveFailed, std::move(s.error()));
    }
    // Read back as the next start will read it: a folder that drops or mangles what it is given
    // (a full stick, a sync client mid-upload) is found out before the location names it.
    auto back = fs.readFile(newPath);
    if (!back || *back != text) {
      undo();
      return failWrap(kMoveFailed, back ? Error("the file read back differs") : std::move(back.error()));
    }
  } catch (const std::bad_alloc&) {
    undo();
    return failWrap(kMoveFailed, Error("out of memory"));
  }
  // The backups go along, so a restore at the new place has the history it had here.
  const std::string from = backupFolderFor(target_);
  const std::string to = backupFolderFor(newPath);
  auto names = backupNames(fs, from);
  if (names && !names->empty()) {
    if (auto s = fs.makeDirs(to, 0700); !s) {
      undo();
      return failWrap(kMoveFailed, std::move(s.error()));
    }
    for (const std::string& name : *names) {
      const std::string dest = to + "/" + name;
      if (auto there = fs.identify(dest); there) continue;  // the same instant's copy is there
      auto data = fs.readFile(from + "/" + name);
      if (data) written.push_back(dest);
      Status s = data ? replaceFileDurably(fs, dest, *data) : Status(std::unexpected(data.error()));
      if (!s) {
        undo();
        return failWrap(kMoveFailed, std::move(s.error()));
      }
    }
  }
  return {};
}

std::string Store::Retire() {
  FileSystem& fs = *platform_.fs;
  std::lock_guard lock(mu);
  // Waits for a change under way in another window of this data file, so none lands after.
  FileLock held(fs);
  auto handle = lockFileLocked();
  if (handle) held.handle = *handle;
  retired_ = true;
  const std::string base =
      target_ + ".moved-" + formatTime(platform_.clock->now(), TimeForm::Seconds);
  std::string kept = base;
  for (int n = 2; n <= 1000; ++n) {
    auto there = fs.identify(kept);
    if (!there && there.error().isNotFound()) break;
    if (!there) return {};
    kept = base + "-" + std::to_string(n);
  }
  if (!fs.rename(target_, kept)) return {};
  (void)fs.syncDir(folderOf(target_));
  stamp_.reset();
  return kept;
}

}  // namespace orvask
