/*
 * Asks Windows for the user's data folder and the running program's path, and turns a failure of
 * either into a plain return value.
 */
#include "shell/win32/local_folder_win32.hpp"

#include <shlobj.h>
#include <windows.h>

namespace orvask {

std::wstring localAppFolder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) &&
      local && *local) {
    folder = std::wstring(local) + L"\\Orvask";
  }
  CoTaskMemFree(local);
  if (!folder.empty() && !CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return L"";
  }
  return folder;
}

std::wstring runningExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"orvask.exe";
    // A result equal to the buffer's size means the path was cut off, so 260 characters grow to
    // 520 and the call is repeated.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace orvask
