// POSIX implementations of the file system, clock and random source.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::string> readFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysFail("open", path);
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return sysFail("read", path, EISDIR);
    }
    // The size is a hint (the file may change while we read): read until end of file.
    data.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
    std::size_t used = 0;
    for (;;) {
      if (used == data.size()) data.resize(data.size() * 2);
      const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return sysFail("read", path, err);
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(used);
    return data;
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

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

RandomSource& systemRandom() {
  static GetrandomSource random;
  return random;
}

}  // namespace orvask
