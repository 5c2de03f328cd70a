// The placeholder expansion over a fixed clock, at the offsets of Tokyo and UTC.
#include "app/placeholders.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "store/testing/fakes.hpp"

namespace orvask {
namespace {

using namespace std::chrono;

// Tokyo keeps no summer time: +9 hours all year.
constexpr seconds kTokyo = hours(9);
// Zero offset: the expected strings can be read straight off the arguments given to `utc`.
constexpr seconds kUtc = seconds(0);

// A fixed instant and a fixed distance of local time from UTC, counting its readings.
class ZonedClock final : public Clock {
 public:
  // In `offset(offset)` the outer name is the member and the inner one the parameter that hides
  // it.
  ZonedClock(system_clock::time_point t, seconds offset) : at(t), offset(offset) {}
  system_clock::time_point now() override {
    // Only `now` counts; asking for the offset leaves `reads` alone, so the count stands for
    // readings of the time itself.
    ++reads;
    return at;
  }
  steady_clock::time_point monotonicNow() override { return {}; }
  void sleepFor(nanoseconds) override {}
  // The instant is ignored: one offset holds for every date, from the 1868 cases to the 2036 ones.
  seconds utcOffset(system_clock::time_point) override { return offset; }
  system_clock::time_point at;
  seconds offset;
  int reads = 0;
};

// Adds durations to a day count, so the time zone of the machine running the tests never enters.
// Hours and minutes are plain sums: `utc(2027, 1, 3, 4, 5)` is 04:05 UTC on 3 January.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

// Builds a fresh clock for each call and drops `caretBack`. With the default `fill`, the clipboard
// is empty and every label is missing, so both kinds of placeholder paste as nothing.
std::string expandAt(std::string_view body, system_clock::time_point t, seconds zone,
                     const FillIns& fill = {}) {
  ZonedClock clock(t, zone);
  return expandPlaceholders(body, clock, fill).text;
}

struct Case {
  std::string body;
  std::string want;
};

void expectAll(const std::vector<Case>& cases, system_clock::time_point t, seconds zone,
               const FillIns& fill = {}) {
  for (const Case& c : cases) {
    // All cases share one EXPECT line, so the body is put into the failure message to tell which
    // case broke.
    SCOPED_TRACE(c.body);
    EXPECT_EQ(expandAt(c.body, t, zone, fill), c.want);
  }
}

// 2027-01-03 13:05 in Tokyo is 04:05 UTC the same day.
TEST(Placeholders, EveryNameInTokyo) {
  const FillIns fill{"貼られた", {{"名前", "佐藤"}, {"期限", "金曜"}}};
  // The two 3650-day cases show that days are counted, not years. Ten years on is 2037/01/03, but
  // the leap days of 2028, 2032 and 2036 lie between, so the result falls three days short, at
  // 2036/12/31. Going back, only 2020 and 2024 count, so it lands two days late, at 2017/01/05.
  expectAll(
      {
          {"{日付}", "2027/01/03"},
          {"{date}", "2027/01/03"},
          {"{日付+1}", "2027/01/04"},
          {"{date-3}", "2026/12/31"},
          {"{日付+3650}", "2036/12/31"},
          {"{日付-3650}", "2017/01/05"},
          {"{和暦}", "令和9年1月3日"},
          {"{era}", "令和9年1月3日"},
          {"{曜日}", "日"},
          {"{weekday}", "日"},
          {"{時刻}", "13:05"},
          {"{time}", "13:05"},
          {"{クリップボード}", "貼られた"},
          {"{clipboard}", "貼られた"},
          {"{入力:名前}様、{input:期限}まで。{入力:名前}", "佐藤様、金曜まで。佐藤"},
          {"{入力:未知}", ""},
          {"前{カーソル}後", "前後"},
          {"{cursor}", ""},
          {"{日付:M月d日(E)}", "1月3日(日)"},
          {"{date:yy-MM-dd HH:mm}", "27-01-03 13:05"},
          {"{日付+1:yyyy年M月d日 E曜日}", "2027年1月4日 月曜日"},
          {"{日付:y}", "y"},
      },
      utc(2027, 1, 3, 4, 5), kTokyo, fill);
}

TEST(Placeholders, TextThatIsNoPlaceholderIsPastedAsTyped) {
  // An offset must be a whole number from 1 to 3650 without trailing text: 3650 is accepted in the
  // test above, while 0 and 3651 stay as typed here. No `fill` is passed, so an escaped
  // `{{入力:名前}}` that was expanded by mistake would lose its label and fail the comparison.
  expectAll(
      {
          {"{名前}様", "{名前}様"},
          {"{\"key\": {\"a\": 1}}", "{\"key\": {\"a\": 1}}"},
          {"{Date} {DATE} { 日付 }", "{Date} {DATE} { 日付 }"},
          {"{日付+0}{日付+3651}{日付-0}{日付+}{日付+1.5}{日付+01a}",
           "{日付+0}{日付+3651}{日付-0}{日付+}{日付+1.5}{日付+01a}"},
          {"{日付+99999999999}", "{日付+99999999999}"},
          {"{日付:}{入力:}{input:}", "{日付:}{入力:}{input:}"},
          {"{和暦+1}{曜日:E}", "{和暦+1}{曜日:E}"},
          // Unmatched and nested braces.
          {"{日付", "{日付"},
          {"日付}", "日付}"},
          {"{{日付}", "{2027/01/03"},
          {"{日付}}", "2027/01/03}"},
          {"{日{付}}", "{日{付}}"},
          {"{{{日付}}}", "{{日付}}"},
          {"{", "{"},
          {"", ""},
          // Doubled braces escape known names only.
          {"{{日付}}", "{日付}"},
          {"{{入力:名前}} {{cursor}}", "{入力:名前} {cursor}"},
          {"{{名前}}", "{{名前}}"},
          {"{{日付:M}}", "{日付:M}"},
      },
      utc(2027, 1, 3, 4, 5), kTokyo);
}

TEST(Placeholders, TheLocalZoneDecidesTheDay) {
  // 2027-01-03 16:30 UTC is already the 4th in Tokyo.
  const auto t = utc(2027, 1, 3, 16, 30);
  // 16:30 plus nine hours is 25:30, that is 01:30 on the next day; date, weekday and time must all
  // move together.
  EXPECT_EQ(expandAt("{日付} {曜日} {時刻}", t, kTokyo), "2027/01/04 月 01:30");
  EXPECT_EQ(expandAt("{日付} {曜日} {時刻}", t, kUtc), "2027/01/03 日 16:30");
}

TEST(Placeholders, EraBoundariesAndFirstYears) {
  // Most boundaries come as a pair, the last day of one era and the first of the next. The era
  // year is the calendar year less the era's first year plus one: 2019 - 1989 + 1 = 31 for 平成, and
  // 2020 - 2019 + 1 = 2 for 令和. Year one is written 元年, and days before 23 October 1868 fall back
  // to the Western year.
  const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
      {utc(1989, 1, 7, 12, 0), "昭和64年1月7日"},    {utc(1989, 1, 8, 0, 0), "平成元年1月8日"},
      {utc(1990, 1, 1, 0, 0), "平成2年1月1日"},      {utc(2019, 4, 30, 23, 59), "平成31年4月30日"},
      {utc(2019, 5, 1, 0, 0), "令和元年5月1日"},     {utc(2019, 12, 31, 0, 0), "令和元年12月31日"},
      {utc(2020, 1, 1, 0, 0), "令和2年1月1日"},      {utc(1926, 12, 24, 0, 0), "大正15年12月24日"},
      {utc(1926, 12, 25, 0, 0), "昭和元年12月25日"}, {utc(1912, 7, 29, 0, 0), "明治45年7月29日"},
      {utc(1912, 7, 30, 0, 0), "大正元年7月30日"},   {utc(1868, 10, 23, 0, 0), "明治元年10月23日"},
      {utc(1868, 10, 22, 0, 0), "1868年10月22日"},   {utc(1700, 3, 1, 0, 0), "1700年3月1日"},
  };
  for (const auto& [t, want] : cases) {
    // The body is the same in every case, so the expected text identifies the one that failed.
    SCOPED_TRACE(want);
    EXPECT_EQ(expandAt("{和暦}", t, kUtc), want);
  }
  // The era follows the local day: 15:00 UTC on 30 April 2019 is already 1 May in Tokyo.
  EXPECT_EQ(expandAt("{和暦}", utc(2019, 4, 30, 15, 0), kTokyo), "令和元年5月1日");
  // 15:00 UTC plus nine hours is exactly midnight, the first moment of 平成 in Tokyo.
  EXPECT_EQ(expandAt("{和暦}", utc(1989, 1, 7, 15, 0), kTokyo), "平成元年1月8日");
}

TEST(Placeholders, DatesCrossMonthsYearsAndLeapDays) {
  // 61 days from 31 December are 31 for January, 28 for February and 2 more, giving 2 March.
  expectAll({{"{日付+1}", "2027/01/01"}, {"{日付+61}", "2027/03/02"}, {"{日付-1}", "2026/12/30"}},
            utc(2026, 12, 31, 10, 0), kUtc);
  // 2028 is a leap year, so one day after 28 February is the 29th and two days after is 1 March.
  expectAll({{"{日付+1}", "2028/02/29"}, {"{日付+2}", "2028/03/01"}, {"{日付-28}", "2028/01/31"}},
            utc(2028, 2, 28, 10, 0), kUtc);
}

// A clock that moves on a second each time it is read, from 23:59:59 on New Year's Eve.
class TickingClock final : public Clock {
 public:
  // Gives the time after the step, so the first reading is 23:59:59 and a second one would already
  // be midnight of 2027.
  system_clock::time_point now() override { return t += seconds(1); }
  steady_clock::time_point monotonicNow() override { return {}; }
  void sleepFor(nanoseconds) override {}
  seconds utcOffset(system_clock::time_point) override { return kUtc; }
  // Starts one second before the first reading, because `now` adds its second before it answers.
  system_clock::time_point t = utc(2026, 12, 31, 23, 59, 58);
};

TEST(Placeholders, OneCopyReadsTheClockOnce) {
  TickingClock clock;
  // A second reading anywhere in the body would show 00:00 or 2027/01/01 beside the old values.
  // The last placeholder also has a colon inside its pattern: only the first colon ends the name.
  EXPECT_EQ(expandPlaceholders("{時刻} {日付} {時刻} {和暦} {曜日} {日付:HH:mm}", clock, {}).text,
            "23:59 2026/12/31 23:59 令和8年12月31日 木 23:59");
  // No date or time is really expanded here, as the doubled braces only escape one, so the clock
  // must not be read at all.
  ZonedClock untouched(utc(2027, 1, 3, 4, 5), kUtc);
  (void)expandPlaceholders("{入力:名前} {clipboard} {{日付}}", untouched, {});
  EXPECT_EQ(untouched.reads, 0);
}

TEST(Placeholders, TheCaretCountsWhatFollowsTheFirstMark) {
  ZonedClock clock(utc(2027, 1, 3, 4, 5), kUtc);
  const FillIns fill{"", {{"名", "山田"}}};
  // No mark (`std::nullopt`) and a mark at the very end (0) are different answers. The count is
  // taken on the expanded text: `{日付}` after the mark counts 10, the length of 2027/01/03.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"ご確認ください", std::nullopt},
      {"{カーソル}", 0},
      {"abc{カーソル}", 0},
      {"{カーソル}abc", 3},
      {"様{カーソル}、{入力:名}様", 4},  // 、山田様
      {"{cursor}😀é", 2},                 // code points, not bytes or UTF-16 units
      {"{cursor}a\r\nb\nc", 5},          // a, CRLF as one, b, LF, c
      {"{cursor}{日付}", 10},
      {"x{cursor}ab{カーソル}c", 3},  // the later mark only goes
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    const Expanded e = expandPlaceholders(body, clock, fill);
    EXPECT_EQ(e.caretBack, want);
    // None of these bodies has a brace to keep, so any `{` left would be a mark or placeholder
    // that was not removed.
    EXPECT_EQ(e.text.find("{"), std::string::npos);
  }
}

TEST(Placeholders, LabelsInOrderOfFirstAppearanceAndTheClipboardQuestion) {
  // `b` and `a` keep the order in which they first appear, though both come twice. The escaped `c`
  // and the empty labels ask for nothing.
  EXPECT_EQ(fillInLabels("{入力:b}{input:a}{入力:b}{{入力:c}}{入力:}{input:a}"),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(fillInLabels("{名前}").empty());
  EXPECT_TRUE(readsClipboard("x{clipboard}"));
  // An escaped name is pasted as text, so the clipboard need not be read for it.
  EXPECT_FALSE(readsClipboard("{{クリップボード}}"));
}

}  // namespace
}  // namespace orvask
