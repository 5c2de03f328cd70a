// The seams between the store and the operating system: file operations, the clock and the secure
// random source. The store reaches the system only through these, so tests can swap each one.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "store/error.hpp"

namespace orvask {

struct TempFile {
  int handle = -1;
  std::string path;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the whole file. A missing file, or a missing folder on its path, gives an error whose
  // isNotFound() is true; every other failure gives another error.
  [[nodiscard]] virtual Result<std::string> readFile(const std::string& path) = 0;
  // Creates the folder and any missing parents with `mode`; an existing folder is fine.
  [[nodiscard]] virtual Status makeDirs(const std::string& path, unsigned mode) = 0;
  // Creates a new file `dir`/`prefix`<random>`suffix`, never opening an existing one, for
  // writing, with permission 0600.
  [[nodiscard]] virtual Result<TempFile> createTemp(const std::string& dir, std::string_view prefix,
                                                    std::string_view suffix) = 0;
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
};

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
