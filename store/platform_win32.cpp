// Windows implementations of the file system, clock and random source, on the wide Win32 API:
// every UTF-8 path is widened to UTF-16 at the call, so no name depends on the code page.
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <io.h>

#include <fcntl.h>
#include <array>
#include <cerrno>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

#include "store/platform.hpp"
#include "base/win32_text.hpp"

namespace orvask {

namespace {

using win32::lastError;
using win32::widen;

std::unexpected<Error> sysFail(std::string_view op, std::string_view path) {
  return std::unexpected(lastError(op, path));
}

// A failure that has an errno kind but no Win32 code of its own.
std::unexpected<Error> kindFail(std::string_view op, std::string_view path, int err) {
  return std::unexpected(systemError(op, path, err));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handles given out are C runtime descriptors over Win32 handles, so that the seam's ints
// stay ints; closing one closes its handle.
int toDescriptor(HANDLE h) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Owns a Win32 handle for the length of one call.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The byte that the advisory locks take: far past the end of any file, so that a lock never
// stands in the way of reading or writing the file's contents (Windows locks are mandatory).
OVERLAPPED lockRange() {
  OVERLAPPED ov{};
  ov.Offset = 0;
  ov.OffsetHigh = 0x7FFFFFFF;
  return ov;
}

bool isFolder(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The refusal of a path that names something other than a regular file.
std::unexpected<Error> notRegular(const std::string& path, DWORD type) {
  const char* kind = type == FILE_TYPE_PIPE   ? "FIFO"
                     : type == FILE_TYPE_CHAR ? "device"
                                              : "special file";
  return std::unexpected(
      Error("read " + echoed(path) + ": not a regular file (" + std::string(kind) + ")", EINVAL));
}

Status writeAll(HANDLE h, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return sysFail("write", what);
    data.remove_prefix(n);
  }
  return {};
}

bool deletePending(HANDLE h) {
  FILE_STANDARD_INFO info{};
  return ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
         info.DeletePending;
}

class Win32FileSystem final : public FileSystem {
 public:
  Result<std::string> readFile(const std::string& path) override {
    const std::wstring w = widen(path);
    // Judged before opening: a folder cannot be opened for reading, and says so badly.
    if (isFolder(::GetFileAttributesW(w.c_str()))) return kindFail("read", path, EISDIR);
    Handle h(::CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return sysFail("open", path);
    // A pipe or a device (CON, NUL, COM1) is never read: it may wait or never end.
    if (const DWORD type = ::GetFileType(h.get()); type != FILE_TYPE_DISK) {
      return notRegular(path, type);
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.get(), &size)) return sysFail("read", path);
    std::string data;
    try {
      // The size is a hint (the file may change while we read): read until end of file.
      data.resize(size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1 : 65536);
      std::size_t used = 0;
      for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - used, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(h.get(), data.data() + used, want, &n, nullptr)) {
          return sysFail("read", path);
        }
        if (n == 0) break;
        used += n;
      }
      data.resize(used);
    } catch (const std::bad_alloc&) {
      return kindFail("read", path, ENOMEM);
    } catch (const std::length_error&) {
      return kindFail("read", path, EFBIG);
    }
    return data;
  }

  Result<FileIdentity> identify(const std::string& path) override {
    // No access asked for: only the file's facts are read. Backup semantics open folders too.
    Handle h(::CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return sysFail("stat", path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return sysFail("stat", path);
    return FileIdentity{
        .device = info.dwVolumeSerialNumber,
        .inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        .regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   ::GetFileType(h.get()) == FILE_TYPE_DISK};
  }

  Result<FileStamp> stamp(const std::string& path) override {
    Handle h(::CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return sysFail("stat", path);
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(h.get(), &info) ||
        !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)) {
      return sysFail("stat", path);
    }
    // File times count 100 ns steps from 1601.
    constexpr std::int64_t kFrom1601 = 116444736000000000;
    const auto ns = [](LARGE_INTEGER t) { return (t.QuadPart - kFrom1601) * 100; };
    return FileStamp{
        .device = info.dwVolumeSerialNumber,
        .inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        .modifiedNs = ns(basic.LastWriteTime),
        .changedNs = ns(basic.ChangeTime),
        .regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   ::GetFileType(h.get()) == FILE_TYPE_DISK};
  }

  Result<int> tryLockFile(const std::string& path) override {
    // Kept, never removed: every instance locks the same file.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Someone (a scanner, a backup tool) holding the file open without sharing is a passing
      // holder like any other; every other failure leaves the file unusable as a lock.
      if (::GetLastError() == ERROR_SHARING_VIOLATION) return kindFail("open", path, EWOULDBLOCK);
      return sysFail("open", path);
    }
    OVERLAPPED ov = lockRange();
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(h);
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return kindFail("flock", path, EWOULDBLOCK);
      }
      return std::unexpected(win32::systemError("flock", path, code));
    }
    const int fd = toDescriptor(h);
    if (fd < 0) return kindFail("flock", path, EMFILE);
    return fd;
  }

  Result<std::string> resolveLink(const std::string& path) override {
    const std::wstring w = widen(path);
    const DWORD attrs = ::GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      // Nothing there (yet): the name itself is the answer, and its reader reports the rest.
      const DWORD code = ::GetLastError();
      if (win32::errnoOf(code) == ENOENT) return path;
      return std::unexpected(win32::systemError("lstat", path, code));
    }
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
    // A link: its final target, with the folders on the way resolved as well (Windows gives
    // no cheaper way to follow one link at a time).
    Handle h(::CreateFileW(w.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
      if (win32::errnoOf(::GetLastError()) == ENOENT) return path;  // a dangling link
      return sysFail("readlink", path);
    }
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          ::GetFinalPathNameByHandleW(h.get(), target.data(), static_cast<DWORD>(target.size()), 0);
      if (n == 0) return sysFail("readlink", path);
      if (n < target.size()) {
        target.resize(n);
        break;
      }
      target.resize(n);
    }
    std::wstring_view t = target;
    if (t.starts_with(L"\\\\?\\UNC\\")) {
      return win32::narrow(std::wstring(L"\\\\") + std::wstring(t.substr(8)));
    }
    if (t.starts_with(L"\\\\?\\")) t.remove_prefix(4);
    return win32::narrow(t);
  }

  Result<std::vector<std::string>> listDir(const std::string& dir) override {
    std::wstring pattern = widen(dir.empty() ? std::string(".") : dir);
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return sysFail("opendir", dir);
    std::vector<std::string> names;
    do {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (::FindNextFileW(find, &entry));
    const DWORD code = ::GetLastError();
    ::FindClose(find);
    if (code != ERROR_NO_MORE_FILES)
      return std::unexpected(win32::systemError("readdir", dir, code));
    return names;
  }

  // Folders take the permission of their parent on Windows: `mode` has nothing to set.
  Status makeDirs(const std::string& path, unsigned /*mode*/) override {
    const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (isFolder(attrs)) return {};
      return kindFail("mkdir", path, ENOTDIR);
    }
    // Create each missing element from the top down. The drive ("C:") and the share of a network
    // path cannot be made and are there already; a real failure shows at the element after.
    std::unexpected<Error> last = kindFail("mkdir", path, ENOTDIR);
    for (std::size_t i = 1; i <= path.size(); ++i) {
      if (i != path.size() && path[i] != '/' && path[i] != '\\') continue;
      const std::string prefix = path.substr(0, i);
      if (::CreateDirectoryW(widen(prefix).c_str(), nullptr)) continue;
      const DWORD code = ::GetLastError();
      if (code != ERROR_ALREADY_EXISTS)
        last = std::unexpected(win32::systemError("mkdir", prefix, code));
    }
    if (isFolder(::GetFileAttributesW(widen(path).c_str()))) return {};
    return last;
  }

  // The file gets the permissions of its folder (the user's own, in the configuration folder).
  Result<TempFile> createTemp(const std::string& dir, std::string_view prefix,
                              std::string_view suffix) override {
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string base = dir.empty() ? std::string(".") : dir;
    if (base.back() != '/' && base.back() != '\\') base.push_back('\\');
    base.append(prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::array<unsigned char, 6> random{};
      if (auto s = systemRandom().fill(random); !s) return std::unexpected(s.error());
      std::string name = base;
      for (unsigned char r : random) name.push_back(kAlphabet[r % kAlphabet.size()]);
      name.append(suffix);
      // CREATE_NEW never opens an existing file. Others may read, rename and delete it while it
      // is open: the save renames it, and the clean-up of other instances removes stale ones.
      HANDLE h = ::CreateFileW(widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        return std::unexpected(win32::systemError("open", name, code));
      }
      const int fd = toDescriptor(h);
      if (fd < 0) return kindFail("open", name, EMFILE);
      return TempFile{fd, std::move(name)};
    }
    return kindFail("open", base + "*" + std::string(suffix), EEXIST);
  }

  Result<int> lockExclusive(int handle) override {
    // A handle of its own onto the same open file, so that closing `handle` leaves the lock.
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(handle), ::GetCurrentProcess(), &dup, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      return sysFail("flock", "temporary file");
    }
    OVERLAPPED ov = lockRange();
    if (!::LockFileEx(dup, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
      auto err = sysFail("flock", "temporary file");
      ::CloseHandle(dup);
      return err;
    }
    // A cleaner that took the lock first removed the file: it can no longer become anything.
    if (deletePending(dup)) {
      ::CloseHandle(dup);
      return kindFail("flock", "temporary file", ENOENT);
    }
    const int fd = toDescriptor(dup);
    if (fd < 0) return kindFail("flock", "temporary file", EMFILE);
    return fd;
  }

  void unlock(int lockHandle) override {
    OVERLAPPED ov = lockRange();
    (void)::UnlockFileEx(handleOf(lockHandle), 0, 1, 0, &ov);
    ::_close(lockHandle);
  }

  Status removeIfUnlocked(const std::string& path) override {
    // The file is removed through the handle that holds the lock, so the name can be swapped
    // meanwhile without anything else being removed. Links are removed, not followed.
    Handle h(::CreateFileW(widen(path).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return sysFail("open", path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ::GetFileType(h.get()) != FILE_TYPE_DISK) {
      return kindFail("open", path, EINVAL);
    }
    OVERLAPPED ov = lockRange();
    if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      return sysFail("flock", path);
    }
    FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
    Status result;
    if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
      result = sysFail("remove", path);
    }
    ov = lockRange();
    (void)::UnlockFileEx(h.get(), 0, 1, 0, &ov);
    return result;
  }

  // Windows has one permission bit to set: read-only, when the owner may not write.
  Status setMode(int handle, unsigned mode) override {
    FILE_BASIC_INFO info{};
    const HANDLE h = handleOf(handle);
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
      return sysFail("chmod", "temporary file");
    }
    const DWORD was = info.FileAttributes;
    if ((mode & 0200) != 0) {
      info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    } else {
      info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (info.FileAttributes == was) return {};
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) {
      return sysFail("chmod", "temporary file");
    }
    return {};
  }

  Status write(int handle, std::string_view data) override {
    return writeAll(handleOf(handle), data, "temporary file");
  }

  Status sync(int handle) override {
    if (!::FlushFileBuffers(handleOf(handle))) return sysFail("fsync", "temporary file");
    return {};
  }

  Status close(int handle) override {
    if (::_close(handle) != 0) return kindFail("close", "temporary file", errno);
    return {};
  }

  // The replacement reaches the disk before the call returns. A read-only file in the way is
  // refused as denied, as a file held for a moment is; waiting would not mend it, so it is told
  // apart as EPERM (the store then removes it and tries again at once).
  Status rename(const std::string& from, const std::string& to) override {
    const std::wstring target = widen(to);
    if (!::MoveFileExW(widen(from).c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD code = ::GetLastError();
      const DWORD attrs = ::GetFileAttributesW(target.c_str());
      if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
          (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
        return std::unexpected(
            Error(systemError("rename", from + " " + to, code).message(), EPERM));
      }
      return std::unexpected(systemError("rename", from + " " + to, code));
    }
    return {};
  }

  // Removes a file, or an empty folder in a file's place. A read-only file is removed too, as
  // on POSIX systems, where only the folder's permission decides: its attribute is cleared
  // first, and put back when the removal still fails.
  Status remove(const std::string& path) override {
    const std::wstring w = widen(path);
    if (::DeleteFileW(w.c_str())) return {};
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      const DWORD attrs = ::GetFileAttributesW(w.c_str());
      if (isFolder(attrs)) {
        if (::RemoveDirectoryW(w.c_str())) return {};
      } else if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0 &&
                 ::SetFileAttributesW(w.c_str(),
                                      attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        if (::DeleteFileW(w.c_str())) return {};
        (void)::SetFileAttributesW(w.c_str(), attrs);
      }
    }
    return std::unexpected(win32::systemError("remove", path, code));
  }

  Status writeFile(const std::string& path, std::string_view data, unsigned /*mode*/) override {
    // OPEN_ALWAYS and then truncating keeps an existing file's attributes, as opening with
    // O_TRUNC keeps its mode.
    Handle h(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return sysFail("open", path);
    if (!::SetEndOfFile(h.get())) return sysFail("write", path);
    return writeAll(h.get(), data, path);
  }

  // Windows cannot flush a folder's entries without administrator rights; the rename's
  // MOVEFILE_WRITE_THROUGH already waits until the new entry is on the disk.
  Status syncDir(const std::string& /*path*/) override { return {}; }
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonicNow() override {
    return std::chrono::steady_clock::now();
  }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

class BcryptSource final : public RandomSource {
 public:
  Status fill(std::span<unsigned char> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
      const NTSTATUS status =
          ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status < 0) {
        return std::unexpected(Error("BCryptGenRandom: status " + std::to_string(status), EIO));
      }
      done += chunk;
    }
    return {};
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

std::chrono::seconds localUtcOffset(std::chrono::system_clock::time_point t) {
  const std::time_t at = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  if (::localtime_s(&local, &at) != 0) return std::chrono::seconds(0);
  // The local wall-clock reading taken as if it were UTC, less the real instant.
  const std::time_t asUtc = ::_mkgmtime(&local);
  if (asUtc == -1) return std::chrono::seconds(0);
  return std::chrono::seconds(asUtc - at);
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

RandomSource& systemRandom() {
  static BcryptSource random;
  return random;
}

}  // namespace orvask
