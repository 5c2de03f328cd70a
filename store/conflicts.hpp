// The copies that sync engines leave beside a data file changed on two machines at once: their
// names, one table for every engine, and finding them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/platform.hpp"

namespace orvask {

// The engine whose naming `name` follows as a conflict copy of the data file named
// `dataFileName` ("snippets.json"), or none. Never the data file itself, its temporary, lock
// or broken-file copies, nor a backup's name.
std::optional<std::string_view> conflictEngineOf(std::string_view dataFileName,
                                                 std::string_view name);

struct ConflictCopy {
  std::string name;    // the file's name in the data file's folder
  std::string path;    // the folder joined with the name
  std::string engine;  // whose naming it follows
};

// The conflict copies beside the data file `dataFile` (links at its end followed), sorted by
// name. A folder that cannot be listed is an error.
[[nodiscard]] Result<std::vector<ConflictCopy>> findConflictCopies(FileSystem& fs,
                                                                   const std::string& dataFile);

}  // namespace orvask
