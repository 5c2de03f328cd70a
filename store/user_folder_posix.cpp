// The user's configuration folder on POSIX systems, and the environment read as it is (POSIX
// environments hold bytes, UTF-8 on every system we run on).
#include <cstdlib>

#include "store/records.hpp"

namespace orvask {

std::string systemEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

Result<std::string> configDataPath(const EnvLookup& env, std::string_view folder,
                                   std::string_view file) {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = env("HOME");
    if (home.empty()) {
      return std::unexpected(Error("neither $XDG_CONFIG_HOME (absolute) nor $HOME is defined"));
    }
    base = home + "/.config";
  }
  if (base.back() != '/') base.push_back('/');
  return base.append(folder).append("/").append(file);
}

bool isAbsolutePath(std::string_view path) { return path.starts_with('/'); }

}  // namespace orvask
