// Reading rules of snippet documents: shapes, key matching, nulls, types, strings and errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "store/snippet_json.hpp"

namespace orvask {
namespace {

using ::testing::HasSubstr;

// One row of the accepted table: a text that must parse and the number of records it must give.
// The rows here and in the later tables go through parseSnippetsJSON, which returns either the
// list of records or an error with a message, and each row's name is put in a trace so that a
// failure tells which row it came from.
struct ShapeCase {
  std::string name;
  std::string text;
  std::size_t count;
};

// Only the record count is compared, so these rows settle what counts as an empty collection and
// what is skipped. A member such as use_count with a text value passes because unknown members are
// not checked for type.
TEST(ParseSnippetsJSON, AcceptedShapes) {
  const ShapeCase cases[] = {
      {"empty", "", 0},
      {"white space only", " \t\r\n", 0},
      {"unicode white space only", "\u3000\u00a0\u2028", 0},
      {"empty object", "{}", 0},
      {"null", "null", 0},
      {"snippets null", R"({"snippets": null})", 0},
      {"no snippets member", R"({"version": 1, "exportedAt": "x"})", 0},
      {"empty array", "[]", 0},
      {"bare array", R"([{"id":"a"},{"id":"b"}])", 2},
      {"document", R"({"version":1,"snippets":[{"id":"a"}]})", 1},
      {"bare array in ideographic spaces", "\u3000\u00a0[{\"id\":\"a\"}]\u3000", 1},
      {"document in no-break spaces", "\u00a0{\"snippets\":[{}]}\u00a0\n", 1},
      {"null record", "[null, {}]", 2},
      {"unknown members of any shape",
       R"({"x":{"y":[1,2,{"z":null}]},"snippets":[{"color":[true],"use_count":"7"}],"w":-1.5e3})", 1},
      {"duplicate snippets: last wins", R"({"snippets":[{},{}],"snippets":[{}]})", 1},
      {"snippets then null", R"({"snippets":[{}],"snippets":null})", 0},
      {"version and exportedAt null", R"({"version":null,"exportedAt":null,"snippets":[]})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseSnippetsJSON(c.text);
    // The assertion must come before the list is touched, since a failed parse holds no list to
    // read. It also ends the whole test, so rows after a failing one do not run.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->size(), c.count);
  }
}

struct FailCase {
  std::string name;
  std::string text;
  // A fragment that the message must contain: a byte position, a member path or the reason. The
  // rest of the wording is left free.
  std::string messagePart;
};

// Offsets count from zero: in "[] x" the brackets are bytes 0 and 1 and the space is byte 2, so
// the stray x is reported at byte 3. The two order limits are each one step outside the signed
// 64-bit range. For the value tru under title, the syntax error has to win over the type error.
TEST(ParseSnippetsJSON, RejectedTexts) {
  const FailCase cases[] = {
      {"byte order mark", "\xEF\xBB\xBF{}", "at byte 0"},
      {"bom before array", "\xEF\xBB\xBF[]", "byte 0xEF"},
      {"trailing object", R"({"snippets":[]}{})", "end of input"},
      {"trailing garbage after array", "[] x", "at byte 3"},
      {"useCount as text", R"([{"useCount":"3"}])", "[0].useCount: expected an integer, found a string"},
      {"order with fraction", R"({"snippets":[{"order":1.5}]})", "snippets[0].order"},
      {"order with exponent", R"([{"order":1e2}])", "fraction or an exponent"},
      {"order too large", R"([{"order":9223372036854775808}])", "64-bit range"},
      {"order too small", R"([{"order":-9223372036854775809}])", "64-bit range"},
      {"favorite as text", R"([{"favorite":"true"}])", "[0].favorite: expected a boolean"},
      {"title as number", R"([{},{},{"title":7}])", "[2].title: expected a string, found a number"},
      {"snippets as object", R"({"snippets":{}})", "snippets: expected an array"},
      {"record not an object", R"([1])", "[0]: expected a snippet object"},
      {"top-level string", R"("x")", "expected a snippet document"},
      {"top-level number", "12", "expected a snippet document"},
      {"version as text", R"({"version":"1"})", "version: expected an integer"},
      {"exportedAt as number", R"({"exportedAt":1})", "exportedAt: expected a string"},
      {"unclosed", R"({"snippets":[)", "end of input"},
      {"single quotes", "{'a':1}", "a string as object key"},
      {"raw control in string", "[{\"title\":\"a\tb\"}]", "controls must be escaped"},
      {"bad escape", R"([{"title":"\x"}])", "valid escape"},
      {"short unicode escape", R"([{"title":"\u12"}])", "four hexadecimal digits"},
      {"trailing comma", R"([{"id":"a"},])", "at byte"},
      {"leading zero", R"([{"order":01}])", "',' or '}'"},
      {"type error with bad syntax is a syntax error", R"([{"title":tru}])", "invalid JSON"},
      {"non-JSON white space between tokens", "[\u00a0]", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseSnippetsJSON(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), HasSubstr(c.messagePart));
  }
}

// U+3000 takes three bytes in UTF-8 and the two spaces take two more, so the bracket is byte 5 and
// the 1, which is not a record, is byte 6. An offset counted from the trimmed text would give 1.
TEST(ParseSnippetsJSON, OffsetsCountFromTheOriginalBytes) {
  // Trimmed white space before the value still counts toward the reported byte offset.
  auto got = parseSnippetsJSON("\u3000  [1]");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), HasSubstr("at byte 6"));
}

// Spaces around the id and title must survive, as must a negative count. The order is the lowest
// 64-bit value, one above the number that the rejected table refuses.
TEST(ParseSnippetsJSON, ReadsEveryFieldExactlyAsWritten) {
  auto got = parseSnippetsJSON(R"([{"id":" a ","title":"  T  ","body":"b\nc","favorite":true,
    "useCount":-4,"lastUsedAt":"2025-01-01T00:00:00Z","order":-9223372036854775808,
    "createdAt":"c","updatedAt":"u"}])");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The values are positional: id, title, body, favorite, use count, last use, order, creation,
  // update. A member added in the middle of Snippet would shift those after it.
  const Snippet want{" a ", "  T  ", "b\nc", true, -4, "2025-01-01T00:00:00Z", INT64_MIN, "c", "u"};
  EXPECT_EQ(got->at(0), want);
}

TEST(ParseSnippetsJSON, KeysMatchExactlyOrUnderCaseFolding) {
  struct Case {
    // Pasted between quotes as it stands, so a doubled backslash here reaches the reader as a JSON
    // escape and not as the decoded character.
    std::string key;
    bool fillsTitle;
  };
  // The row with an escaped NUL shows that the whole decoded key is compared: a match that stopped
  // at the NUL would take it for title.
  const Case cases[] = {
      {"title", true},         {"Title", true},       {"TITLE", true},
      {"tItLe", true},         {"titles", false},     {"titl", false},
      {"ti_tle", false},       {"t\\u0069tle", true},  // escapes are decoded before matching
      {"title\\u0000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto got = parseSnippetsJSON("[{\"" + c.key + "\":\"x\"}]");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // One comparison serves both outcomes, because a key that matches nothing is skipped and
    // leaves the title at its default.
    EXPECT_EQ(got->at(0).Title == "x", c.fillsTitle);
  }
  // Long s and the Kelvin sign fold onto s and k; use_count matches nothing.
  auto got = parseSnippetsJSON(
      "{\"\u017Fnippets\":[{\"USECOUNT\":3,\"use_count\":9,\"use-count\":8}],"
      "\"\u212Aeep\":1}");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The list is found only if the key beginning with U+017F is taken as snippets; otherwise the
  // count would be 0.
  ASSERT_EQ(got->size(), 1u);
  // The later values 9 and 8 would have replaced the 3 if their keys matched, since the last
  // duplicate wins.
  EXPECT_EQ(got->at(0).UseCount, 3);
  // None of the document's own member names contains a k, so the Kelvin sign is tested on the
  // matching function directly.
  EXPECT_TRUE(keyMatches("\u212Aind", "kind"));
  EXPECT_FALSE(keyMatches("\u212Aind", "xind"));
}

// Inside a record, null leaves the member as it was, so the earlier 2, true and "x" stay. This
// differs from a null for snippets itself, which empties the list read before it.
TEST(ParseSnippetsJSON, DuplicateKeysAndNulls) {
  auto got = parseSnippetsJSON(
      R"([{"title":"a","Title":"b","useCount":2,"useCount":null,"favorite":true,"favorite":null,
          "body":"x","body":null}])");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->at(0).Title, "b");
  EXPECT_EQ(got->at(0).UseCount, 2);
  EXPECT_TRUE(got->at(0).Favorite);
  EXPECT_EQ(got->at(0).Body, "x");
  // A null record is an empty one.
  got = parseSnippetsJSON("[null]");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at(0), Snippet{});
}

// Unpaired surrogates and invalid bytes are replaced by U+FFFD and never fail the parse. Each byte
// of a bad sequence gets its own mark, so ED A0 80 gives three. A proper pair is joined: D83D and
// DE00 make U+1F600. After two high surrogates, only the first is replaced and the second still
// pairs with the low one.
TEST(ParseSnippetsJSON, StringDecoding) {
  struct Case {
    std::string name;
    std::string json;  // the string literal as it stands in the file, quotes included
    std::string want;
  };
  const Case cases[] = {
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"unicode escape", R"("\u3042\u00e9A")", "あéA"},
      {"surrogate pair", R"("\ud83d\ude00")", "😀"},
      {"lone high surrogate", R"("\ud83dx")", "\uFFFDx"},
      {"high surrogate then non-low escape", R"("\ud83d\u0041")", "\uFFFDA"},
      {"two high surrogates", R"("\ud83d\ud83d\ude00")", "\uFFFD😀"},
      {"lone low surrogate", R"("\ude00")", "\uFFFD"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"raw utf-8", "\"日本語\"", "日本語"},
      {"invalid byte", "\"a\xFF" "b\"", "a\uFFFDb"},
      {"truncated sequence: each byte", "\"\xE3\x81\"", "\uFFFD\uFFFD"},
      {"overlong: each byte", "\"\xC0\xAF\"", "\uFFFD\uFFFD"},
      {"encoded surrogate: each byte", "\"\xED\xA0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"stray continuation", "\"\x80\"", "\uFFFD"},
      {"DEL stays", "\"\x7F\"", "\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseSnippetsJSON("[{\"body\":" + c.json + "}]");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->at(0).Body, c.want);
  }
}

TEST(ParseSnippetsJSON, StringsReadAlikeInFilesWithAndWithoutBadBytes) {
  // A file with a bad byte anywhere has its strings checked byte by byte, any other is checked
  // once as a whole: both ways give the same text, whatever the length and wherever the escapes
  // and multi-byte characters fall.
  for (std::size_t len = 0; len < 80; ++len) {
    for (const std::string_view unit :
         {"a", "\xE3\x81\x82", "\n", "\"", "\\", "\x01", "\xF0\x9F\x98\x80"}) {
      std::string want;
      // The unit lands at positions 4, 13, 22 and so on, with x between. For lengths divisible by
      // 3 one more follows at the end, right before the closing quote: length 15 has units at 4,
      // 13 and the end.
      for (std::size_t k = 0; k < len; ++k) want += k % 9 == 4 ? unit : std::string_view("x");
      if (len % 3 == 0) want += unit;
      std::string literal;
      appendJsonString(literal, want);
      SCOPED_TRACE(literal);
      // The second text holds the byte FF in an unknown member. That member is skipped, but it
      // makes the file as a whole invalid UTF-8, while the body is unchanged and must read the
      // same.
      for (const std::string& text :
           {"[{\"body\":" + literal + "}]", "[{\"x\":\"\xFF\",\"body\":" + literal + "}]"}) {
        auto got = parseSnippetsJSON(text);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->at(0).Body, want);
      }
    }
  }
}

TEST(ParseSnippetsJSON, RecordsInTheDataFileLayoutReadLikeAnyOther) {
  // The reader takes members spelled exactly as the data file writes them in one step; a file
  // that departs from that spelling anywhere still reads by the general rules.
  const std::vector<Snippet> records = {
      {"a", "T", "b\nc", true, 3, "2025-01-02T00:00:00Z", 0, "2025-01-01T00:00:00Z",
       "2025-01-01T00:00:01Z"},
      {"b", "U", "d", false, 0, "", 1, "2025-01-03T00:00:00Z", "2025-01-03T00:00:00Z"},
  };
  // Built by the encoder so that the text follows the writer's layout when that changes. The
  // second record has no last use, so its lastUsedAt is omitted and both layouts of a record
  // occur.
  const std::string file =
      encodeDocument(DataFile{.Version = 1, .ExportedAt = {}, .Snippets = records});
  // Replaces the first occurrence in a fresh copy, so the edits do not add up. A fragment that is
  // not found is recorded as a failure, and replace then throws, because npos is no valid
  // position.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = file;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The title repeated after updatedAt must still win over the one read from its usual place.
  std::vector<Snippet> lastTitle = records;
  lastTitle[0].Title = "z";
  // With lastUsedAt left out, the field must be empty and not carry over anything.
  std::vector<Snippet> unusedFirst = records;
  unusedFirst[0].UseCount = 0;
  unusedFirst[0].LastUsedAt = "";
  struct Case {
    std::string name;
    std::string text;
    std::vector<Snippet> want;
  };
  const Case cases[] = {
      {"as written", file, records},
      {"unknown member between", edited("\"a\",\n", "\"a\",\n      \"x\": [1, {\"id\": \"q\"}],\n"),
       records},
      {"key in other case", edited("\"title\": \"T\"", "\"Title\": \"T\""), records},
      {"members swapped",
       edited("\"title\": \"T\",\n      \"body\": \"b\\nc\"",
              "\"body\": \"b\\nc\",\n      \"title\": \"T\""),
       records},
      {"other spacing", edited("\"favorite\": true", "\"favorite\" :true"), records},
      {"duplicate after the last",
       edited("\"2025-01-01T00:00:01Z\"\n", "\"2025-01-01T00:00:01Z\",\n      \"title\": \"z\"\n"),
       lastTitle},
      {"optional member left out",
       edited("\"useCount\": 3,\n      \"lastUsedAt\": \"2025-01-02T00:00:00Z\"",
              "\"useCount\": 0"),
       unusedFirst},
      {"escaped key", edited("\"order\": 1", "\"\\u006frder\": 1"), records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseSnippetsJSON(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // Faults in laid-out members are reported where they are, under their member paths.
  const std::string wrongType = edited("\"useCount\": 0", "\"useCount\": \"0\"");
  auto got = parseSnippetsJSON(wrongType);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "wrong type at byte " + std::to_string(wrongType.find("\"0\"")) +
                " for snippets[1].useCount: expected an integer, found a string");
  // The 7 is the length of the quoted key with its colon. The text thus ends where the value
  // should start, and the error offset equals the text's length.
  const std::string cut = file.substr(0, file.find("\"body\":") + 7);
  got = parseSnippetsJSON(cut);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "invalid JSON at byte " + std::to_string(cut.size()) +
                                       ": expected a value, found end of input");
}

// The brackets stand at top level, in an unknown member of the document and in an unknown member
// of a record. In the first text the depth error must win over the type error for an array in
// place of a record.
TEST(ParseSnippetsJSON, DeepNestingIsRejectedWithoutRecursion) {
  const std::string deep(1'000'000, '[');
  for (const std::string& text : {deep, "{\"x\":" + deep, "[{\"x\":" + deep}) {
    auto got = parseSnippetsJSON(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), HasSubstr("nesting deeper than 10000 levels"));
  }
  // Nesting within the bound is read (and skipped) as usual.
  std::string ok = "{\"x\":" + std::string(9000, '[') + std::string(9000, ']') + ",\"snippets\":[{}]}";
  // The enclosing object and 9000 arrays make 9001 levels, within the bound. Finding the one
  // record afterwards shows that skipping stopped at the matching bracket.
  auto got = parseSnippetsJSON(ok);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->size(), 1u);
}

TEST(JsonReader, DecodesBridgeStyleArguments) {
  // An argument list as the bridge sends it: an id and an input record with a folded key.
  JsonReader r(R"(["id-1", {"Title":"t","body":"b","favorite":true,"extra":[1]}])");
  // The calls follow a fixed pattern: open the array, ask for the next element before reading each
  // value, get false at the closing bracket, then finish.
  ASSERT_TRUE(r.beginArray());
  ASSERT_TRUE(r.nextElement().value());
  std::string id;
  ASSERT_TRUE(readStringField(r, id, MemberPath{}.element(0)));
  ASSERT_TRUE(r.nextElement().value());
  SnippetInput in;
  ASSERT_TRUE(readSnippetInput(r, in, MemberPath{}.element(1)));
  // This holds only if the input record was consumed to its closing brace, the unknown extra
  // member and its array included.
  EXPECT_FALSE(r.nextElement().value());
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(id, "id-1");
  EXPECT_EQ(in, (SnippetInput{"t", "b", true}));

  JsonReader bad(R"([{"favorite":1}])");
  ASSERT_TRUE(bad.beginArray());
  ASSERT_TRUE(bad.nextElement().value());
  SnippetInput in2;
  // The path given by the caller becomes the start of the message: element 0 gives [0], and the
  // record reader adds .favorite.
  auto s = readSnippetInput(bad, in2, MemberPath{}.element(0));
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), HasSubstr("[0].favorite: expected a boolean, found a number"));
}

}  // namespace
}  // namespace orvask
