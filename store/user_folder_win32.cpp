// The user's configuration folder on Windows: the roaming application data folder named by
// %AppData%, read through the wide environment so that a name outside the code page survives.
#include <windows.h>

#include "store/records.hpp"
#include "base/win32_text.hpp"

namespace orvask {

std::string systemEnv(const char* name) {
  const std::wstring wide = win32::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // unset, or set to the empty text
    if (n < value.size()) {
      value.resize(n);
      return win32::narrow(value);
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

Result<std::string> configDataPath(const EnvLookup& env, std::string_view folder,
                                   std::string_view file) {
  std::string base = env("AppData");
  if (base.empty()) return std::unexpected(Error("%AppData% is not defined"));
  if (base.back() != '\\' && base.back() != '/') base.push_back('\\');
  return base.append(folder).append("\\").append(file);
}

bool isAbsolutePath(std::string_view path) {
  // A drive's root ("C:\\..."), or a share ("\\\\server\\...").
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.starts_with("\\\\") || path.starts_with("//");
}

}  // namespace orvask
