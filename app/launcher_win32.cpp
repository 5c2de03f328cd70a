// Starting a program on Windows with CreateProcessW, without waiting for it: the command line is
// quoted so that the program's runtime splits it back into exactly the arguments given.
#include <windows.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/launcher.hpp"
#include "base/win32_text.hpp"

namespace orvask {

const char* const kFileManager = "explorer";

namespace {

// One argument as the C runtime's command-line splitting reads it back: in quotes when it is
// empty or holds a blank or a quote; backslashes doubled only before a quote or the closing one.
void appendQuoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

class Win32Launcher final : public ProgramLauncher {
 public:
  Status Start(const std::string& program, const std::vector<std::string>& args) override {
    std::wstring line;
    appendQuoted(line, win32::widen(program));
    for (const std::string& a : args) {
      // Windows programs (the file manager above all) take only backslashes in paths.
      std::string native = a;
      std::ranges::replace(native, '/', '\\');
      line.push_back(L' ');
      appendQuoted(line, win32::widen(native));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No application name: the program is looked up as a command is, on PATH and in the system
    // folders. No handles are inherited and no console is made for it.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                          &process)) {
      return std::unexpected(win32::lastError("start", program));
    }
    // Nothing waits for it: Windows keeps no finished child around once its handles are closed.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
  }
};

}  // namespace

ProgramLauncher& systemLauncher() {
  static Win32Launcher launcher;
  return launcher;
}

}  // namespace orvask
