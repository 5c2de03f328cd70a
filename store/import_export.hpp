// Writing export documents, shared by the Store and orvask-cli, which exports without opening a
// Store so that it never creates or rewrites the data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "store/platform.hpp"
#include "store/snippet.hpp"

namespace orvask {

// Where an export to `file` is to be written: `file` with links at its end followed. Refuses a
// target that exists and is not a regular file (a FIFO would hold the writer until someone reads
// it) and one that is the data file `dataFile` itself, judged by device and inode, so that links
// and other spellings of its path are caught too. A target that does not exist yet is fine.
[[nodiscard]] Result<std::string> exportTarget(FileSystem& fs, const std::string& file,
                                               const std::string& dataFile);

// Writes `records`, sorted stably by Order, to `target` (as exportTarget gave it) as a version-1
// document stamped with the clock's time in "exportedAt". The document is written to a temporary
// file beside the target, flushed and renamed over it with permission 0644, so the target holds
// either its earlier content or the whole export; a failure removes the temporary file. The
// temporary files of earlier exports to the same target that no writer holds locked (left by
// one that was killed) are removed first. No folder is made. Gives the count.
[[nodiscard]] Result<std::int64_t> writeExportFile(FileSystem& fs, Clock& clock,
                                                   const std::string& target,
                                                   std::vector<Snippet> records);

}  // namespace orvask
