// The in-memory file system.
#include "store/testing/memory_fs.hpp"

#include <cerrno>

namespace orvask::testing {

namespace {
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

Status MemoryFileSystem::makeDirs(const std::string&, unsigned) { return {}; }

Result<TempFile> MemoryFileSystem::createTemp(const std::string& dir, std::string_view prefix,
                                              std::string_view suffix) {
  std::lock_guard lock(mu_);
  std::string path = dir + "/" + std::string(prefix) + std::to_string(nextTemp_++) + std::string(suffix);
  files_[path];
  const int handle = nextHandle_++;
  open_[handle] = path;
  return TempFile{handle, std::move(path)};
}

Status MemoryFileSystem::write(int handle, std::string_view data) {
  std::lock_guard lock(mu_);
  const auto it = open_.find(handle);
  if (it == open_.end()) return std::unexpected(systemError("write", "", EBADF));
  files_[it->second].append(data);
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
  files_.erase(it);
  files_[to] = std::move(data);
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
  return {};
}

Status MemoryFileSystem::syncDir(const std::string&) { return {}; }

void MemoryFileSystem::put(const std::string& path, std::string data) {
  std::lock_guard lock(mu_);
  files_[path] = std::move(data);
}

std::string MemoryFileSystem::get(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

std::size_t MemoryFileSystem::fileCount() const {
  std::lock_guard lock(mu_);
  return files_.size();
}

}  // namespace orvask::testing
