// Ids, timestamps, samples, the data file's place, repair of loaded records and the sorted copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "store/records.hpp"
#include "store/testing/fakes.hpp"

namespace orvask {
namespace {

using namespace std::chrono;
using testing::BreakableRandom;
using testing::FakeClock;
using testing::sampleTime;

// Checks the record helpers against a fake clock and a random source that can be switched to fail,
// so timestamps and fallback ids can be compared exactly. Time formatting comes first, then id
// creation, the sample list, and the repair and sorting that build on them. The fallback ids share
// one counter per process, which only climbs, so a test that predicts such an id needs a clock
// later than every number given out before it.
TEST(Timestamp, FormatDropsFractionsAndIsAlwaysUtc) {
  EXPECT_EQ(formatTimestamp(sampleTime()), "2025-03-14T05:07:09Z");
  EXPECT_EQ(formatTimestamp(sampleTime() + milliseconds(999)), "2025-03-14T05:07:09Z");
  EXPECT_EQ(formatTimestamp(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "1999-12-31T23:59:59Z");
  EXPECT_EQ(formatTimestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // Before the epoch the second is still floored, not truncated toward zero.
  EXPECT_EQ(formatTimestamp(system_clock::time_point{} - milliseconds(1)), "1969-12-31T23:59:59Z");
}

// The template overload floors the clock's time to milliseconds first. One millisecond before the
// epoch then falls on day 1969-12-31 with 86,399,999 ms left over, which gives 23:59:59 and 999.
TEST(Timestamp, EveryFormShowsTheSameInstant) {
  const struct {
    system_clock::time_point t;
    std::string stamp, secs, millis, day;
  } cases[] = {
      {sampleTime() + milliseconds(42), "2025-03-14T05:07:09Z", "20250314-050709",
       "20250314-050709-042", "20250314"},
      // Before the epoch the parts still count forwards from the start of the day.
      {system_clock::time_point{} - milliseconds(1), "1969-12-31T23:59:59Z", "19691231-235959",
       "19691231-235959-999", "19691231"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(formatTime(c.t, TimeForm::Timestamp), c.stamp);
    EXPECT_EQ(formatTime(c.t, TimeForm::Seconds), c.secs);
    EXPECT_EQ(formatTime(c.t, TimeForm::Milliseconds), c.millis);
    EXPECT_EQ(formatTime(c.t, TimeForm::Day), c.day);
  }
}

TEST(NewID, SixteenHexDigitsFromTheSecureSource) {
  BreakableRandom random;
  FakeClock clock(sampleTime());
  std::set<std::string> ids;
  // regex_match must cover the whole string, so this also holds the id to exactly 16 characters.
  const std::regex hex("[0-9a-f]{16}");
  for (int i = 0; i < 100; ++i) {
    const std::string id = newID(random, clock);
    EXPECT_TRUE(std::regex_match(id, hex)) << id;
    ids.insert(id);
  }
  // newID does not check for repeats itself; a repeated id would leave the set smaller than 100.
  EXPECT_EQ(ids.size(), 100u);
}

TEST(NewID, FallsBackToNanosecondsWhenTheSourceFails) {
  BreakableRandom random;
  random.broken = true;
  // A clock far ahead of any earlier fallback id of this process.
  FakeClock clock(sampleTime(1'000'000'000));
  const auto ns = duration_cast<nanoseconds>(clock.now().time_since_epoch()).count();
  const std::string a = newID(random, clock);
  clock.advance(nanoseconds(5));
  const std::string b = newID(random, clock);
  EXPECT_EQ(a, "snip-" + std::to_string(ns));
  EXPECT_EQ(b, "snip-" + std::to_string(ns + 5));
  // Within one clock tick the ids still differ.
  const std::string c = newID(random, clock);
  // The clock still reads ns + 5, which is no longer above the last number given out, so newID
  // takes that number plus one.
  EXPECT_EQ(c, "snip-" + std::to_string(ns + 6));
}

TEST(SeedSnippets, TheFiveSamplesExactly) {
  FakeClock clock(sampleTime());
  const auto list = seedSnippets(clock);
  ASSERT_EQ(list.size(), 5u);
  const std::string ts = "2025-03-14T05:07:09Z";
  // Fields are given by position, so a member added or moved in Snippet shifts these values. Tags
  // and Reading are left out and stay empty. Punctuation is spelled as code points, so a
  // half-width look-alike in a sample shows up as a mismatch.
  const Snippet want[] = {
      {"sample-greeting", "挨拶\u30FBおつかれさま",
       "お疲れさまです\uFF01ご連絡ありがとうございます\u3002内容確認いたしました\u3002", true, 0,
       "", 0, ts, ts},
      {"sample-ack", "承知\u30FB確認します",
       "承知いたしました\u3002こちらで確認のうえ\u3001追ってご連絡いたします\u3002", true, 0, "", 1,
       ts, ts},
      {"sample-thanks", "お礼\u30FB助かります",
       "ご対応いただきありがとうございます\uFF01とても助かりました\u3002", false, 0, "", 2, ts, ts},
      {"sample-away", "一時離席の連絡",
       "少々席を外します\u3002戻り次第\u3001確認\u30FB返信いたします\u3002", false, 0, "", 3, ts,
       ts},
      {"sample-review", "レビュー依頼",
       "お時間のあるときで構いませんので\u3001内容をご確認いただけますでしょうか\uFF1F"
       "よろしくお願いいたします\u3002",
       false, 0, "", 4, ts, ts},
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i], want[i]) << i;
}

TEST(NormalizeSnippets, RepairsIdsTimestampsCountsAndOrder) {
  FakeClock clock(sampleTime());
  BreakableRandom random;
  // Ids are repaired in this input order, before sorting: the first "a" keeps its id, and the ones
  // at 1 and 7 get fresh ones.
  std::vector<Snippet> list(8);
  list[0] = {.ID = "a", .Order = 5, .CreatedAt = "c0", .UpdatedAt = "u0"};
  list[1] = {.ID = "a", .Order = 5};                    // repeated id
  list[2] = {.ID = "", .Order = 2, .CreatedAt = "c2"};  // blank id, only createdAt
  list[3] = {.ID = " \u3000", .UseCount = -4, .Order = 9};
  list[4] = {.ID = " b ", .Order = 10};
  list[5] = {.ID = "b", .Order = 11};
  list[6] = {.ID = "A", .UseCount = 7, .Order = -3};  // case differs: not a repeat
  list[7] = {.ID = "a", .Order = 12};
  normalizeSnippets(list, clock, random);

  const std::string now = "2025-03-14T05:07:09Z";
  // Sorted by Order, stable: A(-3), ''(2), a(5), a'(5), ws(9), " b "(10), b(11), a''(12).
  ASSERT_EQ(list.size(), 8u);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Order, static_cast<int64_t>(i));
  EXPECT_EQ(list[0].ID, "A");
  EXPECT_EQ(list[0].UseCount, 7);
  EXPECT_EQ(list[1].CreatedAt, "c2");
  // A missing UpdatedAt is taken from CreatedAt after that has been repaired, so it becomes "c2"
  // here and not the current time.
  EXPECT_EQ(list[1].UpdatedAt, "c2");
  EXPECT_EQ(list[2].ID, "a");
  EXPECT_EQ(list[2].CreatedAt, "c0");
  EXPECT_EQ(list[2].UpdatedAt, "u0");
  EXPECT_EQ(list[3].CreatedAt, now);
  EXPECT_EQ(list[3].UpdatedAt, now);
  EXPECT_EQ(list[4].UseCount, 0);
  // Trimming only decides whether an id is blank. The id itself is kept and compared untrimmed, so
  // " b " and "b" are two different ids.
  EXPECT_EQ(list[5].ID, " b ");
  EXPECT_EQ(list[6].ID, "b");
  const std::regex hex("[0-9a-f]{16}");
  // These are the sorted places of the two blank ids (1 and 4) and the two repeated ones (3 and
  // 7).
  for (int i : {1, 3, 4, 7}) EXPECT_TRUE(std::regex_match(list[i].ID, hex)) << i << list[i].ID;
  std::set<std::string> ids;
  for (const auto& s : list) ids.insert(s.ID);
  EXPECT_EQ(ids.size(), list.size());
}

TEST(NormalizeSnippets, IdEqualToAFreshOneIsRepairedToo) {
  // With the random source broken, fresh ids come from the clock and are predictable.
  FakeClock clock(sampleTime(2'000'000'000));
  BreakableRandom random;
  random.broken = true;
  const auto ns = duration_cast<nanoseconds>(clock.now().time_since_epoch()).count();
  std::vector<Snippet> list(3);
  list[0] = {.ID = "", .Order = 0};
  list[1] = {.ID = "snip-" + std::to_string(ns), .Order = 1};
  list[2] = {.ID = "snip-" + std::to_string(ns + 1), .Order = 2};
  // The clock stands still, so each repair collides with the next record: the blank id becomes ns,
  // the stored ns is then a repeat and becomes ns + 1, and the stored ns + 1 becomes ns + 2. This
  // works only because a fresh id is noted as seen too.
  normalizeSnippets(list, clock, random);
  EXPECT_EQ(list[0].ID, "snip-" + std::to_string(ns));
  EXPECT_EQ(list[1].ID, "snip-" + std::to_string(ns + 1));
  EXPECT_EQ(list[2].ID, "snip-" + std::to_string(ns + 2));
}

TEST(CloneAndSortByOrder, StableIndependentCopy) {
  std::vector<Snippet> list = {
      {.ID = "x", .Order = 5}, {.ID = "y", .Order = 5}, {.ID = "z", .Order = 2}};
  auto copy = cloneAndSortByOrder(list);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[0].ID, "z");
  // x and y tie at 5 and keep their input order.
  EXPECT_EQ(copy[1].ID, "x");
  EXPECT_EQ(copy[2].ID, "y");
  copy[0].Title = "changed";
  EXPECT_EQ(list[2].Title, "");
  // Sorting moves records out of the copy, so the source keeps both its order and its texts.
  EXPECT_EQ(list[0].ID, "x");
}

}  // namespace
}  // namespace orvask
