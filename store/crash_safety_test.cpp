// Crash safety: a process making changes without pause is killed with SIGKILL at random moments;
// after each kill the data file must hold either the last state whose save returned or the one
// being saved, complete and parseable, never empty or partial.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

// Titles "t0".."tN" make every state of the child's sequence recognisable.
int numberedCount(const std::vector<Snippet>& list) {
  int n = 0;
  for (const Snippet& s : list) {
    if (s.Title.starts_with("t")) ++n;
  }
  return n;
}

// Runs in the child: keeps creating "t<k>" records and reports k on `ackFd` once each save returned.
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

TEST(CrashSafety, KilledWhileSavingLeavesACompleteFile) {
  const char* env = std::getenv("ORVASK_CRASH_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 200;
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
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      changeForever(path, fds[1]);
    }
    ::close(fds[1]);
    // Let it run a random while, draining its acknowledgements as they come.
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

    if (!std::filesystem::exists(path)) {
      // Killed before the first (seeding) save finished: nothing was promised yet.
      ASSERT_EQ(lastAcked, -1) << "round " << round;
      continue;
    }
    const std::string text = testing::readFile(path);
    ASSERT_FALSE(text.empty()) << "round " << round;
    auto list = parseSnippetsJSON(text);
    ASSERT_TRUE(list.has_value()) << "round " << round << ": " << list.error().message();
    const int n = numberedCount(*list);
    // The file holds t0..t(n-1): either the acknowledged state or the one being saved.
    ASSERT_TRUE(n == lastAcked + 1 || n == lastAcked + 2)
        << "round " << round << ": file has " << n << " records, last acknowledged t" << lastAcked;
    for (int i = 0; i < n; ++i) ASSERT_EQ((*list)[5 + i].Title, "t" + std::to_string(i));
    lastAcked = n - 1;  // the next child continues from what the file holds
  }
}

}  // namespace
}  // namespace orvask
