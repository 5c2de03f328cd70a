// The in-memory file system.
#include "store/testing/memory_fs.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>

namespace orvask::testing {

namespace {
// Keeps whole files as strings in a map from path to contents, with handles and locks as further
// maps that point at paths. A durable save runs through createTemp, lockExclusive, write, close,
// rename and unlock, and the rename carries contents and lock to the new path. One mutex guards
// this state and is not recursive, so a method must not call another locking one while holding it.
std::unexpected<Error> missing(std::string_view op, const std::string& path) {
  return std::unexpected(systemError(op, path, ENOENT));
}
}  // namespace

Result<std::string> MemoryFileSystem::readFile(const std::string& path) {
  std::lock_guard lock(mu_);
  const auto it = files_.find(path);
  if (it == files_.end()) return missing("open", path);
  return it->second;
}

Result<FileIdentity> MemoryFileSystem::identify(const std::string& path) {
  std::lock_guard lock(mu_);
  if (!files_.contains(path)) return missing("stat", path);
  // The hash of the path stands in for the inode, so a path keeps its identity even when a rename
  // puts other contents there.
  return FileIdentity{.device = 1, .inode = std::hash<std::string>{}(path), .regular = true};
}

Result<FileStamp> MemoryFileSystem::stamp(const std::string& path) {
  std::lock_guard lock(mu_);
  const auto it = files_.find(path);
  if (it == files_.end()) return missing("stat", path);
  const std::int64_t generation = generation_[path];
  return FileStamp{.device = 1,
                   .inode = std::hash<std::string>{}(path),
                   .size = it->second.size(),
                   .modifiedNs = generation,
                   .changedNs = generation,
                   .regular = true};
}

Result<std::string> MemoryFileSystem::resolveLink(const std::string& path) { return path; }

Result<std::vector<std::string>> MemoryFileSystem::listDir(const std::string& dir) {
  std::lock_guard lock(mu_);
  const std::string prefix = dir + "/";
  std::vector<std::string> names;
  // The map is sorted, so the paths under dir lie side by side from lower_bound on. For dir "d",
  // "d/a" yields "a", while "d/b/c" is left out for its further slash; a folder without files
  // yields an empty list, not an error.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string name = it->first.substr(prefix.size());
    if (name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

Status MemoryFileSystem::makeDirs(const std::string&, unsigned) { return {}; }

Result<TempFile> MemoryFileSystem::createTemp(const std::string& dir, std::string_view prefix,
                                              std::string_view suffix) {
  std::lock_guard lock(mu_);
  char random[16];
  // Zero-padded to the six characters removeStaleTemps expects: 42 becomes "000042", and the
  // remainder keeps a seventh digit out.
  std::snprintf(random, sizeof random, "%06ld", nextTemp_++ % 1000000);
  std::string path = dir + "/" + std::string(prefix) + random + std::string(suffix);
  files_[path];
  const int handle = nextHandle_++;
  open_[handle] = path;
  return TempFile{handle, std::move(path)};
}

Result<int> MemoryFileSystem::lockExclusive(int handle) {
  std::lock_guard lock(mu_);
  const auto it = open_.find(handle);
  if (it == open_.end()) return std::unexpected(systemError("flock", "", EBADF));
  // The lock gets a number of its own, apart from the file's handle, so closing the file leaves it
  // held until unlock, as LockedTemp needs.
  const int lockHandle = nextHandle_++;
  locks_[lockHandle] = it->second;
  return lockHandle;
}

void MemoryFileSystem::unlock(int lockHandle) {
  std::lock_guard lock(mu_);
  locks_.erase(lockHandle);
}

Result<int> MemoryFileSystem::tryLockFile(const std::string& path) {
  std::lock_guard lock(mu_);
  for (const auto& [handle, locked] : locks_) {
    if (locked == path) return std::unexpected(systemError("flock", path, EWOULDBLOCK));
  }
  // Creates an empty file when path is missing and leaves existing contents alone.
  files_[path];
  const int lockHandle = nextHandle_++;
  locks_[lockHandle] = path;
  return lockHandle;
}

Status MemoryFileSystem::removeIfUnlocked(const std::string& path) {
  std::lock_guard lock(mu_);
  for (const auto& [handle, locked] : locks_) {
    if (locked == path) return std::unexpected(systemError("flock", path, EWOULDBLOCK));
  }
  if (files_.erase(path) == 0) return missing("open", path);
  return {};
}

Status MemoryFileSystem::setMode(int, unsigned) { return {}; }

Status MemoryFileSystem::write(int handle, std::string_view data) {
  std::lock_guard lock(mu_);
  const auto it = open_.find(handle);
  if (it == open_.end()) return std::unexpected(systemError("write", "", EBADF));
  // Appends, so several writes add up. A rename does not change open_, so write before renaming:
  // the handle still means the old path.
  files_[it->second].append(data);
  generation_[it->second] = nextGeneration_++;
  return {};
}

Status MemoryFileSystem::sync(int) { return {}; }

Status MemoryFileSystem::close(int handle) {
  std::lock_guard lock(mu_);
  if (open_.erase(handle) == 0) return std::unexpected(systemError("close", "", EBADF));
  return {};
}

Status MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  const auto it = files_.find(from);
  if (it == files_.end()) return missing("rename", from);
  std::string data = std::move(it->second);
  // The source goes before the target is set, so renaming a path to itself keeps the file.
  files_.erase(it);
  files_[to] = std::move(data);
  generation_.erase(from);
  generation_[to] = nextGeneration_++;
  // The lock follows the file, so tryLockFile on the new path fails until the holder calls unlock.
  for (auto& [handle, locked] : locks_) {
    if (locked == from) locked = to;
  }
  return {};
}

Status MemoryFileSystem::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  if (files_.erase(path) == 0) return missing("remove", path);
  return {};
}

Status MemoryFileSystem::writeFile(const std::string& path, std::string_view data, unsigned) {
  std::lock_guard lock(mu_);
  files_[path] = std::string(data);
  generation_[path] = nextGeneration_++;
  return {};
}

Status MemoryFileSystem::syncDir(const std::string&) { return {}; }

void MemoryFileSystem::put(const std::string& path, std::string data) {
  std::lock_guard lock(mu_);
  files_[path] = std::move(data);
  // One counter serves all paths, so a replacement changes the stamp even when the size stays the
  // same.
  generation_[path] = nextGeneration_++;
}

std::string MemoryFileSystem::get(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = files_.find(path);
  // An empty file gives the same answer as a missing one; readFile tells them apart.
  return it == files_.end() ? std::string() : it->second;
}

std::size_t MemoryFileSystem::fileCount() const {
  std::lock_guard lock(mu_);
  return files_.size();
}

}  // namespace orvask::testing
