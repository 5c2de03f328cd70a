// Test doubles for the platform seams.
#include "store/testing/fakes.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "store/records.hpp"

namespace orvask::testing {

// Wraps another file system so that tests can make chosen calls fail. The overrides that can fail
// first ask shouldFail, which runs the hook, counts the call and looks for a plan; an errno from
// it comes back as an error, otherwise the call goes on to inner_. Plans are kept per kind of
// call, so set one before the call it is meant for. The rest supplies a random source that fails
// on demand, a fixed time and a ready-made backup file.
void FaultyFileSystem::failOn(FsOp op, int nth, int err, int times) {
  std::lock_guard lock(mu_);
  // Stores the number of calls to let through: nth = 3 becomes 2, so two calls pass and the third
  // fails. A plan already set for op is replaced, and earlier calls do not count towards nth.
  plans_[op] = Plan{nth - 1, err, times};
}

void FaultyFileSystem::failAlways(FsOp op, int err) {
  std::lock_guard lock(mu_);
  // The default of 1 for times plays no part, since shouldFail returns on a negative remaining
  // before it reads it.
  plans_[op] = Plan{-1, err};
}

// Only the plans go: counts and hooks stay as they are.
void FaultyFileSystem::clear() {
  std::lock_guard lock(mu_);
  plans_.clear();
}

int FaultyFileSystem::calls(FsOp op) const {
  std::lock_guard lock(mu_);
  const auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

void FaultyFileSystem::onCall(FsOp op, Hook hook) {
  if (hook) {
    hooks_[op] = std::move(hook);
  } else {
    hooks_.erase(op);
  }
}

std::optional<int> FaultyFileSystem::shouldFail(FsOp op, const std::string& path) {
  // The hook runs before mu_ is taken, so it may itself call failOn or calls without deadlock, and
  // a plan it sets already applies to this call.
  if (const auto hook = hooks_.find(op); hook != hooks_.end()) hook->second(path);
  std::lock_guard lock(mu_);
  ++calls_[op];
  const auto it = plans_.find(op);
  if (it == plans_.end()) return std::nullopt;
  Plan& p = it->second;
  if (p.remaining < 0) return p.err;
  if (p.remaining == 0) {
    // Copied first because erase ends the life of p. With failOn(op, 2, err, 3) the first call
    // passes, the second to fourth fail as times goes 3, 2, 1, 0, and the fifth passes again.
    const int err = p.err;
    if (--p.times <= 0) plans_.erase(it);
    return err;
  }
  --p.remaining;
  return std::nullopt;
}

namespace {
std::unexpected<Error> injected(std::string_view op, std::string_view path, int err) {
  return std::unexpected(systemError(op, path, err));
}
}  // namespace

Result<std::string> FaultyFileSystem::readFile(const std::string& path) {
  if (auto e = shouldFail(FsOp::ReadFile, path)) return injected("open", path, *e);
  return inner_.readFile(path);
}
Result<FileIdentity> FaultyFileSystem::identify(const std::string& path) {
  if (auto e = shouldFail(FsOp::Identify, path)) return injected("stat", path, *e);
  return inner_.identify(path);
}
Result<FileStamp> FaultyFileSystem::stamp(const std::string& path) {
  if (auto e = shouldFail(FsOp::Stamp, path)) return injected("stat", path, *e);
  return inner_.stamp(path);
}
Result<std::string> FaultyFileSystem::resolveLink(const std::string& path) {
  if (auto e = shouldFail(FsOp::ResolveLink, path)) return injected("lstat", path, *e);
  return inner_.resolveLink(path);
}
Result<std::vector<std::string>> FaultyFileSystem::listDir(const std::string& dir) {
  if (auto e = shouldFail(FsOp::ListDir, dir)) return injected("opendir", dir, *e);
  return inner_.listDir(dir);
}
Status FaultyFileSystem::makeDirs(const std::string& path, unsigned mode) {
  if (auto e = shouldFail(FsOp::MakeDirs, path)) return injected("mkdir", path, *e);
  return inner_.makeDirs(path, mode);
}
Result<TempFile> FaultyFileSystem::createTemp(const std::string& dir, std::string_view prefix,
                                              std::string_view suffix) {
  if (auto e = shouldFail(FsOp::CreateTemp, dir)) return injected("open", dir, *e);
  return inner_.createTemp(dir, prefix, suffix);
}
Result<int> FaultyFileSystem::lockExclusive(int handle) {
  if (auto e = shouldFail(FsOp::Lock)) return injected("flock", "temporary file", *e);
  return inner_.lockExclusive(handle);
}
// Has no FsOp, as it returns nothing through which a failure could be reported; it is neither
// counted nor hooked.
void FaultyFileSystem::unlock(int lockHandle) { inner_.unlock(lockHandle); }
Result<int> FaultyFileSystem::tryLockFile(const std::string& path) {
  if (auto e = shouldFail(FsOp::LockFile, path)) return injected("flock", path, *e);
  return inner_.tryLockFile(path);
}
Status FaultyFileSystem::removeIfUnlocked(const std::string& path) {
  if (auto e = shouldFail(FsOp::RemoveIfUnlocked, path)) return injected("flock", path, *e);
  return inner_.removeIfUnlocked(path);
}
Status FaultyFileSystem::setMode(int handle, unsigned mode) {
  if (auto e = shouldFail(FsOp::SetMode)) return injected("chmod", "temporary file", *e);
  return inner_.setMode(handle, mode);
}
Status FaultyFileSystem::write(int handle, std::string_view data) {
  if (auto e = shouldFail(FsOp::Write)) return injected("write", "temporary file", *e);
  return inner_.write(handle, data);
}
Status FaultyFileSystem::sync(int handle) {
  if (auto e = shouldFail(FsOp::Sync)) return injected("fsync", "temporary file", *e);
  return inner_.sync(handle);
}
Status FaultyFileSystem::close(int handle) {
  if (auto e = shouldFail(FsOp::Close)) {
    // Like a real close that reports an error, the handle is released anyway.
    (void)inner_.close(handle);
    return injected("close", "temporary file", *e);
  }
  return inner_.close(handle);
}
Status FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (auto e = shouldFail(FsOp::Rename, from)) return injected("rename", from + " " + to, *e);
  return inner_.rename(from, to);
}
Status FaultyFileSystem::remove(const std::string& path) {
  if (auto e = shouldFail(FsOp::Remove, path)) return injected("remove", path, *e);
  return inner_.remove(path);
}
Status FaultyFileSystem::writeFile(const std::string& path, std::string_view data, unsigned mode) {
  if (auto e = shouldFail(FsOp::WriteFile, path)) return injected("open", path, *e);
  return inner_.writeFile(path, data, mode);
}
Status FaultyFileSystem::syncDir(const std::string& path) {
  if (auto e = shouldFail(FsOp::SyncDir, path)) return injected("fsync", path, *e);
  return inner_.syncDir(path);
}

Status BreakableRandom::fill(std::span<unsigned char> out) {
  if (broken) return std::unexpected(systemError("getrandom", "", ENOSYS));
  return systemRandom().fill(out);
}

std::chrono::system_clock::time_point sampleTime(int extraSeconds) {
  using namespace std::chrono;
  // Durations carry over, so extraSeconds may pass a minute or be negative: 60 gives 05:08:09 and
  // -10 gives 05:06:59.
  return sys_days{year{2025} / 3 / 14} + hours{5} + minutes{7} + seconds{9 + extraSeconds};
}

void markBackedUpToday(const std::string& dataFile, std::chrono::system_clock::time_point t) {
  const std::string name =
      "snippets-" +
      formatTime(std::chrono::floor<std::chrono::seconds>(t), TimeForm::Milliseconds) + ".json";
  const std::filesystem::path folder = std::filesystem::path(dataFile).parent_path() / "backups";
  // An ofstream does not create folders, so this must come first; an existing folder is left as it
  // is.
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file is written before the
  // return. It bypasses FaultyFileSystem, so it adds nothing to the counts and uses up no plan.
  std::ofstream(folder / name) << "[]\n";
}

}  // namespace orvask::testing
