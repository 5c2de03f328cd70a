// Crash safety: a process making changes (or exports, or backups) without pause is killed with
// SIGKILL at random moments; after each kill the data file must hold either the last state whose
// save returned or the one being saved, complete and parseable, never empty or partial, and so
// must the export file and every backup.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/backups.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/crash_checks.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using testing::numberedCount;

// Runs in the child: keeps creating "t<k>" records and reports k on `ackFd` once each save
// returned.
[[noreturn]] void changeForever(const std::string& path, int ackFd) {
  auto store = Store::NewStore(path);
  if (!store) _exit(3);
  for (int k = numberedCount((*store)->List());; ++k) {
    const std::string n = std::to_string(k);
    // A body of some length makes the writes span more than one page of the file.
    if (!(*store)->Create({"t" + n, "body " + n + std::string(200 + k % 700, 'x'), k % 3 == 0})) {
      _exit(4);
    }
    if (::write(ackFd, &k, sizeof k) != sizeof k) _exit(5);
  }
}

int roundsToRun() {
  const char* env = std::getenv("ORVASK_CRASH_ROUNDS");
  return env != nullptr ? std::atoi(env) : 200;
}

// Forks a child running `body` with the write end of a pipe, lets it run a random while, taking
// the numbers it acknowledges into `lastAcked`, and kills it with SIGKILL.
void runThenKill(std::mt19937& rng, int& lastAcked, const std::function<void(int)>& body) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    _exit(7);
  }
  ::close(fds[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 30000 + 500);
  auto drain = [&](int timeoutMs) {
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
      int k;
      if (::read(fds[0], &k, sizeof k) != sizeof k) break;
      lastAcked = k;
      timeoutMs = 0;
    }
  };
  while (std::chrono::steady_clock::now() < deadline) drain(1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  drain(0);  // acknowledgements written just before the kill
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;
}

// The numbered records t0..t(n-1) of a complete document, checked to be exactly those; n.
int checkedNumbered(const std::string& text, const std::string& what) {
  EXPECT_TRUE(text.ends_with("}\n")) << what << " is cut short";
  auto list = parseSnippetsJSON(text);
  EXPECT_TRUE(list.has_value()) << what << ": " << (list ? "" : list.error().message());
  if (!list) return -1;
  const int n = numberedCount(*list);
  for (int i = 0; i < n; ++i) EXPECT_EQ((*list)[5 + i].Title, "t" + std::to_string(i)) << what;
  return n;
}

TEST(CrashSafety, KilledWhileSavingLeavesACompleteFile) {
  const int rounds = roundsToRun();
  std::mt19937 rng(12345);
  std::unique_ptr<testing::TempDir> dir;
  std::string path;
  int lastAcked = -1;  // highest k whose save returned in the current folder
  for (int round = 0; round < rounds; ++round) {
    if (round % 25 == 0) {  // a fresh folder now and then keeps the file small
      dir = std::make_unique<testing::TempDir>();
      path = dir->path() + "/orvask/snippets.json";
      lastAcked = -1;
    }
    runThenKill(rng, lastAcked, [&](int ackFd) { changeForever(path, ackFd); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    testing::expectWholeAfterKill(path, dir->path() + "/orvask", lastAcked,
                                  "round " + std::to_string(round));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
}

// Runs in the child: keeps creating "t<k>" and exporting the collection after each, and reports
// k on `ackFd` once the export returned.
[[noreturn]] void exportForever(const std::string& path, const std::string& out, int ackFd) {
  auto store = Store::NewStore(path);
  if (!store) _exit(3);
  for (int k = numberedCount((*store)->List());; ++k) {
    const std::string n = std::to_string(k);
    if (!(*store)->Create({"t" + n, "body " + n + std::string(200 + k % 700, 'y'), false})) {
      _exit(4);
    }
    if (!(*store)->ExportToFile(out)) _exit(6);
    if (::write(ackFd, &k, sizeof k) != sizeof k) _exit(5);
  }
}

// A process exporting without pause is killed at random moments: the data file is never harmed,
// and the export path holds either the earlier export or the new one, each complete.
TEST(CrashSafety, KilledWhileExportingLeavesBothFilesWhole) {
  const int rounds = roundsToRun();
  std::mt19937 rng(54321);
  std::unique_ptr<testing::TempDir> dir;
  std::string path, out;
  int exported = 0;  // numbered records of the export file on disk, 0 while there is none
  for (int round = 0; round < rounds; ++round) {
    if (round % 25 == 0) {
      dir = std::make_unique<testing::TempDir>();
      path = dir->path() + "/orvask/snippets.json";
      out = dir->path() + "/backup.json";
      exported = 0;
    }
    const std::string trace = "round " + std::to_string(round);
    // The child continues from the data file: its first export holds one record more.
    const int start = std::filesystem::exists(path)
                          ? numberedCount(parseSnippetsJSON(testing::readFile(path)).value())
                          : 0;
    int lastAcked = -1;
    runThenKill(rng, lastAcked, [&](int ackFd) { exportForever(path, out, ackFd); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    if (!std::filesystem::exists(path)) {
      ASSERT_EQ(lastAcked, -1) << trace;
      continue;
    }
    const int n = checkedNumbered(testing::readFile(path), trace + ", data file");
    ASSERT_FALSE(::testing::Test::HasFailure());
    if (!std::filesystem::exists(out)) {
      ASSERT_EQ(lastAcked, -1) << trace;
      continue;
    }
    const std::string text = testing::readFile(out);
    const int m = checkedNumbered(text, trace + ", export");
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_NE(text.find("\n  \"exportedAt\": \""), std::string::npos) << trace;
    // The earlier export, the last acknowledged one, or the one being written after it.
    const bool earlier = lastAcked == -1 && (m == exported || m == start + 1);
    const bool acked = lastAcked >= 0 && (m == lastAcked + 1 || m == lastAcked + 2);
    ASSERT_TRUE(earlier || acked) << trace << ": export has " << m << ", before " << exported
                                  << ", last acknowledged t" << lastAcked;
    ASSERT_LE(m, n) << trace;
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0644u) << trace;
    exported = m;
  }
}

// Runs in the child: a clock that moves on a day before each change makes every change take the
// day's backup first, so the child writes and prunes backups without pause.
[[noreturn]] void backUpForever(const std::string& path, std::chrono::system_clock::time_point from,
                                int ackFd) {
  testing::FakeClock clock(from);
  auto store = Store::NewStore(path, Platform{.clock = &clock});
  if (!store) _exit(3);
  for (int k = numberedCount((*store)->List());; ++k) {
    clock.advance(std::chrono::hours(24));
    const std::string n = std::to_string(k);
    if (!(*store)->Create({"t" + n, "body " + n + std::string(200 + k % 700, 'z'), false})) {
      _exit(4);
    }
    if ((*store)->TakeBackupWarning()) _exit(6);
    if (::write(ackFd, &k, sizeof k) != sizeof k) _exit(5);
  }
}

// A process taking backups without pause is killed at random moments: the data file stays whole,
// every backup there before the kill is still there byte for byte (or was pruned as one of the
// oldest beyond the newest 30), and every file under a backup's name is a complete document. The
// folder starts full, so the kills meet pruning as well as writing.
TEST(CrashSafety, KilledWhileBackingUpLeavesTheDataFileAndEveryEarlierBackupWhole) {
  const int rounds = roundsToRun();
  std::mt19937 rng(777);
  std::unique_ptr<testing::TempDir> dir;
  std::string path, folder;
  int lastAcked = -1;
  std::map<std::string, std::string> before;  // the backups after the previous round
  for (int round = 0; round < rounds; ++round) {
    if (round % 25 == 0) {
      dir = std::make_unique<testing::TempDir>();
      path = dir->path() + "/orvask/snippets.json";
      folder = dir->path() + "/orvask/backups";
      lastAcked = -1;
      before.clear();
      // A full set of older backups, so that every backup written prunes one from the start.
      std::filesystem::create_directories(folder);
      for (std::size_t i = 0; i < kKeptBackups; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "snippets-2001%02zu%02zu-000000-000.json", i / 28 + 1,
                      i % 28 + 1);
        const std::string text = encodeDocument(1, "2001-01-01T00:00:00Z", {});
        testing::writeFile(folder + "/" + name, text);
        before[name] = text;
      }
    }
    const std::string trace = "round " + std::to_string(round);
    // Each child's days follow the last one's (a child makes far fewer than 60 changes), so
    // its backups are the newest; 1000 rounds stay well inside the clock's range.
    const auto from = testing::sampleTime() + std::chrono::hours(24 * 60 * round);
    runThenKill(rng, lastAcked, [&](int ackFd) { backUpForever(path, from, ackFd); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (!std::filesystem::exists(path)) {
      ASSERT_EQ(lastAcked, -1) << trace;
      continue;
    }
    const int n = checkedNumbered(testing::readFile(path), trace + ", data file");
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_TRUE(n == lastAcked + 1 || n == lastAcked + 2) << trace;
    lastAcked = n - 1;

    std::map<std::string, std::string> now;
    if (std::filesystem::exists(folder)) {
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!isBackupName(name)) continue;
        now[name] = testing::readFile(e.path().string());
        const int m = checkedNumbered(now[name], trace + ", backup " + name);
        ASSERT_FALSE(::testing::Test::HasFailure());
        // A backup holds the collection before a change: never more than the data file.
        ASSERT_LE(m, n) << trace << ", " << name;
      }
    }
    // A kill between a backup's rename and its pruning leaves one more than there was.
    ASSERT_LE(now.size(), std::max(before.size(), kKeptBackups) + 1) << trace;
    ASSERT_GE(now.size(), std::min(before.size(), kKeptBackups)) << trace;
    const std::string oldestKept = now.empty() ? "" : now.begin()->first;
    for (const auto& [name, text] : before) {
      if (const auto it = now.find(name); it != now.end()) {
        ASSERT_EQ(it->second, text) << trace << ": " << name << " changed";
      } else {
        ASSERT_LT(name, oldestKept) << trace << ": " << name << " lost, not pruned";
      }
    }
    before = std::move(now);
  }
}

}  // namespace
}  // namespace orvask
