// Test doubles for the platform seams: a file system that fails chosen calls, a settable clock and
// a random source that can be made to fail.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/platform.hpp"
#include "store/records.hpp"

namespace orvask::testing {

enum class FsOp {
  ReadFile,
  Identify,
  Stamp,
  ResolveLink,
  ListDir,
  MakeDirs,
  CreateTemp,
  Lock,
  LockFile,  // the data file's lock; EWOULDBLOCK stands for another holder
  RemoveIfUnlocked,
  SetMode,
  Write,
  Sync,
  Close,
  Rename,
  Remove,
  WriteFile,
  SyncDir
};

// Passes every call to the real file system, except those told to fail: failOn(op, n, err) makes
// the n-th call of that kind from now on (1 = the next one) fail with errno `err` instead, and
// with `times` that many calls in a row from it.
class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner = systemFileSystem()) : inner_(inner) {}

  void failOn(FsOp op, int nth, int err, int times = 1);
  // Makes every call of that kind fail until cleared.
  void failAlways(FsOp op, int err);
  void clear();
  int calls(FsOp op) const;
  // Runs `hook` at the start of every call of that kind (before any failure is injected), on
  // the calling thread, with the call's path (its folder for CreateTemp, its source for Rename,
  // "" for calls on a handle); an empty hook removes it. Set hooks before the calls they watch.
  using Hook = std::function<void(const std::string& path)>;
  void onCall(FsOp op, Hook hook);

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

 private:
  // The errno to fail this call with, if it is to fail.
  std::optional<int> shouldFail(FsOp op, const std::string& path = {});

  struct Plan {
    int remaining = 0;  // calls left before the failing one; -1 when it fails every time
    int err = 0;
    int times = 1;  // calls in a row that fail from there
  };
  FileSystem& inner_;
  mutable std::mutex mu_;  // guards plans_ and calls_
  std::map<FsOp, Plan> plans_;
  std::map<FsOp, int> calls_;
  std::map<FsOp, Hook> hooks_;  // set before use, read without `mu_`
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point t) : now_(t) {}
  std::chrono::system_clock::time_point now() override { return now_.load(); }
  // Moves on only with advance() and the waits, never with set().
  std::chrono::steady_clock::time_point monotonicNow() override {
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + elapsed_.load();
  }
  void sleepFor(std::chrono::nanoseconds d) override { advance(d); }
  // Local time is UTC unless a test moves it.
  std::chrono::seconds utcOffset(std::chrono::system_clock::time_point) override {
    return offset_.load();
  }
  void setUtcOffset(std::chrono::seconds offset) { offset_ = offset; }
  void set(std::chrono::system_clock::time_point t) { now_ = t; }
  void advance(std::chrono::nanoseconds d) {
    now_ = now_.load() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    elapsed_ = elapsed_.load() + d;
  }

 private:
  std::atomic<std::chrono::system_clock::time_point> now_;
  std::atomic<std::chrono::seconds> offset_{std::chrono::seconds(0)};
  std::atomic<std::chrono::nanoseconds> elapsed_{std::chrono::nanoseconds(0)};
};

// Secure bytes from the real source, or a failure when broken.
class BreakableRandom final : public RandomSource {
 public:
  Status fill(std::span<unsigned char> out) override;
  std::atomic<bool> broken{false};
};

// A clock reading for 2025-03-14T05:07:09Z plus `extraSeconds`.
std::chrono::system_clock::time_point sampleTime(int extraSeconds = 0);

// Puts a backup of an empty collection taken at `t` beside `dataFile`, so that the changes of
// that day take no backup of their own: for tests that count or fail the
// file calls of a save.
void markBackedUpToday(const std::string& dataFile,
                       std::chrono::system_clock::time_point t = sampleTime());

// An environment whose configuration folder is `folder` on every platform, with nothing else
// set (no data file named outright).
inline EnvLookup configFolderOnly(std::string folder) {
  return [folder = std::move(folder)](const char* name) -> std::string {
    const std::string_view n = name;
    return n == "XDG_CONFIG_HOME" || n == "HOME" || n == "AppData" ? folder : std::string();
  };
}

}  // namespace orvask::testing
