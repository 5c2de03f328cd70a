// The child of the Windows crash-safety test: writes -1 to standard output as soon as it runs,
// then opens the store at the path it is given and creates "t<k>" records without pause,
// writing k (a 32-bit number, as raw bytes) once each save has returned.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>

#include "store/store.hpp"
#include "base/win32_text.hpp"

namespace {

bool report(HANDLE out, std::int32_t k) {
  DWORD written = 0;
  return ::WriteFile(out, &k, sizeof k, &written, nullptr) && written == sizeof k;
}

int numberedCount(const std::vector<orvask::Snippet>& list) {
  int n = 0;
  for (const orvask::Snippet& s : list) {
    if (s.Title.starts_with("t")) ++n;
  }
  return n;
}

}  // namespace

int main() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!report(out, -1)) return 5;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) return 2;
  const std::string path = orvask::win32::narrow(argv[1]);
  auto store = orvask::Store::NewStore(path);
  if (!store) return 3;
  for (int k = numberedCount((*store)->List());; ++k) {
    const std::string n = std::to_string(k);
    // A body of some length makes the writes span more than one page of the file.
    if (!(*store)->Create({"t" + n, "body " + n + std::string(200 + k % 700, 'x'), k % 3 == 0})) {
      return 4;
    }
    if (!report(out, k)) return 5;
  }
}
