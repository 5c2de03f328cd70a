#include "shell/win32/long_path.hpp"

namespace orvask {

std::string longPathForm(std::string_view path) {
  if (path.size() < kLongPathFrom || path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
    return std::string(path);
  }
  const bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  // The prefix turns off the system's clean-up of the path, so only clean ones get it.
  for (std::string_view bad : {"\\.\\", "\\..\\", "/"}) {
    if (path.find(bad) != std::string_view::npos) return std::string(path);
  }
  if (drive) return "\\\\?\\" + std::string(path);
  if (path.starts_with("\\\\")) return "\\\\?\\UNC\\" + std::string(path.substr(2));
  return std::string(path);
}

}  // namespace orvask
