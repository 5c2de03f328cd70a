// Crash safety on Windows: a process making changes without pause is ended with
// TerminateProcess at random moments; after each end the data file must hold either the last
// state whose save returned or the one being saved, complete and parseable, and a store opened
// there again leaves no temporary file behind.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "store/testing/crash_checks.hpp"
#include "store/testing/temp_dir.hpp"
#include "base/win32_text.hpp"

namespace orvask {
namespace {

// Each start of a program under the emulator costs a tenth of a second or so.
int roundsToRun() {
  const char* env = std::getenv("ORVASK_CRASH_ROUNDS");
  return env != nullptr ? std::atoi(env) : 40;
}

// The child program beside this test's own.
std::wstring childProgram() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"store_crash_child.exe";
}

// The numbers the child has written so far, without waiting; false once the pipe has ended.
bool drain(HANDLE pipe, int& last, bool& started) {
  for (;;) {
    DWORD ready = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) return false;
    if (ready < sizeof(std::int32_t)) return true;
    std::int32_t k = 0;
    DWORD got = 0;
    if (!::ReadFile(pipe, &k, sizeof k, &got, nullptr) || got != sizeof k) return false;
    if (k < 0) {
      started = true;
    } else {
      last = k;
    }
  }
}

// Starts the child on `path`, lets it run a random while once it has started, taking the
// numbers it acknowledges into `lastAcked`, and ends it with TerminateProcess.
void runThenTerminate(std::mt19937& rng, const std::string& path, int& lastAcked) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16));
  ASSERT_TRUE(::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = L"\"" + childProgram() + L"\" \"" + win32::widen(path) + L"\"";
  PROCESS_INFORMATION pi{};
  const BOOL made = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &si, &pi);
  ::CloseHandle(writeEnd);
  ASSERT_TRUE(made) << "CreateProcessW: " << ::GetLastError();
  ::CloseHandle(pi.hThread);
  bool started = false;
  const auto startBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!started && std::chrono::steady_clock::now() < startBy &&
         drain(readEnd, lastAcked, started)) {
    ::Sleep(1);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 30000 + 500);
  while (std::chrono::steady_clock::now() < deadline) {
    drain(readEnd, lastAcked, started);
    ::Sleep(0);
  }
  const bool stillRunning = ::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
  ::TerminateProcess(pi.hProcess, 99);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  drain(readEnd, lastAcked, started);  // acknowledgements written just before the end
  ::CloseHandle(readEnd);
  ASSERT_TRUE(started) << "the child did not start";
  ASSERT_TRUE(stillRunning) << "the child stopped by itself, exit code " << code;
}

TEST(CrashSafetyWin32, TerminatedWhileSavingLeavesACompleteFile) {
  const int rounds = roundsToRun();
  std::mt19937 rng(24680);
  std::unique_ptr<testing::TempDir> dir;
  std::string folder, path;
  int lastAcked = -1;  // highest k whose save returned in the current folder
  for (int round = 0; round < rounds; ++round) {
    if (round % 20 == 0) {  // a fresh folder now and then keeps the file small
      dir = std::make_unique<testing::TempDir>();
      folder = dir->path() + "\\orvask";
      path = folder + "\\snippets.json";
      lastAcked = -1;
    }
    runThenTerminate(rng, path, lastAcked);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    testing::expectWholeAfterKill(path, folder, lastAcked, "round " + std::to_string(round));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
}

}  // namespace
}  // namespace orvask
