// Tags and readings in the data file: the bytes written, the repair of odd shapes on load and on
// save, and what the changes, import and export do with them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"
#include "base/unicode.hpp"

namespace orvask {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Opens in binary mode so that no newline translation disturbs the byte comparisons. A file that
// cannot be opened gives an empty string, which is why callers check for emptiness before
// comparing. ORVASK_TESTDATA_DIR has to be defined by the build.
std::string readGolden(const std::string& name) {
  std::ifstream in(std::string(ORVASK_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file read and written again, as an open followed by a save does, without the repairs.
std::string rewritten(const std::string& text, std::string_view exportedAt = {}) {
  auto records = parseSnippetsJSON(text);
  EXPECT_TRUE(records.has_value()) << records.error().message();
  return records ? encodeDocument(1, exportedAt, *records) : "";
}

TEST(TagsFile, FilesWithoutThemAndWithThemRoundTripByteForByte) {
  const std::string untagged = readGolden("document.golden.json");
  ASSERT_FALSE(untagged.empty());
  // The export time is passed in because it is part of the expected document but not of the parsed
  // records. The comparison also fails if the writer adds tags or reading members to records that
  // have none.
  EXPECT_EQ(rewritten(untagged, "2025-03-14T05:07:09Z"), untagged);

  const std::string tagged = readGolden("tagged.golden.json");
  ASSERT_FALSE(tagged.empty());
  EXPECT_EQ(rewritten(tagged), tagged);
  auto records = parseSnippetsJSON(tagged);
  ASSERT_TRUE(records.has_value());
  EXPECT_THAT((*records)[0].Tags, ElementsAre("社内", "Slack"));
  EXPECT_EQ((*records)[0].Reading, "しょうちいたしました");
  // The save's cache writes the same bytes as the whole-document writer.
  RecordTextCache cache;
  std::string cached;
  // The cache hands over its text in pieces, so they are joined before the comparison. Where one
  // piece ends and the next begins is left open by this test.
  ASSERT_TRUE(cache.write(1, *records, [&](std::string_view piece) {
    cached.append(piece);
    return true;
  }));
  EXPECT_EQ(cached, tagged);
}

TEST(TagsFile, BridgeFormCarriesThemLastAndOnlyWhenSet) {
  std::string out;
  JsonWriter w(out);
  writeSnippet(w, Snippet{.ID = "a", .Tags = {"社内", "x"}, .Reading = "よみ"});
  // Matching the end of the object, closing brace included, pins the order too: tags follow
  // updatedAt, and reading comes last.
  EXPECT_TRUE(out.ends_with(R"("updatedAt":"","tags":["社内","x"],"reading":"よみ"})")) << out;
  out.clear();
  JsonWriter w2(out);
  writeSnippet(w2, Snippet{.ID = "a"});
  // With both empty, updatedAt is directly followed by the closing brace, so neither an empty
  // array nor an empty string is written.
  EXPECT_TRUE(out.ends_with(R"("updatedAt":""})")) << out;
}

TEST(TagsFile, FoldComparesTagsAsSearchDoes) {
  // The pairs cover letter case, full-width letters, katakana against hiragana, and half-width
  // katakana. In ｶﾞｲﾄﾞ the voiced mark is a character of its own, so two characters have to fold
  // into the single が or ど.
  const struct {
    std::string_view a, b;
  } same[] = {
      {"Slack", "slack"},  {"ｓｌａｃｋ", "slack"}, {"メール", "めーる"}, {"ﾒｰﾙ", "めーる"},
      {"ｶﾞｲﾄﾞ", "がいど"}, {"ﾊﾟｽ", "ぱす"},         {"取引先", "取引先"},
  };
  for (const auto& c : same) {
    SCOPED_TRACE(std::string(c.a));
    EXPECT_EQ(foldForComparison(c.a), foldForComparison(c.b));
  }
  EXPECT_NE(foldForComparison("社内"), foldForComparison("社外"));
  // A byte that is not valid UTF-8 passes through unchanged, and folding goes on after it, turning
  // B into b. The literals are split because B and b are hex digits and would otherwise be read as
  // part of the \xFF escape.
  EXPECT_EQ(foldForComparison("a\xFF"
                              "B"),
            "a\xFF"
            "b");
}

// Holds one data file path for the whole test. Opening again with openWith replaces the file, so a
// test can start over from known text.
class TagsStoreTest : public ::testing::Test {
 protected:
  // Overwrites the data file before opening, so nothing saved by an earlier store carries over.
  // Returns null after a failed open, which callers have to check.
  std::unique_ptr<Store> openWith(const std::string& text) {
    writeFile(path_, text);
    auto s = Store::NewStore(path_, Platform{&fs_, &clock_, &random_});
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }
  // Has to come before path_, whose initialiser calls dir_.file().
  TempDir dir_;
  std::string path_ = dir_.file("snippets.json");
  testing::FaultyFileSystem fs_;
  testing::FakeClock clock_{testing::sampleTime()};
  testing::BreakableRandom random_;
};

// Whatever shape a hand-edited or foreign file gives them, the loaded records hold clean tags
// and readings, and the first save writes them so.
TEST_F(TagsStoreTest, OddShapesAreRepairedOnLoadAndWrittenBackClean) {
  // A value of the wrong type counts as absent, and inside an array only the direct strings are
  // kept: of 1, null, "a", an object, true and ["c"], just "a" remains. Strings are trimmed,
  // blanks dropped, and tags that fold alike reduced to the first, so " Slack " stays as "Slack"
  // and めーる gives way to メール. Member names match in any case, and of two "tags" members the later
  // one counts.
  const struct {
    const char* members;
    std::vector<std::string> tags;
    std::string reading;
  } cases[] = {
      {R"("tags": "Slack")", {}, ""},
      {R"("tags": {"a": 1}, "reading": 5)", {}, ""},
      {R"("tags": [1, null, "a", {"x": ["b"]}, true, ["c"]])", {"a"}, ""},
      {R"("tags": ["", "  ", "\u3000"], "reading": "  ")", {}, ""},
      {R"("tags": [" Slack ", "slack", "SLACK", "ｓｌａｃｋ", "メール", "めーる"])",
       {"Slack", "メール"},
       ""},
      {R"("TAGS": ["x"], "Reading": " よみ ")", {"x"}, "よみ"},
      {R"("tags": ["old"], "tags": ["new"], "reading": null)", {"new"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    auto store =
        openWith(std::string(R"([{"id": "a", "title": "t", "body": "b", )") + c.members + "}]");
    ASSERT_NE(store, nullptr);
    const Snippet got = store->List().at(0);
    EXPECT_EQ(got.Tags, c.tags);
    EXPECT_EQ(got.Reading, c.reading);
    // Toggling the favorite names no tags or reading, so what reaches the file is the result of
    // the repair on load.
    ASSERT_TRUE(store->ToggleFavorite("a").has_value());
    auto saved = parseSnippetsJSON(readFile(path_));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at(0).Tags, c.tags);
    EXPECT_EQ(saved->at(0).Reading, c.reading);
    // An empty value means the member is left out entirely. The search includes the quotes, and
    // the title and body here contain no such text, so a hit can only be the member name.
    EXPECT_EQ(readFile(path_).find("\"tags\"") != std::string::npos, !c.tags.empty());
    EXPECT_EQ(readFile(path_).find("\"reading\"") != std::string::npos, !c.reading.empty());
  }
}

TEST_F(TagsStoreTest, CreateAndUpdateKeepTagsAsFirstTyped) {
  auto store = openWith("[]");
  ASSERT_NE(store, nullptr);
  auto made =
      store->Create(SnippetInput{.Title = "承知",
                                 .Body = "b",
                                 .Tags = std::vector<std::string>{" 社内", "", "Slack", "slack"},
                                 .Reading = " しょうち"});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // The blank entry is gone and "slack" folds to the same text as "Slack", so the spelling that
  // came first is the one stored.
  EXPECT_THAT(made->Tags, ElementsAre("社内", "Slack"));
  EXPECT_EQ(made->Reading, "しょうち");
  // A change that names no tags or reading keeps the record's; an empty list takes them off.
  auto kept = store->Update(made->ID, SnippetInput{.Title = "承知2", .Body = "b"});
  ASSERT_TRUE(kept.has_value());
  EXPECT_THAT(kept->Tags, ElementsAre("社内", "Slack"));
  EXPECT_EQ(kept->Reading, "しょうち");
  // An empty list and an empty string are values that were given, unlike the members left unset in
  // the update above, so they clear the fields.
  auto changed = store->Update(
      made->ID,
      SnippetInput{
          .Title = "承知", .Body = "b", .Tags = std::vector<std::string>{}, .Reading = ""});
  ASSERT_TRUE(changed.has_value());
  EXPECT_THAT(changed->Tags, IsEmpty());
  EXPECT_EQ(readFile(path_).find("\"tags\""), std::string::npos);
  EXPECT_EQ(readFile(path_).find("\"reading\""), std::string::npos);
}

TEST_F(TagsStoreTest, ImportAndExportCarryTagsAndReadings) {
  const std::string tagged = R"([
    {"id": "a", "title": "A", "body": "a", "tags": ["社内"], "reading": "えー"},
    {"id": "b", "title": "B", "body": "b"}])";
  const std::string incoming = dir_.file("in.json");
  writeFile(incoming, R"([
    {"id": "a", "title": "A2", "body": "a", "tags": ["Slack", "slack"], "reading": "えーに"},
    {"id": "b", "title": "B", "body": "b", "tags": ["x"]},
    {"title": "B", "body": "b", "tags": ["dropped"]},
    {"id": "c", "title": "C", "body": "c", "tags": [" メール "]}])");

  auto store = openWith(tagged);
  ASSERT_NE(store, nullptr);
  // Of the four incoming records, a and b match by id and are updated, the one without an id has
  // the same title and body as b and is skipped, and c is added. That makes three.
  auto merged = store->ImportFromFile(incoming, "merge");
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  const auto list = store->List();
  ASSERT_EQ(list.size(), 3u);
  // An update by id takes the incoming tags and reading with the incoming texts; a record
  // skipped for its content leaves the one it matched alone.
  EXPECT_THAT(list[0].Tags, ElementsAre("Slack"));
  EXPECT_EQ(list[0].Reading, "えーに");
  EXPECT_THAT(list[1].Tags, ElementsAre("x"));
  EXPECT_THAT(list[2].Tags, ElementsAre("メール"));

  // openWith writes the starting file again, so the replacement begins from the two original
  // records and not from the merged three.
  auto replaced = openWith(tagged)->ImportFromFile(incoming, "replace");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  // Replacing takes all four incoming records. The one that merging skipped for its content stays
  // here, with its "dropped" tag.
  ASSERT_EQ(replaced->Snippets->size(), 4u);
  EXPECT_THAT((*replaced->Snippets)[0].Tags, ElementsAre("Slack"));
  EXPECT_THAT((*replaced->Snippets)[2].Tags, ElementsAre("dropped"));

  // Starts over once more, because the export has to show the original tags and not those of the
  // import.
  store = openWith(tagged);
  const std::string out = dir_.file("out.json");
  ASSERT_TRUE(store->ExportToFile(out).has_value());
  auto exported = parseSnippetsJSON(readFile(out));
  ASSERT_TRUE(exported.has_value());
  EXPECT_THAT(exported->at(0).Tags, ElementsAre("社内"));
  EXPECT_EQ(exported->at(0).Reading, "えー");
  EXPECT_THAT(exported->at(1).Tags, IsEmpty());
}

// Keeps just the tag lists, in record order, so one comparison covers every record, including
// those that should not have changed.
std::vector<std::vector<std::string>> tagsOf(const std::vector<Snippet>& list) {
  std::vector<std::vector<std::string>> out;
  for (const Snippet& s : list) out.push_back(s.Tags);
  return out;
}

// Records a and b spell the same tag differently, "Slack" and "slack", so that a single rename or
// delete has to find both.
constexpr const char* kThreeTagged = R"([
  {"id": "a", "title": "A", "body": "a", "order": 0, "tags": ["社内", "Slack"]},
  {"id": "b", "title": "B", "body": "b", "order": 1, "tags": ["slack", "メール"]},
  {"id": "c", "title": "C", "body": "c", "order": 2, "tags": ["メール"]}])";

TEST_F(TagsStoreTest, RenameAndDeleteChangeEveryRecordInOneSave) {
  using V = std::vector<std::vector<std::string>>;
  auto store = openWith(kThreeTagged);
  ASSERT_NE(store, nullptr);
  // Neither stored spelling equals "SLACK" byte for byte, so the match has to go through folding.
  // The new name is trimmed before it is stored.
  auto renamed = store->RenameTag("SLACK", " チャット ");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
  EXPECT_EQ(tagsOf(renamed->list), (V{{"社内", "チャット"}, {"チャット", "メール"}, {"メール"}}));
  // One edit per changed record: a and b had the tag, c did not.
  EXPECT_EQ(renamed->edits.size(), 2u);
  EXPECT_EQ(tagsOf(*parseSnippetsJSON(readFile(path_))), tagsOf(renamed->list));

  // Renamed onto a tag the record has already: one of them is left, where the first stood.
  auto merged = store->RenameTag("チャット", "メール");
  ASSERT_TRUE(merged.has_value());
  // Record b held both names, チャット and メール, and ends with one メール instead of two.
  EXPECT_EQ(tagsOf(merged->list), (V{{"社内", "メール"}, {"メール"}, {"メール"}}));

  // The hiragana spelling removes the katakana tag. Records b and c had no other tag and are left
  // with empty lists.
  auto deleted = store->DeleteTag("めーる");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(tagsOf(deleted->list), (V{{"社内"}, {}, {}}));
  EXPECT_EQ(readFile(path_).find("メール"), std::string::npos);

  // Only 社内 is still in use at this point. A blank name, old or new, is reported as missing.
  // Renaming 社内 to itself would change no record and gives the same error as an unknown tag.
  const struct {
    std::function<Result<TagChange>()> call;
    std::string_view message;
  } errors[] = {
      {[&] { return store->RenameTag("社内", "  "); }, kTagNameRequired},
      {[&] { return store->RenameTag("", "x"); }, kTagNameRequired},
      {[&] { return store->RenameTag("なし", "x"); }, kTagNotFound},
      {[&] { return store->DeleteTag("なし"); }, kTagNotFound},
      {[&] { return store->RenameTag("社内", "社内"); }, kTagNotFound},
  };
  const std::string before = readFile(path_);
  for (const auto& e : errors) {
    auto r = e.call();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), e.message);
  }
  // A rejected call must not write the file, not even with the same records.
  EXPECT_EQ(readFile(path_), before);
}

TEST_F(TagsStoreTest, UndoKeepsChangesMadeSince) {
  using V = std::vector<std::vector<std::string>>;
  auto store = openWith(kThreeTagged);
  ASSERT_NE(store, nullptr);
  // Takes the tag from b and c; a never had it. The returned edits are what the undo works from.
  auto deleted = store->DeleteTag("メール");
  ASSERT_TRUE(deleted.has_value());
  // b is retagged by hand after the removal: its new tags stay.
  ASSERT_TRUE(store->Update(
      "b", SnippetInput{.Title = "B", .Body = "b", .Tags = std::vector<std::string>{"新"}}));
  auto undone = store->UndoTagChange(deleted->edits);
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  // Record c is still as the deletion left it and gets its tag back, while b keeps 新 and does not
  // regain slack or メール.
  EXPECT_EQ(tagsOf(*undone), (V{{"社内", "Slack"}, {"新"}, {"メール"}}));
  // The same edits no longer fit any record: c has its tag again and b was changed by hand. The
  // undo then reports an error instead of succeeding without effect.
  auto again = store->UndoTagChange(deleted->edits);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), kNothingToUndo);
}

}  // namespace
}  // namespace orvask
