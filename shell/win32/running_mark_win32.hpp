// How the installer and the uninstaller find a running Orvask, which often runs hidden in the
// tray, before they replace or remove its files: every running orvask.exe holds the named mutex,
// and its window closes when it receives the registered quit message. packaging/windows/orvask.nsi
// uses the same names.
#pragma once

#include <windows.h>

namespace orvask {

inline constexpr wchar_t kRunningMutexName[] = L"Local\\Orvask.Running";
inline constexpr wchar_t kQuitForSetupMessage[] = L"Orvask.QuitForSetup";

// Held for the life of the process.
class RunningMark {
 public:
  RunningMark() : handle_(CreateMutexW(nullptr, FALSE, kRunningMutexName)) {}
  ~RunningMark() {
    if (handle_) CloseHandle(handle_);
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace orvask
