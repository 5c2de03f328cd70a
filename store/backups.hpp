// Backups of the collection in a "backups" folder beside the data file: written the durable way,
// named so that their names sort by time, the newest kept, and read back for a restore.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/platform.hpp"
#include "store/snippet.hpp"

namespace orvask {

// How many backups are kept; older ones go once a newer one is safely written.
inline constexpr std::size_t kKeptBackups = 30;

// The backups folder of the data file `dataFile`: "backups" in the data file's folder.
std::string backupFolderFor(const std::string& dataFile);
// The backups folder of the data file at `dataPath` as configured, with no store open on it: a
// link at its end is followed first, as the store saves where the link points. Fails with the
// file system's error when the link cannot be read.
[[nodiscard]] Result<std::string> backupFolderOf(FileSystem& fs, const std::string& dataPath);

// Whether `name` is the name of a backup: "snippets-YYYYMMDD-HHMMSS-mmm.json", the time in UTC.
// Nothing else in the folder is ever read, listed or removed as a backup.
bool isBackupName(std::string_view name);

// The instant of a backup name. Held to the millisecond, so that every four-digit year fits:
// a name far from today (a clock that was wrong once, a copied folder) is read as it stands.
using BackupTime = std::chrono::sys_time<std::chrono::milliseconds>;

// The instant a backup name stands for; requires isBackupName(name).
BackupTime backupTime(std::string_view name);

// The user's calendar day of `t` as "YYYYMMDD", by the clock's idea of local time.
std::string localDay(Clock& clock, std::chrono::system_clock::time_point t);
// The same for a backup's time; "" (no day the clock can be on) for a time outside the clock's
// range.
std::string localDay(Clock& clock, BackupTime t);

// The backup names in `folder`, newest first; a missing folder has none.
[[nodiscard]] Result<std::vector<std::string>> backupNames(FileSystem& fs,
                                                           const std::string& folder);

// Writes `records` as an export document to a new backup in `folder` (made when missing): a
// temporary file, flushed, renamed to its name and the folder flushed. The name is the clock's
// time, or one millisecond past the newest backup's when that is not later, so names stay
// unique and in order whatever the clock does; when no name can follow the newest (the last
// millisecond of 9999) nothing is written and it fails. Only then are backups beyond the newest
// kKeptBackups removed, never the new one (failures there are ignored). Gives the new name.
// Requires the data file's lock, so that no two writers pick a name at once.
[[nodiscard]] Result<std::string> writeBackup(FileSystem& fs, Clock& clock,
                                              const std::string& folder,
                                              const std::vector<Snippet>& records);

// One backup as a restore offers it.
struct BackupInfo {
  std::string name;
  std::string takenAt;     // the current-timestamp form of its time, UTC
  std::int64_t count = 0;  // records it holds
};

// The backups of `folder` that read as snippet documents, newest first; unreadable ones are left
// out, as nothing could be restored from them.
std::vector<BackupInfo> readableBackups(FileSystem& fs, const std::string& folder);

// The records of backup `name` in `folder`, repaired as opening repairs a data file. A name that
// is not a backup's (a path, "..", anything else) is refused before any file is touched.
[[nodiscard]] Result<std::vector<Snippet>> readBackup(FileSystem& fs, Clock& clock,
                                                      RandomSource& random,
                                                      const std::string& folder,
                                                      std::string_view name);

}  // namespace orvask
