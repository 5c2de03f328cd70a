// Telling a data file that is there but does not read from one that reads or is missing, for the
// recovery offered in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/platform.hpp"
#include "store/snippet.hpp"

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

// The collection `now` with the effect of one import taken out: `before` is the collection the
// import started from, `after` the one it left. A record made, changed or deleted since the import
// stays as `now` has it (a change of place alone does not count); one the import brought in that
// nobody touched since goes; one it changed goes back to its version in `before`; one it took
// away comes back. When nobody reordered since, the order is that of `before`, with the records
// made since after it; otherwise the order of `now` stays, and what comes back goes right after
// the record it followed in `before`. Orders are left for the caller to number.
std::vector<Snippet> withoutImport(const std::vector<Snippet>& before,
                                   const std::vector<Snippet>& after,
                                   const std::vector<Snippet>& now);

}  // namespace orvask
