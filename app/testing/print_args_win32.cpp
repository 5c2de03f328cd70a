// Writes the arguments it was started with, one a line in UTF-8, to the file named by the first:
// what the C runtime split the command line into.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::string text;
  for (int i = 2; i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    text.append(arg).push_back('\n');
  }
  // Written whole under a temporary name and then renamed, so a reader never sees half of it.
  const std::wstring done = argv[1];
  const std::wstring part = done + L".part";
  FILE* f = ::_wfopen(part.c_str(), L"wb");
  if (f == nullptr) return 1;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return ::MoveFileExW(part.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
