// Temporary files that later replace a file by a rename: created beside it and locked against the
// clean-up of other instances until renamed or discarded, and that clean-up itself.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/platform.hpp"

namespace orvask {

// A new temporary file `dir`/`prefix`<random>`suffix` (see FileSystem::createTemp), holding an
// exclusive lock from creation until this object ends. The owner closes, renames or removes the
// file itself; the lock outlives the close, so the file stays locked until its rename is done.
class LockedTemp {
 public:
  [[nodiscard]] static Result<LockedTemp> create(FileSystem& fs, const std::string& dir,
                                                 std::string_view prefix, std::string_view suffix);
  LockedTemp(LockedTemp&& other) noexcept;
  LockedTemp& operator=(LockedTemp&&) = delete;
  ~LockedTemp();

  int handle() const { return file_.handle; }
  const std::string& path() const { return file_.path; }

 private:
  LockedTemp(FileSystem& fs, TempFile file, int lock)
      : fs_(&fs), file_(std::move(file)), lock_(lock) {}

  FileSystem* fs_;
  TempFile file_;
  int lock_;  // -1 when the file system could not lock
};

// Removes the files `dir`/`prefix`<six letters or digits>`suffix` that no one holds locked: what
// writers killed half way left behind. Other names are never touched; failures are ignored.
void removeStaleTemps(FileSystem& fs, const std::string& dir, std::string_view prefix,
                      std::string_view suffix);

// Writes `data` to `path` the durable way: a new locked temporary file beside it
// ("<name>-<random>.tmp"), flushed, renamed over `path`, the folder flushed. On failure `path`
// is as it was and the temporary file is gone.
[[nodiscard]] Status replaceFileDurably(FileSystem& fs, const std::string& path,
                                        std::string_view data);

// The folder part of a file's path ("" for a bare name), and the name part.
std::string folderOf(const std::string& file);
std::string baseNameOf(const std::string& file);
// `name` in `folder`, with a separator between them unless the folder ends in one: `\\` for a
// Windows folder (a drive or a share), `/` otherwise.
std::string joinPath(const std::string& folder, std::string_view name);

}  // namespace orvask
