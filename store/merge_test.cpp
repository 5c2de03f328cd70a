// The three-way merge, one row per rule, and the test of a backup as the common base.
#include "store/merge.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orvask {
namespace {

// "id:title" with "*" for a favourite and "#n" for n uses; the body follows the title, so a
// change of title is a change of the record's version. Every record has one change stamp.
std::vector<Snippet> recs(const std::string& text) {
  std::vector<Snippet> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    Snippet s;
    // Each word needs its colon: without one, npos + 1 wraps to 0 and the whole word becomes both
    // id and title.
    const auto colon = w.find(':');
    s.ID = w.substr(0, colon);
    std::string rest = w.substr(colon + 1);
    // The count is cut off before the star is looked for, so the star must come first: "a:A*#3"
    // gives 3 uses, leaves "A*", then a favourite titled "A".
    if (auto h = rest.find('#'); h != std::string::npos) {
      s.UseCount = std::stoll(rest.substr(h + 1));
      rest.resize(h);
    }
    if (rest.ends_with('*')) {
      s.Favorite = true;
      rest.pop_back();
    }
    s.Title = rest;
    s.Body = rest + " body";
    s.Order = static_cast<std::int64_t>(out.size());
    s.CreatedAt = s.UpdatedAt = "2027-01-01T00:00:00Z";
    out.push_back(s);
  }
  return out;
}

// Writes a list back in the notation recs reads, leaving out a use count of 0. Body, stamps and
// Order are not shown, so a test that cares about them must check them itself.
std::string show(const std::vector<Snippet>& list) {
  std::string out;
  for (const Snippet& s : list) {
    if (!out.empty()) out += ' ';
    out += s.ID + ":" + s.Title + (s.Favorite ? "*" : "");
    if (s.UseCount != 0) out += "#" + std::to_string(s.UseCount);
  }
  return out;
}

TEST(MergeTest, EachRuleByTable) {
  struct Case {
    const char* rule;
    const char* base;
    const char* ours;
    const char* theirs;
    const char* want;
    MergeCounts counts;
  };
  // The counts stand in the order added, updated, deleted, conflicts, total. They tell what
  // changed for our side, so a row where only ours changed has zeros before the total, and a
  // record we deleted but they changed counts as added. In the row on use counts, base 2, ours 5
  // and theirs 4 give 2 + 3 + 2 = 7; with an empty base, 3 and 2 give the larger, 3.
  const Case cases[] = {
      {"ours changed", "a:A b:B", "a:A2 b:B", "a:A b:B", "a:A2 b:B", {0, 0, 0, 0, 2}},
      {"theirs changed", "a:A b:B", "a:A b:B", "a:A b:B2", "a:A b:B2", {0, 1, 0, 0, 2}},
      {"both the same change", "a:A", "a:A2", "a:A2", "a:A2", {0, 0, 0, 0, 1}},
      {"theirs deleted, ours untouched", "a:A b:B", "a:A b:B", "a:A", "a:A", {0, 0, 1, 0, 1}},
      {"ours deleted, theirs untouched", "a:A b:B", "a:A", "a:A b:B", "a:A", {0, 0, 0, 0, 1}},
      {"theirs deleted, ours changed", "a:A b:B", "a:A b:B2", "a:A", "a:A b:B2", {0, 0, 0, 0, 2}},
      {"ours deleted, theirs changed", "a:A b:B", "a:A", "a:A b:B2", "a:A b:B2", {1, 0, 0, 0, 2}},
      {"both deleted", "a:A b:B", "a:A", "a:A", "a:A", {0, 0, 0, 0, 1}},
      {"both changed, each its own way", "a:A b:B", "a:A b:Bo", "a:A b:Bt",
       "a:A b:Bo new1:Bt（競合）", {0, 0, 0, 1, 3}},
      {"theirs added, after its neighbour there", "a:A b:B", "a:A b:B c:C", "a:A x:X b:B",
       "a:A x:X b:B c:C", {1, 0, 0, 0, 4}},
      {"theirs added first", "a:A", "a:A", "x:X a:A", "x:X a:A", {1, 0, 0, 0, 2}},
      {"favourite on theirs", "a:A", "a:A", "a:A*", "a:A*", {0, 1, 0, 0, 1}},
      {"favourite off on ours, title on theirs", "a:A*", "a:A", "a:A2*", "a:A2", {0, 1, 0, 0, 1}},
      {"use counts add their increments", "a:A#2", "a:A#5", "a:A#4", "a:A#7", {0, 1, 0, 0, 1}},
      {"order: only theirs reordered", "a:A b:B c:C", "a:A b:B c:C", "c:C a:A b:B",
       "c:C a:A b:B", {0, 0, 0, 0, 3}},
      {"order: both reordered keeps ours", "a:A b:B c:C", "b:B a:A c:C", "c:C a:A b:B",
       "b:B a:A c:C", {0, 0, 0, 0, 3}},
      {"empty base, same id, different texts", "", "a:A b:Bo", "a:A b:Bt",
       "a:A b:Bo new1:Bt（競合）", {0, 0, 0, 1, 3}},
      {"empty base, both alike: counted once", "", "a:A#3", "a:A#2 c:C", "a:A#3 c:C",
       {1, 0, 0, 0, 2}},
      {"empty base, empty ours", "", "", "a:A b:B", "a:A b:B", {2, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Starts again for each row, so the first conflict copy is new1 whatever rows ran before.
    int made = 0;
    auto got = mergeThreeWay(recs(c.base), recs(c.ours), recs(c.theirs),
                             [&] { return "new" + std::to_string(++made); });
    EXPECT_EQ(show(got.records), c.want);
    EXPECT_EQ(got.counts, c.counts);
    // Order must match the place in the merged list, without gaps, even after a record was
    // inserted or deleted.
    for (std::size_t i = 0; i < got.records.size(); ++i) EXPECT_EQ(got.records[i].Order, i);
  }
}

// Their use is credited to the record that keeps the old id: 1 + (3 - 1) + (2 - 1) = 4, with their
// later last use. The copy therefore starts with no uses, or theirs would be counted twice.
TEST(MergeTest, TheConflictCopyIsTheirRecordWholeUnderANewIdAndItsUsesStayOnOurs) {
  auto base = recs("a:A#1");
  auto ours = recs("a:Ao#3");
  auto theirs = recs("a:At#2");
  theirs[0].UpdatedAt = "2027-01-02T00:00:00Z";
  theirs[0].LastUsedAt = "2027-01-02T01:00:00Z";
  auto got = mergeThreeWay(base, ours, theirs, [] { return std::string("fresh"); });
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].Title, "Ao");
  EXPECT_EQ(got.records[0].UseCount, 4);
  EXPECT_EQ(got.records[0].LastUsedAt, "2027-01-02T01:00:00Z");
  // Built from their record and compared whole, so the body, still "At body", and their change
  // stamp must come through unaltered; only the members set below may differ.
  Snippet want = theirs[0];
  want.ID = "fresh";
  want.Title = "At（競合）";
  want.UseCount = 0;
  want.LastUsedAt.clear();
  want.Order = 1;
  EXPECT_EQ(got.records[1], want);
}

// With no base both sides count as having the record anew, but the change stamp is no part of its
// version. The texts agree, so one record remains with the later stamp, and taking that stamp is
// not counted as an update.
TEST(MergeTest, TheSameTextMadeAtTwoTimesIsNoConflict) {
  auto ours = recs("a:A");
  auto theirs = recs("a:A");
  theirs[0].UpdatedAt = "2027-01-02T00:00:00Z";
  auto got = mergeThreeWay({}, ours, theirs, [] { return std::string("n"); });
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].UpdatedAt, "2027-01-02T00:00:00Z");
  EXPECT_EQ(got.counts, (MergeCounts{0, 0, 0, 0, 1}));
}

// Our increment alone reaches the largest 64-bit value, and their 5 more would pass it; the sum
// must stop at the maximum instead of wrapping to a negative count.
TEST(MergeTest, UseCountsNeverOverflow) {
  auto got = mergeThreeWay(recs("a:A#0"), recs("a:A#9223372036854775807"), recs("a:A#5"),
                           [] { return std::string("n"); });
  EXPECT_EQ(got.records[0].UseCount, INT64_MAX);
}

// Each refusal is set up so that one rule decides it. In the accepted cases a use count equal to a
// side's is allowed, a record missing from theirs passes as deleted there, and an empty base
// passes because it holds no record to contradict either side.
TEST(MergeTest, ABaseIsOnlyAVersionBothSidesGrewFrom) {
  auto ours = recs("a:A#2 b:B");
  auto theirs = recs("a:A#1");
  EXPECT_TRUE(isCommonBase(recs("a:A#1"), ours, theirs));
  EXPECT_TRUE(isCommonBase({}, ours, theirs));
  // Holds more uses than theirs has: taken after they parted.
  EXPECT_FALSE(isCommonBase(recs("a:A#2"), ours, theirs));
  // A newer change stamp than theirs.
  auto later = recs("a:A#1");
  later[0].UpdatedAt = "2027-01-05T00:00:00Z";
  EXPECT_FALSE(isCommonBase(later, recs("a:A#1"), theirs));
  // A record theirs lacks that was made after their last change: not deleted there, never seen.
  auto made = recs("a:A#1 b:B");
  made[1].CreatedAt = made[1].UpdatedAt = "2027-01-03T00:00:00Z";
  auto oursMade = recs("a:A#1 b:B");
  // Ours gets the very same record, stamp included, so it cannot be what rules the base out. What
  // remains is that theirs lacks a record made on the 3rd while its own last change is from the
  // 1st.
  oursMade[1] = made[1];
  EXPECT_FALSE(isCommonBase(made, oursMade, theirs));
  // One made before: theirs deleted it.
  EXPECT_TRUE(isCommonBase(recs("a:A#1 b:B"), ours, theirs));
}

}  // namespace
}  // namespace orvask
