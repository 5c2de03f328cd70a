// The document form: exact layout, member order, omitted members and string escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/json_writer.hpp"
#include "store/snippet_json.hpp"

namespace orvask {
namespace {

TEST(EncodeDocument, ExactLayout) {
  DataFile doc;
  doc.Snippets.push_back(Snippet{"a", "挨拶", "x", true, 3, "2025-03-14T05:07:09Z", 0,
                                 "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"});
  doc.Snippets.push_back(Snippet{"b", "", "", false, -2, "", 1, "", ""});
  EXPECT_EQ(encodeDocument(doc),
            "{\n"
            "  \"version\": 1,\n"
            "  \"snippets\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"title\": \"挨拶\",\n"
            "      \"body\": \"x\",\n"
            "      \"favorite\": true,\n"
            "      \"useCount\": 3,\n"
            "      \"lastUsedAt\": \"2025-03-14T05:07:09Z\",\n"
            "      \"order\": 0,\n"
            "      \"createdAt\": \"2025-01-01T00:00:00Z\",\n"
            "      \"updatedAt\": \"2025-01-02T00:00:00Z\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"title\": \"\",\n"
            "      \"body\": \"\",\n"
            "      \"favorite\": false,\n"
            "      \"useCount\": -2,\n"
            "      \"order\": 1,\n"
            "      \"createdAt\": \"\",\n"
            "      \"updatedAt\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Records that reach every branch of the writers: each member present and absent, both favourite
// values, extreme counts, escapes, raw non-ASCII text and bytes that are not UTF-8.
std::vector<Snippet> goldenRecords() {
  return {
      Snippet{"sample-greeting", "挨拶・おつかれさま", "お疲れさまです！\nよろしく😀", true, 3,
              "2025-03-14T05:07:09Z", 0, "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"},
      Snippet{"b", "", "", false, 0, "", 1, "", ""},
      Snippet{"0123456789abcdef", "<a href=\"x\">&</a>", std::string("\\\b\f\r\t\x00\x1f/\x7F", 10),
              false, INT64_MAX, "2025-12-31T23:59:59Z", INT64_MIN, "c", "u"},
      Snippet{"snip-1741928829000000000", "a\u2028b\u2029c", "a\xFF\xE3\x81 z", true, -2, "", 3,
              "2025-03-14T05:07:09Z", "2025-03-14T05:07:09Z"},
  };
}

std::string readGolden(const std::string& name) {
  std::ifstream in(std::string(ORVASK_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes of the data file and of the bridge's record form, kept in files: any change in the
// writers' output shows here, byte for byte.
TEST(EncodeDocument, MatchesTheGoldenFiles) {
  const std::vector<Snippet> records = goldenRecords();
  std::string compact;
  for (const Snippet& s : records) {
    JsonWriter w(compact, false);
    writeSnippet(w, s);
    compact.push_back('\n');
  }
  const std::string document = encodeDocument(1, "2025-03-14T05:07:09Z", records);
  EXPECT_EQ(document, readGolden("document.golden.json"));
  EXPECT_EQ(compact, readGolden("records.golden.jsonl"));
}

TEST(EncodeDocument, EmptyCollectionAndExportTime) {
  EXPECT_EQ(encodeDocument(DataFile{}), "{\n  \"version\": 1,\n  \"snippets\": []\n}\n");
  EXPECT_EQ(
      encodeDocument(DataFile{.Version = 1, .ExportedAt = "2025-03-14T05:07:09Z", .Snippets = {}}),
      "{\n  \"version\": 1,\n  \"exportedAt\": \"2025-03-14T05:07:09Z\",\n  \"snippets\": []\n}\n");
}

TEST(EncodeDocumentParts, SameTextInOrderAndStopsAtARefusal) {
  std::vector<Snippet> records;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    records.push_back(Snippet{"id" + n, "題" + n, std::string(i * 7, 'x') + "<\n>", i % 2 == 0, i,
                              i % 3 == 0 ? "" : "2025-03-14T05:07:09Z", i, "c" + n, "u" + n});
  }
  const std::string whole = encodeDocument(1, "2025-03-14T05:07:09Z", records);
  for (const std::size_t parts : {1u, 2u, 3u, 8u, 40u, 99u}) {
    SCOPED_TRACE(parts);
    std::string joined;
    int pieces = 0;
    EXPECT_TRUE(
        encodeDocumentParts(1, "2025-03-14T05:07:09Z", records, parts, [&](std::string_view piece) {
          joined.append(piece);
          ++pieces;
          return true;
        }));
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(pieces, static_cast<int>(std::min<std::size_t>(parts, records.size())));
  }
  // Nothing after the refused piece is handed over, and the call still waits for its helpers.
  int pieces = 0;
  EXPECT_FALSE(
      encodeDocumentParts(1, {}, records, 8, [&](std::string_view) { return ++pieces < 2; }));
  EXPECT_EQ(pieces, 2);
  EXPECT_TRUE(encodeDocumentParts(1, {}, {}, 4, [&](std::string_view piece) {
    return piece == "{\n  \"version\": 1,\n  \"snippets\": []\n}\n";
  }));
}

TEST(AppendJsonString, Escapes) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"html-sensitive", "<a href=\"x\">&</a>",
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls lowercase", std::string("\x00\x01\x1f\x0b", 4),
       R"("\u0000\u0001\u001f\u000b")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"japanese raw", "お疲れさまです！", "\"お疲れさまです！\""},
      {"DEL raw", "\x7F", "\"\x7F\""},
      {"astral raw", "😀", "\"😀\""},
      {"neighbours of U+2028 raw", "\u2027\u202A", "\"\u2027\u202A\""},
      {"invalid bytes become U+FFFD", "a\xFF\xE3\x81", "\"a\uFFFD\uFFFD\uFFFD\""},
      {"slash unescaped", "a/b", "\"a/b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, CompactForm) {
  std::string out;
  JsonWriter w(out, false);
  w.beginObject();
  w.key("list");
  w.beginArray();
  w.value(std::int64_t{-1});
  w.value(true);
  w.null();
  w.value("x");
  w.endArray();
  w.key("empty");
  w.beginArray();
  w.endArray();
  w.endObject();
  EXPECT_EQ(out, R"({"list":[-1,true,null,"x"],"empty":[]})");
}

TEST(EncodeDocument, RoundTripsThroughTheReader) {
  DataFile doc;
  doc.Snippets.push_back(Snippet{"i", "<&>\"\\", std::string("l\n\u2028\x01\x7F", 7), true,
                                 INT64_MAX, "", INT64_MIN, "c", "u"});
  auto back = parseSnippetsJSON(encodeDocument(doc));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->at(0), doc.Snippets[0]);
}

}  // namespace
}  // namespace orvask
