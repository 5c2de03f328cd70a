// Store operations: opening, validation, each change, reordering, copies and concurrency.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using testing::BreakableRandom;
using testing::FakeClock;
using testing::FaultyFileSystem;
using testing::FsOp;
using ::testing::HasSubstr;
using testing::readFile;
using testing::sampleTime;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

// The tests compare this text in full, so rewording it in the store breaks the Update, Delete,
// ToggleFavorite and MarkUsed checks together.
constexpr const char* kNotFound = "対象の定型文が見つかりません";

// The store under test works through the fixture's own file system, clock and random source, so a
// test can make a save fail or move time by hand. Stores are locals of the test bodies and so are
// destroyed before the fakes they point to.
class StoreTest : public ::testing::Test {
 protected:
  // Passes pointers, so a fault set on fs_ or a step of clock_ after opening still reaches a store
  // that is already open.
  Platform platform() { return Platform{&fs_, &clock_, &random_}; }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. A failed open therefore
  // comes back as null, and a test has to check the pointer before using it.
  std::unique_ptr<Store> open(const std::string& path) {
    auto s = Store::NewStore(path, platform());
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }
  // A store over a data file holding records a, b, c, d (orders 0..3).
  std::unique_ptr<Store> openABCD() {
    std::filesystem::create_directories(dir_.path() + "/cfg/orvask");
    // Record a has no "order" member and still counts as order 0, so it stays first.
    writeFile(dataPath_,
              R"([{"id":"a","title":"A","body":"a"},{"id":"b","title":"B","body":"b","order":1},
      {"id":"c","title":"C","body":"c","order":2},{"id":"d","title":"D","body":"d","order":3}])");
    return open(dataPath_);
  }
  // Reduces records to their id sequence, so a test of ordering compares one short vector.
  static std::vector<std::string> ids(const std::vector<Snippet>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.ID);
    return out;
  }
  // Parses the data file directly instead of asking the store, so comparing the result with List()
  // shows that file and memory agree. A missing file reads as "<missing>", which is not JSON, so
  // it fails the expectation here.
  std::vector<Snippet> onDisk() {
    auto list = parseSnippetsJSON(readFile(dataPath_));
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<Snippet>{};
  }

  // dir_ has to stay declared before dataPath_, because members are initialised in declaration
  // order and dataPath_ is built from dir_.path().
  TempDir dir_;
  std::string dataPath_ = dir_.path() + "/cfg/orvask/snippets.json";
  FaultyFileSystem fs_;
  // Time stands still at 2025-03-14T05:07:09Z until a test calls advance(), which is why whole
  // timestamps can be compared.
  FakeClock clock_{sampleTime()};
  BreakableRandom random_;
};

// An error repeats at most kEchoLimit bytes of a name or path it was given, cut between
// characters: a name of megabytes does not come back as an error of megabytes.
TEST_F(StoreTest, ErrorsEchoOnlyTheStartOfALongArgument) {
  EXPECT_EQ(echoed("short"), "short");
  // A text of exactly the limit comes back whole, without the ellipsis.
  EXPECT_EQ(echoed(std::string(kEchoLimit, 'x')), std::string(kEchoLimit, 'x'));
  std::string kana;
  for (int i = 0; i < 100; ++i) kana += "あ";  // three bytes each: 200 falls inside the 67th
  std::string cut;
  // 66 characters take 198 bytes and a 67th would end at 201, past the limit of 200. The cut falls
  // back to 198, and the ellipsis is added on top of the limit, not counted in it.
  for (int i = 0; i < 66; ++i) cut += "あ";
  EXPECT_EQ(echoed(kana), cut + "…");

  auto store = openABCD();
  ASSERT_TRUE(store);
  const std::string huge(5 << 20, 'n');
  const std::string hugePath = dir_.path() + "/" + huge;
  // Each case is a function, so the call runs inside the loop under its own trace. All three read
  // error() directly and so depend on the call failing.
  const std::pair<const char*, std::function<std::string()>> cases[] = {
      {"restore", [&] { return store->RestoreBackup(huge).error().message(); }},
      {"import", [&] { return store->ImportFromFile(hugePath, "merge").error().message(); }},
      {"export", [&] { return store->ExportToFile(hugePath).error().message(); }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    const std::string message = run();
    // With a limit of 200 this allows 600 bytes: two echoed arguments plus 200 for the fixed text.
    // The failure output is shortened as well, or a regression would print megabytes.
    EXPECT_LT(message.size(), 2 * kEchoLimit + 200) << message.substr(0, 300);
    // Finding n's right before the ellipsis shows that the cut fell inside the long name. For the
    // two paths this needs a temporary folder name well below the limit.
    EXPECT_THAT(message, HasSubstr("nnnn…"));
  }
}

// The test does not create cfg/orvask beforehand, so opening has to make the folder as well as the
// file.
TEST_F(StoreTest, OpeningWithoutDataFileSeedsAndSaves) {
  auto store = open(dataPath_);
  ASSERT_TRUE(store);
  const auto list = store->List();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"sample-greeting", "sample-ack", "sample-thanks",
                                                 "sample-away", "sample-review"}));
  EXPECT_EQ(onDisk(), list);
  // Comparing bytes also pins the version number and the empty export time, which the parsed list
  // does not show.
  EXPECT_EQ(readFile(dataPath_),
            encodeDocument(DataFile{.Version = 1, .ExportedAt = {}, .Snippets = list}));
  EXPECT_EQ(store->Path(), dataPath_);
}

TEST_F(StoreTest, OpeningFailures) {
  // Unparsable file: fails and leaves the bytes alone.
  std::filesystem::create_directories(dir_.path() + "/cfg/orvask");
  // The text is 14 bytes long and breaks off inside the array, so the position in the message is
  // where the input ends.
  writeFile(dataPath_, "{\"snippets\": [");
  auto s = Store::NewStore(dataPath_, platform());
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().message(), StartsWith("JSONの解析に失敗しました: invalid JSON at byte 14"));
  EXPECT_EQ(readFile(dataPath_), "{\"snippets\": [");

  // Unreadable (here: a folder in its place): the read message, nothing seeded.
  const std::string folderPath = dir_.path() + "/folder.json";
  std::filesystem::create_directories(folderPath);
  s = Store::NewStore(folderPath, platform());
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().message(), StartsWith("データファイルの読み込みに失敗しました: "));

  // A read failure other than not-found never seeds.
  std::filesystem::remove(dataPath_);
  // The file was removed just above. If this error were taken for a missing file, the samples
  // would be written, and the "<missing>" check below would catch it.
  fs_.failOn(FsOp::ReadFile, 1, EACCES);
  s = Store::NewStore(dataPath_, platform());
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().message(), StartsWith("データファイルの読み込みに失敗しました: open "));
  EXPECT_EQ(readFile(dataPath_), "<missing>");

  // A failed seeding save gives the save's error unwrapped; the next attempt seeds again.
  fs_.failOn(FsOp::CreateTemp, 1, ENOSPC);
  s = Store::NewStore(dataPath_, platform());
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().message(), StartsWith("一時ファイルの作成に失敗しました: "));
  fs_.clear();
  EXPECT_TRUE(open(dataPath_));
  // Five is the number of samples, so the earlier failed attempt neither blocked the seeding nor
  // added to it.
  EXPECT_EQ(onDisk().size(), 5u);
}

TEST_F(StoreTest, RepairsReachTheFileOnlyWithTheNextChange) {
  std::filesystem::create_directories(dir_.path() + "/cfg/orvask");
  const std::string text =
      R"([{"id":"x","title":"t","body":"b"},{"id":"x","title":"u","body":"c"}])";
  writeFile(dataPath_, text);
  auto store = open(dataPath_);
  const auto list = store->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].ID, list[1].ID);
  EXPECT_EQ(readFile(dataPath_), text);
  // The call succeeds, so one of the two records kept the id "x" when the duplicate was repaired.
  ASSERT_TRUE(store->ToggleFavorite("x"));
  const auto disk = onDisk();
  // The file gets the same id that List() showed before the save: a replacement id is made once,
  // on load, and not again on writing.
  EXPECT_EQ(disk[1].ID, list[1].ID);
}

TEST_F(StoreTest, Validation) {
  auto store = openABCD();
  struct Case {
    std::string title, body, want;
  };
  // Full-width, no-break and em spaces count as blank along with tabs and newlines. The second and
  // third rows have both fields blank and expect the title message, so the title is checked first.
  const Case cases[] = {
      {"\u3000\u3000", "body", "タイトルを入力してください"},
      {"", "", "タイトルを入力してください"},
      {" \u00a0\n", " ", "タイトルを入力してください"},
      {"title", "\u3000\t\u2003", "本文を入力してください"},
  };
  const std::string before = readFile(dataPath_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto created = store->Create({c.title, c.body, false});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message(), c.want);
    // Validation comes before the lookup, even for an unknown id.
    auto updated = store->Update("nobody", {c.title, c.body, false});
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().message(), c.want);
  }
  EXPECT_EQ(store->List().size(), 4u);
  EXPECT_EQ(readFile(dataPath_), before);  // nothing was saved
}

TEST_F(StoreTest, CreateAppendsTrimmedRecord) {
  // Into an empty collection.
  std::filesystem::create_directories(dir_.path() + "/cfg/orvask");
  // An empty array is a valid data file and is not seeded. With the five samples in place the
  // first new record would not get order 0.
  writeFile(dataPath_, "[]");
  auto store = open(dataPath_);
  // Only the ends are trimmed; the blank line between the two body lines has to survive.
  auto first = store->Create({"\u3000 挨拶 ", "\n 一行目\n\n二行目\u3000\n", true});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->Title, "挨拶");
  EXPECT_EQ(first->Body, "一行目\n\n二行目");
  EXPECT_TRUE(first->Favorite);
  EXPECT_EQ(first->Order, 0);
  EXPECT_EQ(first->UseCount, 0);
  EXPECT_EQ(first->LastUsedAt, "");
  EXPECT_EQ(first->CreatedAt, "2025-03-14T05:07:09Z");
  EXPECT_EQ(first->UpdatedAt, first->CreatedAt);
  EXPECT_EQ(first->ID.size(), 16u);
  EXPECT_EQ(onDisk(), store->List());

  // Into a collection of five: order 5.
  auto seeded = open(dir_.path() + "/other/snippets.json");
  // No file exists at this second path, so opening seeds orders 0 to 4 there.
  auto sixth = seeded->Create({"t", "b", false});
  ASSERT_TRUE(sixth.has_value());
  EXPECT_EQ(sixth->Order, 5);
}

TEST_F(StoreTest, UpdateChangesOnlyTheEditableFields) {
  auto store = openABCD();
  // Gives b a use count and a last-used time first, so that an Update which reset them would be
  // noticed.
  ASSERT_TRUE(store->MarkUsed("b"));
  const Snippet before = store->List()[1];
  clock_.advance(std::chrono::seconds(60));
  auto got = store->Update("b", {" New ", " text ", true});
  ASSERT_TRUE(got.has_value());
  // Starting from the old record makes the comparison cover the fields not listed here too, such
  // as ID, Order, CreatedAt and UseCount.
  Snippet want = before;
  want.Title = "New";
  want.Body = "text";
  want.Favorite = true;
  want.UpdatedAt = "2025-03-14T05:08:09Z";
  EXPECT_EQ(*got, want);
  EXPECT_EQ(store->List()[1], want);
  EXPECT_EQ(onDisk()[1], want);

  // "B" differs from the existing "b" only in case and still must not match.
  auto missing = store->Update("B", {"t", "b", false});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), kNotFound);
  auto bodyFirst = store->Update("nobody", {"t", " ", false});
  EXPECT_EQ(bodyFirst.error().message(), "本文を入力してください");
}

TEST_F(StoreTest, DeleteRenumbers) {
  auto store = openABCD();
  ASSERT_TRUE(store->Delete("a"));
  auto list = store->List();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "c", "d"}));
  // The remaining orders close up: b moves from 1 to 0, c from 2 to 1 and d from 3 to 2.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].Order, i);
  EXPECT_EQ(onDisk(), list);
  auto again = store->Delete("a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), kNotFound);
}

TEST_F(StoreTest, ToggleFavoriteAndMarkUsed) {
  auto store = openABCD();
  const std::string created = store->List()[0].UpdatedAt;
  // The clock moves one second before each change, so the seconds in a timestamp tell which call
  // wrote it.
  clock_.advance(std::chrono::seconds(1));
  auto on = store->ToggleFavorite("a");
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->Favorite);
  EXPECT_EQ(on->UpdatedAt, "2025-03-14T05:07:10Z");
  clock_.advance(std::chrono::seconds(1));
  auto off = store->ToggleFavorite("a");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Favorite);
  EXPECT_EQ(off->UpdatedAt, "2025-03-14T05:07:11Z");

  clock_.advance(std::chrono::seconds(1));
  auto used = store->MarkUsed("a");
  ASSERT_TRUE(used);
  EXPECT_EQ(used->UseCount, 1);
  EXPECT_EQ(used->LastUsedAt, "2025-03-14T05:07:12Z");
  // Using a record is not an edit: LastUsedAt moves to second 12 while UpdatedAt stays at 11, the
  // time of the last toggle.
  EXPECT_EQ(used->UpdatedAt, "2025-03-14T05:07:11Z");
  EXPECT_EQ(onDisk()[0], *used);
  EXPECT_EQ(store->Find("a"), *used);

  // Lookups are byte for byte: no trimming, case counts.
  for (const char* id : {" a", "A", ""}) {
    EXPECT_EQ(store->ToggleFavorite(id).error().message(), kNotFound);
    EXPECT_EQ(store->MarkUsed(id).error().message(), kNotFound);
    EXPECT_EQ(store->Find(id), std::nullopt);
  }
}

// A count at the top of the signed 64-bit range stays there; one below reaches it and stops.
// Editing and merging keep the stored value as it is.
TEST_F(StoreTest, UseCountStopsAtItsMaximum) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::filesystem::create_directories(dir_.path() + "/cfg/orvask");
  writeFile(dataPath_, R"([{"id":"top","title":"T","body":"t","useCount":9223372036854775807},
    {"id":"near","title":"N","body":"n","order":1,"useCount":9223372036854775806}])");
  auto store = open(dataPath_);
  ASSERT_TRUE(store);
  for (const char* id : {"top", "near"}) {
    SCOPED_TRACE(id);
    // In two rounds "near" goes from ...806 to ...807 and then stays, while "top" does not move at
    // all. A plain increment at the maximum would be signed overflow, which is undefined in C++.
    for (int i = 0; i < 2; ++i) {
      auto used = store->MarkUsed(id);
      ASSERT_TRUE(used);
      EXPECT_EQ(used->UseCount, kMax);
      // The time of use is recorded even for "top", whose count can no longer grow.
      EXPECT_EQ(used->LastUsedAt, "2025-03-14T05:07:09Z");
    }
  }
  EXPECT_EQ(store->Update("top", {"T2", "t", false})->UseCount, kMax);
  const std::string in = dir_.file("in.json");
  writeFile(in, R"([{"id":"top","title":"T3","body":"t","useCount":5}])");
  ASSERT_TRUE(store->ImportFromFile(in, "merge"));
  EXPECT_EQ(store->Find("top")->UseCount, kMax);
  EXPECT_EQ(onDisk()[0].UseCount, kMax);
  EXPECT_EQ(onDisk()[1].UseCount, kMax);
}

TEST_F(StoreTest, Reorder) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> want;
  };
  // Listed ids come first in the given order, unknown ids are ignored, a repeated id counts once
  // at its first place, and unlisted records follow in their old order. In the last row b is
  // placed, x and the second b are passed over, a is placed, y is passed over, and c and d follow.
  const Case cases[] = {
      {{"c", "a"}, {"c", "a", "b", "d"}},
      {{"x", "d", "d"}, {"d", "a", "b", "c"}},
      {{}, {"a", "b", "c", "d"}},
      {{"d", "c", "b", "a"}, {"d", "c", "b", "a"}},
      {{"b", "x", "b", "a", "y"}, {"b", "a", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    std::filesystem::remove(dataPath_);
    // Each case needs a fresh store, because the unlisted records keep their previous order and
    // that must be a, b, c, d.
    auto store = openABCD();
    std::filesystem::remove(dataPath_);  // every call writes the file, even when nothing moves
    auto got = store->Reorder(c.given);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(ids(*got), c.want);
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*got)[i].Order, i);
    EXPECT_EQ(onDisk(), *got);
    EXPECT_EQ(store->List(), *got);
  }
}

// Changes what List, ToggleFavorite and Find return, then reads the store again. A result that
// shared memory with the store would show up in the second list.
TEST_F(StoreTest, ResultsAreCopies) {
  auto store = openABCD();
  auto list = store->List();
  list[0].Title = "changed";
  list.clear();
  auto rec = store->ToggleFavorite("a");
  rec->Title = "changed too";
  auto one = store->Find("b");
  one->Title = "changed as well";
  auto fresh = store->List();
  ASSERT_EQ(fresh.size(), 4u);
  EXPECT_EQ(fresh[0].Title, "A");
  EXPECT_EQ(fresh[1].Title, "B");
}

TEST_F(StoreTest, AFailedSaveLeavesNoChangeInMemory) {
  auto store = openABCD();
  const std::string before = readFile(dataPath_);
  const std::vector<Snippet> list = store->List();
  // Every call below tries its own save, so the fault has to last instead of firing once. The
  // arguments are all valid and the ids exist, so each call gets as far as saving.
  fs_.failAlways(FsOp::CreateTemp, ENOSPC);
  const std::string msg = "一時ファイルの作成に失敗しました: ";

  EXPECT_THAT(store->Create({"new", "body", false}).error().message(), StartsWith(msg));
  EXPECT_THAT(store->Update("a", {"A2", "a2", true}).error().message(), StartsWith(msg));
  EXPECT_THAT(store->ToggleFavorite("b").error().message(), StartsWith(msg));
  EXPECT_THAT(store->MarkUsed("c").error().message(), StartsWith(msg));
  EXPECT_THAT(store->Reorder({"d"}).error().message(), StartsWith(msg));
  EXPECT_THAT(store->Delete("d").error().message(), StartsWith(msg));
  // Whole records are compared, so orders, timestamps and use counts must be back as well, not
  // just the texts.
  EXPECT_EQ(store->List(), list);
  EXPECT_EQ(readFile(dataPath_), before);

  // The next successful save writes none of it.
  fs_.clear();
  // Reordering with no ids moves nothing but still writes the file, so it puts on disk exactly
  // what memory holds.
  ASSERT_TRUE(store->Reorder({}));
  EXPECT_EQ(onDisk(), list);
}

TEST_F(StoreTest, ConcurrentMixedOperations) {
  auto store = openABCD();
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The other captures are
    // references, which hold because the threads are joined before the locals go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto list = store->List();
        // Another thread may delete this record before it is used below, so "not found" is a
        // normal outcome and the results are discarded. The empty check avoids a remainder by
        // zero.
        const std::string some = list.empty() ? "" : list[(t + i) % list.size()].ID;
        // Adding the thread number staggers the operations: in the same round thread 0 creates
        // while thread 1 marks as used and thread 2 toggles.
        switch ((t + i) % 6) {
          case 0:
            (void)store->Create({"t" + std::to_string(t), "b" + std::to_string(i), i % 2 == 0});
            break;
          case 1:
            (void)store->MarkUsed(some);
            break;
          case 2:
            (void)store->ToggleFavorite(some);
            break;
          case 3:
            (void)store->Update(some, {"u", "v", false});
            break;
          case 4: {
            std::vector<std::string> rev;
            // The reversed list comes from a snapshot, so it may name deleted records and lack new
            // ones; Reorder has to accept both.
            for (auto it = list.rbegin(); it != list.rend(); ++it) rev.push_back(it->ID);
            (void)store->Reorder(rev);
            break;
          }
          case 5:
            // The two conditions meet only in threads 2 and 5, seven times each. At most 14
            // deletes stand against 53 creates, so the list grows overall.
            if (i % 3 == 0) (void)store->Delete(some);
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto list = store->List();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // However the calls interleaved, orders must run from 0 without gaps or repeats.
    EXPECT_EQ(list[i].Order, static_cast<int64_t>(i));
    EXPECT_TRUE(seen.insert(list[i].ID).second) << "duplicate id " << list[i].ID;
  }
  // The last save has to hold the last state. If an older snapshot could be written after a newer
  // one, file and memory would differ here.
  EXPECT_EQ(onDisk(), list);
  // The data file itself does not match this prefix, so anything found is a file left behind by a
  // save.
  EXPECT_TRUE(testing::filesWithPrefix(dir_.path() + "/cfg/orvask", "snippets-").empty());
}

}  // namespace
}  // namespace orvask
