// Telling a data file that is there but does not read from one that reads or is missing, for the
// recovery offered in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/platform.hpp"

namespace orvask {

struct BrokenDataFile {
  std::string target;        // the file the data lives in, links followed
  std::string message;       // what opening the store reports, the reader's description included
  std::int64_t offset = -1;  // the byte where reading stopped, when the reader names one
};

// The data file at `path` when it exists but cannot be read or parsed by the rules of opening; none
// when it reads (an empty or blank file reads as an empty collection), is missing, or cannot even
// be looked at (a file where its folder should be).
std::optional<BrokenDataFile> inspectDataFile(FileSystem& fs, const std::string& path);

}  // namespace orvask
