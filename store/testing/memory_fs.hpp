// A file system held in memory, for fuzzing and benchmarks where real files would only add noise.
// Folders are implied by the files in them; every operation succeeds unless the path is missing.
// There are no links: each path is a file of its own.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "store/platform.hpp"

namespace orvask::testing {

class MemoryFileSystem final : public FileSystem {
 public:
  Result<std::string> readFile(const std::string& path) override;
  Result<FileIdentity> identify(const std::string& path) override;
  Result<FileStamp> stamp(const std::string& path) override;
  Result<std::string> resolveLink(const std::string& path) override;
  Result<std::vector<std::string>> listDir(const std::string& dir) override;
  Status makeDirs(const std::string& path, unsigned mode) override;
  Result<TempFile> createTemp(const std::string& dir, std::string_view prefix,
                              std::string_view suffix) override;
  Result<int> lockExclusive(int handle) override;
  void unlock(int lockHandle) override;
  Result<int> tryLockFile(const std::string& path) override;
  Status removeIfUnlocked(const std::string& path) override;
  Status setMode(int handle, unsigned mode) override;
  Status write(int handle, std::string_view data) override;
  Status sync(int handle) override;
  Status close(int handle) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status remove(const std::string& path) override;
  Status writeFile(const std::string& path, std::string_view data, unsigned mode) override;
  Status syncDir(const std::string& path) override;

  // Direct access for setting up and checking.
  void put(const std::string& path, std::string data);
  std::string get(const std::string& path) const;  // "" when missing
  std::size_t fileCount() const;

 private:
  // Guards every field below.
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  // How many times each file was written or replaced: stands in for its times in a stamp.
  std::map<std::string, std::int64_t> generation_;
  std::int64_t nextGeneration_ = 1;
  std::map<int, std::string> open_;   // handle -> path of a temporary file being written
  std::map<int, std::string> locks_;  // lock handle -> path of the file it locks
  int nextHandle_ = 3;
  long nextTemp_ = 0;
};

}  // namespace orvask::testing
