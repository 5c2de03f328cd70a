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
  bool blank = false;        // it reads, as an empty collection, but holds only white space
};

// The data file at `path` when it exists but cannot be read or parsed by the rules of opening, or
// when it is empty or blank (it then reads as an empty collection, and `blank` says so); none when
// it reads otherwise, is missing, or cannot even be looked at (a file where its folder should be).
std::optional<BrokenDataFile> inspectDataFile(FileSystem& fs, const std::string& path);

}  // namespace orvask
