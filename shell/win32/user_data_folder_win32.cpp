/*
 * Settles on one storage folder under the local application data and, before returning it, tries
 * to bring an older folder there. webViewUserDataFolder names the candidates under the roaming
 * data, and carryOverWebViewData takes the first that is a folder. A rename is tried first; when
 * the system reports another volume, copyTree fills a neighbouring folder that is then renamed
 * into place. The new folder's existence is the only record that the work is done, so the call has
 * to come before anything else creates that folder.
 */
#include "shell/win32/user_data_folder_win32.hpp"

#include <shlobj.h>
#include <windows.h>

#include <vector>

#include "shell/win32/host_rules.hpp"
#include "shell/win32/local_folder_win32.hpp"
#include "base/win32_text.hpp"

namespace orvask {

namespace {

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A copy of the tree at `from` as `to`; links are not followed.
Status copyTree(const std::wstring& from, const std::wstring& to) {
  if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(win32::lastError("cannot make", win32::narrow(to)));
  }
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return std::unexpected(win32::lastError("cannot list", win32::narrow(from)));
  }
  Status result;
  do {
    const std::wstring name = found.cFileName;
    // `continue` still evaluates the loop's condition, so the search moves on to the next name.
    // Without this test the recursion would enter the folder itself and its parent.
    if (name == L"." || name == L"..") continue;
    const std::wstring source = from + L"\\" + name, target = to + L"\\" + name;
    // Tested before the directory bit, because a junction carries both attributes and would
    // otherwise be walked into.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      result = copyTree(source, target);
    } else if (!CopyFileW(source.c_str(), target.c_str(), TRUE)) {
      result = std::unexpected(win32::lastError("cannot copy", win32::narrow(source)));
    }
  } while (result && FindNextFileW(search, &found));
  FindClose(search);
  return result;
}

std::wstring roamingFolder() {
  PWSTR roaming = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)) && roaming) {
    folder = roaming;
  }
  // Needed whether or not the call succeeded; a null pointer is accepted.
  CoTaskMemFree(roaming);
  return folder;
}

}  // namespace

Result<bool> carryOverWebViewData(std::span<const std::wstring> oldFolders,
                                  const std::wstring& newFolder) {
  // Anything of that name counts, a file as well as a folder, and ends the work with false rather
  // than an error.
  if (GetFileAttributesW(newFolder.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  for (const std::wstring& old : oldFolders) {
    if (!isFolder(old)) continue;
    // Without flags this is a pure rename, which fails with ERROR_NOT_SAME_DEVICE across volumes.
    // Any other failure ends the call; later candidates are not tried.
    if (MoveFileExW(old.c_str(), newFolder.c_str(), 0)) return true;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) {
      return std::unexpected(win32::lastError("cannot move " + win32::narrow(old) + " to",
                                              win32::narrow(newFolder)));
    }
    // Into a folder of another name first, so that a copy cut short is never taken for done.
    const std::wstring partial = newFolder + L".partial";
    if (auto copied = copyTree(old, partial); !copied) return std::unexpected(copied.error());
    if (!MoveFileExW(partial.c_str(), newFolder.c_str(), 0)) {
      return std::unexpected(win32::lastError("cannot rename", win32::narrow(partial)));
    }
    return true;
  }
  return false;
}

std::wstring webViewUserDataFolder(std::string* problem) {
  const std::wstring local = localAppFolder();
  if (local.empty()) return L"";
  const std::wstring folder = local + L"\\WebView2";
  const std::wstring roaming = roamingFolder();
  if (!roaming.empty()) {
    // The running program's own old folder, else the one of the name it was shipped under.
    const std::string exe = win32::narrow(runningExecutablePath());
    const std::string base = win32::narrow(roaming);
    std::vector<std::wstring> old{win32::widen(webViewDataFolder(base, exe))};
    const std::wstring shipped = win32::widen(webViewDataFolder(base, "orvask.exe"));
    // Paths that differ only in case name the same folder, so the shipped one is then not listed
    // twice.
    if (_wcsicmp(shipped.c_str(), old.front().c_str()) != 0) old.push_back(shipped);
    // A failure only fills `problem`; the new folder's path is returned either way.
    if (auto carried = carryOverWebViewData(old, folder); !carried && problem) {
      *problem = "the web view's earlier storage was not carried over: " + carried.error().message();
    }
  }
  return folder;
}

}  // namespace orvask
