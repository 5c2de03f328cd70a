// Hostile and huge input for the reader: huge strings and files, bad bytes everywhere, NUL bytes.
// Each gives a clear result without crashing, and memory stays near the size of the input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "store/snippet_json.hpp"

namespace orvask {
namespace {

using ::testing::HasSubstr;

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(HostileInput, HundredMegabyteString) {
  constexpr std::size_t kSize = 100u << 20;
  std::string text = "[{\"title\":\"t\",\"body\":\"";
  text.reserve(kSize + 64);
  // Mostly plain text with a multi-byte character and an escape now and then.
  while (text.size() < kSize) text += "abcdefghijklmnopqrstuvwxyz0123456789 あいう\\n";
  text += "\"}]";
  const long before = peakRssKb();
  auto got = parseSnippetsJSON(text);
  const long grownMb = (peakRssKb() - before) / 1024;
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_GT(got->at(0).Body.size(), kSize * 9 / 10);
  std::printf("peak memory grew by %ld MB while reading a 100 MB input\n", grownMb);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The decoded body is about as large as the input; growing it may briefly need a second copy.
  // (Sanitizer builds keep freed memory in quarantine, so the figure means nothing there.)
  EXPECT_LT(grownMb, 3 * 100);
#endif
}

TEST(HostileInput, HundredThousandRecords) {
  std::string text = "{\"version\":1,\"snippets\":[";
  for (int i = 0; i < 100000; ++i) {
    if (i) text += ',';
    text += "{\"id\":\"" + std::to_string(i) + "\",\"title\":\"定型文" + std::to_string(i) +
            "\",\"body\":\"本文\\nです\",\"favorite\":" + (i % 7 ? "false" : "true") +
            ",\"useCount\":" + std::to_string(i % 50) + ",\"order\":" + std::to_string(i) +
            ",\"createdAt\":\"2025-03-14T05:07:09Z\",\"updatedAt\":\"2025-03-14T05:07:09Z\"}";
  }
  text += "]}";
  auto got = parseSnippetsJSON(text);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 100000u);
  EXPECT_EQ(got->back().Title, "定型文99999");
  EXPECT_EQ(got->at(7).Favorite, true);
}

TEST(HostileInput, BadBytesAndNulsEverywhere) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // a part of the error, or "" when the read succeeds
  };
  const Case cases[] = {
      {"invalid byte between tokens", "[\xFF]", "byte 0xFF"},
      {"invalid byte before a key", "{\xC3\"snippets\":[]}", "a string as object key"},
      {"invalid byte in a key: no match, skipped", "{\"snip\xFFpets\":1}", ""},
      {"invalid bytes in every string", "[{\"id\":\"\xFE\",\"title\":\"\xC0\",\"body\":\"\xED\xBF\xBF\"}]", ""},
      {"raw NUL inside a string", std::string("[{\"title\":\"a\0b\"}]", 17), "controls must be escaped"},
      {"raw NUL between tokens", std::string("[\0]", 3), "byte 0x00"},
      {"NUL after the document", std::string("[]\0", 3), "end of input"},
      {"only NUL", std::string("\0", 1), "byte 0x00"},
      {"escaped NUL everywhere", "[{\"\\u0000\":\"\\u0000\",\"body\":\"\\u0000\"}]", ""},
      {"lone surrogates in keys", "[{\"\\udc00title\":1}]", ""},
      {"truncated after backslash", "[{\"body\":\"\\", "an escape character"},
      {"truncated inside unicode escape", "[{\"body\":\"\\u00", "four hexadecimal digits"},
      {"truncated multi-byte at the end", "[{\"body\":\"\xE3\x81", "'\"' to close the string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseSnippetsJSON(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().message(), HasSubstr(c.want));
    }
  }
  auto got = parseSnippetsJSON("[{\"id\":\"\xFE\",\"body\":\"\xED\xBF\xBF\"}]");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at(0).ID, "\uFFFD");
  EXPECT_EQ(got->at(0).Body, "\uFFFD\uFFFD\uFFFD");
}

TEST(HostileInput, HugeNumbersAndLongMembers) {
  // Skipped members may hold numbers of any size; integer fields may not.
  const std::string digits(100000, '9');
  EXPECT_TRUE(parseSnippetsJSON("{\"x\":" + digits + ",\"y\":-0." + digits + "e-" + digits + "}"));
  auto got = parseSnippetsJSON("[{\"useCount\":" + digits + "}]");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), HasSubstr("outside the signed 64-bit range"));
  // A key of a megabyte is read and skipped.
  EXPECT_TRUE(parseSnippetsJSON("{\"" + std::string(1 << 20, 'k') + "\":[],\"snippets\":[]}"));
}

}  // namespace
}  // namespace orvask
