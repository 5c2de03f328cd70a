// Writing export documents, shared by the Store and orvask-cli, which exports without opening a
// Store so that it never creates or rewrites the data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/error.hpp"
#include "store/platform.hpp"
#include "store/snippet.hpp"

namespace orvask {

// Writes `records`, sorted stably by Order, to `file` as a version-1 document stamped with the
// clock's time in "exportedAt". The file is written in place (created 0644 or truncated); no
// temporary file and no folder is made, and a half-written file is not cleaned up. Gives the count.
[[nodiscard]] Result<std::int64_t> writeExportFile(FileSystem& fs, Clock& clock,
                                                   const std::string& file,
                                                   const std::vector<Snippet>& records);

}  // namespace orvask
