// The embedded page files match the page this tree built byte for byte and carry the policy of
// csp.txt.
#include "app/page_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvask {
namespace {

// Binary mode keeps line ends as they are on every platform, which a byte comparison needs. A file
// that cannot be opened reads as empty.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PageFiles, MatchTheBuiltPageByteForByte) {
  const std::filesystem::path page = ORVASK_PAGE_DIR;
  ASSERT_TRUE(std::filesystem::exists(page / "index.html")) << page;
  std::vector<std::string> onDisk;
  for (const auto& e : std::filesystem::recursive_directory_iterator(page)) {
    // Directories are skipped, and generic_string writes "/" on every platform, as the embedded
    // paths do.
    if (e.is_regular_file()) onDisk.push_back(e.path().lexically_relative(page).generic_string());
  }
  // The iterator promises no order. Sorting here means the comparison below also checks that the
  // embedded list is sorted.
  std::sort(onDisk.begin(), onDisk.end());

  const auto files = embeddedPageFiles();
  std::vector<std::string> embedded;
  for (const PageFile& f : files) {
    embedded.emplace_back(f.path);
    EXPECT_EQ(f.data, slurp(page / f.path)) << f.path;
  }
  EXPECT_EQ(embedded, onDisk);

  const PageFile* index = findPageFile(files, "index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mimeType, "text/html; charset=utf-8");
  const PageFile* script = findPageFile(files, "assets/app.js");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->mimeType, "text/javascript; charset=utf-8");
  // A path matches exactly, so a bridge must strip the leading slash of a request itself.
  EXPECT_EQ(findPageFile(files, "/index.html"), nullptr);
  EXPECT_EQ(findPageFile(files, "INDEX.HTML"), nullptr);
}

TEST(PageFiles, PolicyIsTheOneLineOfCspTxt) {
  std::string csp = slurp(ORVASK_CSP_FILE);
  // Only the end is trimmed, because the embedded policy has no line end.
  while (!csp.empty() && (csp.back() == '\n' || csp.back() == '\r' || csp.back() == ' ')) {
    csp.pop_back();
  }
  // Without this, a missing file and an empty embedded policy would compare as equal.
  ASSERT_FALSE(csp.empty());
  EXPECT_EQ(embeddedContentSecurityPolicy(), csp);
}

}  // namespace
}  // namespace orvask
