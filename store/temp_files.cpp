// Locked temporary files and the removal of stale ones.
#include "store/temp_files.hpp"

#include <algorithm>
#include <filesystem>

namespace orvask {

Result<LockedTemp> LockedTemp::create(FileSystem& fs, const std::string& dir,
                                      std::string_view prefix, std::string_view suffix) {
  // Between the creation and the lock another instance's clean-up may take the new file for a
  // stale one and remove it; the lock then reports the loss and a fresh file is made.
  for (int attempt = 0;; ++attempt) {
    auto tmp = fs.createTemp(dir, prefix, suffix);
    if (!tmp) return std::unexpected(std::move(tmp.error()));
    auto lock = fs.lockExclusive(tmp->handle);
    if (lock) return LockedTemp(fs, std::move(*tmp), *lock);
    if (!lock.error().isNotFound() || attempt == 2) {
      // A file system without locks still saves; only the clean-up of other instances could
      // then mistake this file for a stale one, and it runs only when an instance opens.
      if (!lock.error().isNotFound()) return LockedTemp(fs, std::move(*tmp), -1);
      (void)fs.close(tmp->handle);
      return std::unexpected(std::move(lock.error()));
    }
    (void)fs.close(tmp->handle);
  }
}

LockedTemp::LockedTemp(LockedTemp&& other) noexcept
    : fs_(other.fs_), file_(std::move(other.file_)), lock_(other.lock_) {
  other.lock_ = -1;
}

LockedTemp::~LockedTemp() {
  if (lock_ >= 0) fs_->unlock(lock_);
}

void removeStaleTemps(FileSystem& fs, const std::string& dir, std::string_view prefix,
                      std::string_view suffix) {
  auto names = fs.listDir(dir);
  if (!names) return;
  constexpr std::size_t kRandom = 6;
  for (const std::string& name : *names) {
    if (name.size() != prefix.size() + kRandom + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    const std::string_view random = std::string_view(name).substr(prefix.size(), kRandom);
    const bool alnum = std::ranges::all_of(random, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (alnum) (void)fs.removeIfUnlocked(dir.empty() ? name : dir + "/" + name);
  }
}

namespace {

// Paths are UTF-8 text; a path made from narrow text would be read in the code page on Windows.
std::filesystem::path pathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string textOf(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::string folderOf(const std::string& file) { return textOf(pathOf(file).parent_path()); }

std::string baseNameOf(const std::string& file) { return textOf(pathOf(file).filename()); }

Status replaceFileDurably(FileSystem& fs, const std::string& path, std::string_view data) {
  const std::string dir = folderOf(path);
  const std::string prefix = baseNameOf(path) + "-";
  auto tmp = LockedTemp::create(fs, dir.empty() ? "." : dir, prefix, ".tmp");
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  Status s = fs.write(tmp->handle(), data);
  if (s) s = fs.sync(tmp->handle());
  if (!s) (void)fs.close(tmp->handle());
  if (s) s = fs.close(tmp->handle());
  if (s) s = fs.rename(tmp->path(), path);
  if (!s) {
    (void)fs.remove(tmp->path());
    return s;
  }
  return fs.syncDir(dir.empty() ? "." : dir);
}

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string out = folder;
  // A Windows folder (C:\…, \\server\share) keeps its own separator, so that the paths shown
  // and stored are not half one and half the other.
  const bool windowsFolder =
      (out.size() >= 3 && out[1] == ':' && out[2] == '\\') || out.starts_with("\\\\");
  if (!out.empty() && out.back() != '/' && out.back() != '\\')
    out.push_back(windowsFolder ? '\\' : '/');
  return out.append(name);
}

}  // namespace orvask
