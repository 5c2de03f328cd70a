// The seams between the store and the operating system: file operations, the clock and the secure
// random source. The store reaches the system only through these, so tests can swap each one.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvask {

struct TempFile {
  int handle = -1;
  std::string path;
};

// What a path names, links followed: the same device and inode mean the same file, whatever
// path reached it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool regular = false;  // a plain file: not a folder, FIFO, socket or device
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file as it stands now, links followed: a file replaced by a rename, or written in place,
// gives a different stamp, so two equal stamps mean no one has changed the file in between.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
  std::int64_t changedNs = 0;   // status change time, nanoseconds since the epoch
  bool regular = false;         // a plain file: not a folder, FIFO, socket or device
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the whole file. A missing file, or a missing folder on its path, gives an error whose
  // isNotFound() is true; every other failure gives another error. Only a regular file is read:
  // a folder, FIFO, socket or device is refused at once, without waiting for a writer, and a
  // file too large for memory is an error too.
  [[nodiscard]] virtual Result<std::string> readFile(const std::string& path) = 0;
  // What `path` names, links followed, without opening it. A missing file gives an error whose
  // isNotFound() is true.
  [[nodiscard]] virtual Result<FileIdentity> identify(const std::string& path) = 0;
  // The stamp of what `path` names, links followed, without opening it. A missing file gives an
  // error whose isNotFound() is true.
  [[nodiscard]] virtual Result<FileStamp> stamp(const std::string& path) = 0;
  // Follows symbolic links at the end of `path` (a link's relative target is taken from the
  // link's folder) until a name that is no link or does not exist, and gives that name; a path
  // that is no link comes back unchanged. Links in the folders on the way are left as they are.
  [[nodiscard]] virtual Result<std::string> resolveLink(const std::string& path) = 0;
  // The names of the entries of folder `dir`, without "." and "..", in no particular order.
  [[nodiscard]] virtual Result<std::vector<std::string>> listDir(const std::string& dir) = 0;
  // Creates the folder and any missing parents with `mode`; an existing folder is fine.
  [[nodiscard]] virtual Status makeDirs(const std::string& path, unsigned mode) = 0;
  // Creates a new file `dir`/`prefix`<random>`suffix`, never opening an existing one, for
  // writing, with permission 0600. The random part is six ASCII letters or digits.
  [[nodiscard]] virtual Result<TempFile> createTemp(const std::string& dir, std::string_view prefix,
                                                    std::string_view suffix) = 0;
  // Takes an exclusive advisory lock on the open file `handle`, waiting while another holder has
  // one. The lock belongs to the lock handle given back and lasts until unlock() of it: closing
  // `handle` does not end it, so a file can be closed and renamed while still locked. Fails with
  // an isNotFound() error when the file lost its name before the lock was taken.
  [[nodiscard]] virtual Result<int> lockExclusive(int handle) = 0;
  virtual void unlock(int lockHandle) = 0;
  // Opens the lock file `path` (created with permission 0600 when missing, never removed) and
  // takes an exclusive advisory lock on it without waiting; other processes, and other lock
  // handles of this one, are shut out until unlock() of the handle given back. Fails with
  // EWOULDBLOCK when someone else holds it, and with an isNotFound() error when its folder is
  // missing.
  [[nodiscard]] virtual Result<int> tryLockFile(const std::string& path) = 0;
  // Removes the regular file `path` only when no one holds a lock on it (links are not followed);
  // fails with EWOULDBLOCK when someone does, and removes nothing on any failure.
  [[nodiscard]] virtual Status removeIfUnlocked(const std::string& path) = 0;
  // Sets the permission of the open file to exactly `mode`.
  [[nodiscard]] virtual Status setMode(int handle, unsigned mode) = 0;
  // Writes all of `data` (short writes are continued).
  [[nodiscard]] virtual Status write(int handle, std::string_view data) = 0;
  // Flushes the file's data to stable storage.
  [[nodiscard]] virtual Status sync(int handle) = 0;
  [[nodiscard]] virtual Status close(int handle) = 0;
  // Renames `from` to `to`, replacing `to` when it exists.
  [[nodiscard]] virtual Status rename(const std::string& from, const std::string& to) = 0;
  [[nodiscard]] virtual Status remove(const std::string& path) = 0;
  // Writes `data` to `path` in place: created with `mode` when missing, truncated when present.
  [[nodiscard]] virtual Status writeFile(const std::string& path, std::string_view data,
                                         unsigned mode) = 0;
  // Flushes a folder's entries (a rename inside it) to stable storage.
  [[nodiscard]] virtual Status syncDir(const std::string& path) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  // A clock that only moves forward, whatever is done to the system time: what every wait and
  // deadline is measured on, so that a clock set back cannot stretch one.
  virtual std::chrono::steady_clock::time_point monotonicNow() = 0;
  // Waits about `d`; a fake clock moves on by `d` instead.
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
  // How far local time is ahead of UTC at `t` (negative west of Greenwich): what makes a day a
  // day for the user. The system's time zone unless a clock says otherwise.
  virtual std::chrono::seconds utcOffset(std::chrono::system_clock::time_point t);
};

// The system time zone's offset from UTC at `t` (from the platform's own file).
std::chrono::seconds localUtcOffset(std::chrono::system_clock::time_point t);

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` from a cryptographically secure source, or fails.
  [[nodiscard]] virtual Status fill(std::span<unsigned char> out) = 0;
};

// The real implementations; each is one process-wide object, safe to use from any thread.
FileSystem& systemFileSystem();
Clock& systemClock();
RandomSource& systemRandom();

// What a store needs of the system, with the real implementations as defaults.
struct Platform {
  FileSystem* fs = &systemFileSystem();
  Clock* clock = &systemClock();
  RandomSource* random = &systemRandom();
};

}  // namespace orvask
