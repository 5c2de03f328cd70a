// POSIX implementations of the file system, clock and random source.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

#include "store/platform.hpp"

namespace orvask {

namespace {

std::unexpected<Error> sysFail(std::string_view op, std::string_view path, int err = errno) {
  return std::unexpected(systemError(op, path, err));
}

Status writeAll(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysFail("write", what);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The refusal of a path that names something other than a regular file.
std::unexpected<Error> notRegular(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return sysFail("read", path, EISDIR);
  const char* kind = S_ISFIFO(st.st_mode)                         ? "FIFO"
                     : S_ISSOCK(st.st_mode)                       ? "socket"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "device"
                                                                  : "special file";
  return std::unexpected(
      Error("read " + echoed(path) + ": not a regular file (" + std::string(kind) + ")", EINVAL));
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::string> readFile(const std::string& path) override {
    // Judged before opening: opening a FIFO waits for a writer, and opening a device may do
    // something of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return sysFail("open", path);
    if (!S_ISREG(st.st_mode)) return notRegular(path, st);
    // Non-blocking, so that a name swapped for a FIFO since the look cannot hold us either.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return sysFail("open", path);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = errno;
      ::close(fd);
      if (!S_ISREG(st.st_mode)) return notRegular(path, st);
      return sysFail("read", path, err);
    }
    std::string data;
    try {
      // The size is a hint (the file may change while we read): read until end of file. The
      // room is not filled with zeros first, as the read writes it anyway: for a large file
      // that would be a whole extra pass over memory not touched before.
      std::size_t room = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
      std::size_t used = 0;  // what the string holds between two rounds
      int err = 0;
      bool ended = false;
      while (!ended && err == 0) {
        data.resize_and_overwrite(room, [&](char* buf, std::size_t size) {
          while (used < size) {
            const ssize_t n = ::read(fd, buf + used, size - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
              err = errno;
              break;
            }
            if (n == 0) {
              ended = true;
              break;
            }
            used += static_cast<std::size_t>(n);
          }
          return used;
        });
        room *= 2;
      }
      if (err != 0) {
        ::close(fd);
        return sysFail("read", path, err);
      }
    } catch (const std::bad_alloc&) {
      ::close(fd);
      return sysFail("read", path, ENOMEM);
    } catch (const std::length_error&) {
      ::close(fd);
      return sysFail("read", path, EFBIG);
    }
    ::close(fd);
    return data;
  }

  Result<FileIdentity> identify(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return sysFail("stat", path);
    return FileIdentity{.device = static_cast<std::uint64_t>(st.st_dev),
                        .inode = static_cast<std::uint64_t>(st.st_ino),
                        .regular = S_ISREG(st.st_mode)};
  }

  Result<FileStamp> stamp(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // A file where a folder of the path should be means, as for the reader, that nothing is
      // at the path.
      return sysFail("stat", path, errno == ENOTDIR ? ENOENT : errno);
    }
    constexpr std::int64_t kNs = 1'000'000'000;
    return FileStamp{
        .device = static_cast<std::uint64_t>(st.st_dev),
        .inode = static_cast<std::uint64_t>(st.st_ino),
        .size = static_cast<std::uint64_t>(st.st_size),
        .modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
        .changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec,
        .regular = S_ISREG(st.st_mode)};
  }

  Result<std::string> resolveLink(const std::string& path) override {
    std::string at = path;
    for (int hops = 0;; ++hops) {
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) {
        // Nothing there (yet): the name itself is the answer, and its reader reports the rest.
        if (errno == ENOENT || errno == ENOTDIR) return at;
        return sysFail("lstat", at);
      }
      if (!S_ISLNK(st.st_mode)) return at;
      if (hops == 40) return sysFail("readlink", path, ELOOP);
      std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : PATH_MAX, '\0');
      for (;;) {
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) return sysFail("readlink", at);
        if (static_cast<std::size_t>(n) < target.size()) {
          target.resize(static_cast<std::size_t>(n));
          break;
        }
        target.resize(target.size() * 2);  // the link changed since lstat: try again
      }
      if (!target.starts_with('/')) {
        const std::size_t slash = at.rfind('/');
        if (slash != std::string::npos) target.insert(0, at, 0, slash + 1);
      }
      at = std::move(target);
    }
  }

  Result<std::vector<std::string>> listDir(const std::string& dir) override {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return sysFail("opendir", dir);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return sysFail("readdir", dir, err);
    return names;
  }

  Status makeDirs(const std::string& path, unsigned mode) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return sysFail("mkdir", path, ENOTDIR);
    }
    // Create each missing element from the top down.
    for (std::size_t i = 1; i <= path.size(); ++i) {
      if (i != path.size() && path[i] != '/') continue;
      const std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return sysFail("mkdir", prefix);
    }
    if (::stat(path.c_str(), &st) != 0) return sysFail("mkdir", path);
    if (!S_ISDIR(st.st_mode)) return sysFail("mkdir", path, ENOTDIR);
    return {};
  }

  Result<TempFile> createTemp(const std::string& dir, std::string_view prefix,
                              std::string_view suffix) override {
    std::string name = dir.empty() ? std::string(".") : dir;
    if (name.back() != '/') name.push_back('/');
    name.append(prefix).append("XXXXXX").append(suffix);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkostemps opens with O_CREAT|O_EXCL and permission 0600, retrying names until one is free.
    const int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return sysFail("open", name);
    return TempFile{fd, std::string(buf.data())};
  }

  Result<int> lockExclusive(int handle) override {
    // A lock of its own open description (a duplicate shares it), so that closing `handle`
    // leaves the lock in place.
    const int lock = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (lock < 0) return sysFail("flock", "temporary file");
    while (::flock(lock, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(lock);
      return sysFail("flock", "temporary file", err);
    }
    // A cleaner that took the lock first removed the file: it can no longer become anything.
    struct stat st {};
    if (::fstat(lock, &st) == 0 && st.st_nlink == 0) {
      ::close(lock);
      return sysFail("flock", "temporary file", ENOENT);
    }
    return lock;
  }

  void unlock(int lockHandle) override {
    (void)::flock(lockHandle, LOCK_UN);
    ::close(lockHandle);
  }

  Result<int> tryLockFile(const std::string& path) override {
    // Read-only is enough for flock, and lets a lock file made by another user still be locked.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return sysFail("open", path);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return sysFail("flock", path, err);
    }
    return fd;
  }

  Status removeIfUnlocked(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return sysFail("open", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return sysFail("open", path, EINVAL);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return sysFail("flock", path, err);
    }
    // Remove the name only while it still names the file locked here.
    struct stat now {};
    Status result;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      result = sysFail("remove", path, ENOENT);
    } else if (::unlink(path.c_str()) != 0) {
      result = sysFail("remove", path);
    }
    ::close(fd);
    return result;
  }

  Status setMode(int handle, unsigned mode) override {
    if (::fchmod(handle, static_cast<mode_t>(mode)) != 0) return sysFail("chmod", "temporary file");
    return {};
  }

  Status write(int handle, std::string_view data) override {
    if (auto s = writeAll(handle, data, "temporary file"); !s) return s;
#ifdef __linux__
    // Start writing back what the file holds so far: a large save writes its parts one after
    // another and flushes at the end, and this lets the disk work while the next part is
    // copied. Only a hint; the flush reports any failure.
    (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return {};
  }

  Status sync(int handle) override {
    if (::fsync(handle) != 0) return sysFail("fsync", "temporary file");
    return {};
  }

  Status close(int handle) override {
    if (::close(handle) != 0) return sysFail("close", "temporary file");
    return {};
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return sysFail("rename", from + " " + to);
    return {};
  }

  // Removes a file, or an empty folder in a file's place.
  Status remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return {};
    const int err = errno;
    if ((err == EISDIR || err == EPERM) && ::rmdir(path.c_str()) == 0) return {};
    return sysFail("remove", path, err);
  }

  Status writeFile(const std::string& path, std::string_view data, unsigned mode) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return sysFail("open", path);
    if (auto s = writeAll(fd, data, path); !s) {
      ::close(fd);
      return s;
    }
    if (::close(fd) != 0) return sysFail("close", path);
    return {};
  }

  Status syncDir(const std::string& path) override {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysFail("open", path);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return sysFail("fsync", path, err);
    return {};
  }
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonicNow() override {
    return std::chrono::steady_clock::now();
  }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

class GetrandomSource final : public RandomSource {
 public:
  Status fill(std::span<unsigned char> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return sysFail("getrandom", "");
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

std::chrono::seconds localUtcOffset(std::chrono::system_clock::time_point t) {
  const std::time_t at = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  if (::localtime_r(&at, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

RandomSource& systemRandom() {
  static GetrandomSource random;
  return random;
}

}  // namespace orvask
