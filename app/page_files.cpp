// Lookup in the embedded page files; the files themselves are generated at build time.
#include "app/page_files.hpp"

namespace orvask {

const PageFile* findPageFile(std::span<const PageFile> files, std::string_view path) {
  for (const PageFile& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

}  // namespace orvask
