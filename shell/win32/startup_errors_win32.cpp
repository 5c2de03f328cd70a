/*
 * Reports a failed start in the log and, when there is advice to give, in a message box.
 * reportFailedStart trims the error text, derives the program's folder for the advice and logs
 * before it opens the box, because MessageBoxW returns only once the user closes it. A log that
 * cannot be opened is skipped, so the box still appears.
 */
#include "shell/win32/startup_errors_win32.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/local_folder_win32.hpp"
#include "shell/win32/startup_errors.hpp"
#include "base/win32_text.hpp"

namespace orvask {

namespace {

std::string utcNow() {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return text;
}

// Appended whole, so that two failed starts at once leave two readable entries.
void appendToLog(const std::string& entry) {
  const std::wstring folder = localAppFolder();
  if (folder.empty()) return;
  const std::wstring path = folder + L"\\orvask.log";
  // FILE_APPEND_DATA without FILE_WRITE_DATA puts each write at the file's current end, and
  // sharing for write lets another process log meanwhile.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

void reportFailedStart(std::string_view errorOutput) {
  std::string_view error = errorOutput;
  if (error.starts_with("Error: ")) error.remove_prefix(7);
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.remove_suffix(1);

  const std::wstring exe = runningExecutablePath();
  const std::size_t cut = exe.find_last_of(L"\\/");
  // "C:\Apps\orvask.exe" gives "C:\Apps"; the fallback name "orvask.exe" has no separator and
  // gives ".".
  const std::string folder = win32::narrow(cut == std::wstring::npos ? L"." : exe.substr(0, cut));
  const std::optional<std::string> advice = startupFailureAdvice(error, folder);
  appendToLog(startupLogEntry(utcNow(), advice.value_or(""), error));
  if (!advice) return;
  const std::wstring text = win32::widen(*advice + "\n\n(" + std::string(error) + ")");
  MessageBoxW(nullptr, text.c_str(), L"Orvask", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace orvask
