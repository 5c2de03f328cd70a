// A path the user chose, in the form that Windows opens past MAX_PATH (260) whatever the system's
// long-path setting: "\\?\C:\..." or "\\?\UNC\server\share\...". The manifest's longPathAware
// suffices only where long paths are turned on; the prefix works everywhere.
#pragma once

#include <string>
#include <string_view>

namespace orvask {

// Paths this long or longer are given the prefix: the store writes a temporary file beside the
// chosen one, whose name is longer.
inline constexpr std::size_t kLongPathFrom = 200;

// `path` (UTF-8, as a file dialog gives it: absolute, backslashes) with the prefix when it is at
// least kLongPathFrom bytes long; shorter paths, relative ones and those that have the prefix
// already are returned as they are, so that what the user sees stays familiar.
std::string longPathForm(std::string_view path);

}  // namespace orvask
