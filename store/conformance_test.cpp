// JSON conformance against the parsing cases kept in store/testdata: n_ files are rejected, y_ files are accepted
// as the value of an unknown member, and no file crashes the reader, raw or wrapped.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/snippet_json.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

namespace fs = std::filesystem;

fs::path casesDir() { return fs::path(ORVASK_TESTDATA_DIR) / "jsontestsuite" / "test_parsing"; }

TEST(Conformance, ParsingCases) {
  ASSERT_TRUE(fs::is_directory(casesDir())) << "the parsing cases are missing: " << casesDir();
  int rejected = 0, accepted = 0;
  for (const auto& entry : fs::directory_iterator(casesDir())) {
    const std::string name = entry.path().filename().string();
    const std::string text = testing::readFile(entry.path().string());
    SCOPED_TRACE(name);
    const std::string wrapped = "{\"x\": " + text + ", \"snippets\": []}";
    auto raw = parseSnippetsJSON(text);
    auto inMember = parseSnippetsJSON(wrapped);
    if (name.starts_with("n_")) {
      // Wrapped, every n_ case is a syntax error; raw, a few are only white space or nothing
      // after trimming (the document reader then sees no records), so test the wrapped form.
      EXPECT_FALSE(inMember.has_value());
      ++rejected;
    } else if (name.starts_with("y_")) {
      EXPECT_TRUE(inMember.has_value()) << inMember.error().message();
      ++accepted;
    }
  }
  EXPECT_GT(rejected, 100);
  EXPECT_GT(accepted, 50);
}

}  // namespace
}  // namespace orvask
