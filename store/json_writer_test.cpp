// The document form: exact layout, member order, omitted members and string escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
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
    JsonWriter w(compact);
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

std::vector<Snippet> numberedRecords(int count, std::size_t bodyBytes) {
  std::vector<Snippet> records;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    records.push_back(Snippet{"id" + n, "題" + n, std::string(bodyBytes + i % 7, 'x') + "<\n>",
                              i % 2 == 0, i, i % 3 == 0 ? "" : "2025-03-14T05:07:09Z", i, "c" + n,
                              "u" + n});
  }
  return records;
}

// What a write of the cache hands over, joined, and in how many pieces.
std::string written(RecordTextCache& cache, const std::vector<Snippet>& records,
                    int* pieces = nullptr) {
  std::string joined;
  EXPECT_TRUE(cache.write(1, records, [&](std::string_view piece) {
    joined.append(piece);
    if (pieces != nullptr) ++*pieces;
    return true;
  }));
  return joined;
}

TEST(RecordTextCache, WritesTheDocumentAsRecordsChange) {
  RecordTextCache cache;
  EXPECT_EQ(written(cache, {}), encodeDocument(1, {}, {}));
  std::vector<Snippet> records = numberedRecords(40, 100);
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));  // all kept

  // Each kind of change, with the owner's forget; a renumbering needs none.
  records[3].Body = "新しい本文";
  cache.forget(records[3].ID);
  records[4].UseCount += 1;
  records[4].LastUsedAt = "2026-01-01T00:00:00Z";
  cache.forget(records[4].ID);
  records[5].Favorite = !records[5].Favorite;
  cache.forget(records[5].ID);
  std::ranges::reverse(records);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].Order = static_cast<std::int64_t>(i);
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
  // Where records went is only a hint: a wrong one costs lookups, never a wrong text.
  std::ranges::reverse(records);
  cache.moved(std::vector<std::size_t>(records.size(), 7));
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));

  cache.forget(records[0].ID);
  records.erase(records.begin());
  records.push_back(Snippet{"new", "t", "b", false, 0, "", 99, "c", "u"});
  cache.forget("new");
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
  EXPECT_EQ(cache.size(), records.size());  // the removed record's text is not kept
}

// Two records with one id each keep their own text, whichever comes first.
TEST(RecordTextCache, RecordsSharingAnIdAreEachWrittenAsTheyAre) {
  RecordTextCache cache;
  std::vector<Snippet> records = numberedRecords(3, 10);
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
  records.push_back(records[1]);
  records.back().Title = "同じIDの別の記録";
  records.back().Order = 3;
  cache.forget(records.back().ID);  // as an owner adding a record does
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
  std::swap(records[1], records[3]);
  std::swap(records[1].Order, records[3].Order);
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
}

// Past a megabyte the missing texts are encoded on helper threads; the text is written in
// several pieces, and nothing is handed over after a refused one.
TEST(RecordTextCache, LargeListsInPiecesAndARefusalStops) {
  std::vector<Snippet> records = numberedRecords(3000, 1000);
  RecordTextCache cache;
  int pieces = 0;
  EXPECT_EQ(written(cache, records, &pieces), encodeDocument(1, {}, records));
  EXPECT_GT(pieces, 1);
  // Most texts changed one by one: the texts encoded together are let go and encoded afresh.
  for (std::size_t i = 0; i < records.size(); i += 3) {
    for (Snippet* s : {&records[i], &records[i + 1]}) {
      s->Title += "・改";
      cache.forget(s->ID);
    }
  }
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
  EXPECT_EQ(written(cache, records), encodeDocument(1, {}, records));
  int handed = 0;
  EXPECT_FALSE(cache.write(1, records, [&](std::string_view) { return ++handed < 2; }));
  EXPECT_EQ(handed, 2);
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
  JsonWriter w(out);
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
