// Windows: the arguments come from the wide command line (the narrow argv is in the code page and
// loses what it cannot spell), the streams are binary (text mode would turn "\n" into "\r\n" in
// --print's document), and a console is written with WriteConsoleW, which shows every character
// whatever the console's code page, and leaves that code page as the user had it.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "cli/console.hpp"
#include "base/win32_text.hpp"

namespace orvask::cli {

namespace {

void writeTo(std::FILE* stream, DWORD which, std::string_view text) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) {
    std::fflush(stream);  // what went through the stream before comes first
    const std::wstring wide = win32::widen(text);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
      // A pair of surrogates stays in one write.
      if (chunk < left && IS_HIGH_SURROGATE(p[chunk - 1])) --chunk;
      if (!::WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0) break;
      p += written;
      left -= written;
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

void prepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void writeOut(std::string_view text) { writeTo(stdout, STD_OUTPUT_HANDLE, text); }
void writeErr(std::string_view text) { writeTo(stderr, STD_ERROR_HANDLE, text); }
bool flushOut() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace orvask::cli
