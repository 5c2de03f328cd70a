// The expansion in the system's own time zone, set through TZ as a user's desktop sets it: the
// local day and the era follow the zone, read once per copy.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/placeholders.hpp"

namespace orvask {
namespace {

using namespace std::chrono;

// A fixed instant whose local offset is the system's, as the real clock's is.
class SystemZoneClock final : public Clock {
 public:
  explicit SystemZoneClock(system_clock::time_point t) : at(t) {}
  system_clock::time_point now() override { return at; }
  steady_clock::time_point monotonicNow() override { return {}; }
  void sleepFor(nanoseconds) override {}
  system_clock::time_point at;
};

// Sets TZ for one test and puts the old value back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

std::string expandAt(std::string_view body, system_clock::time_point t) {
  SystemZoneClock clock(t);
  return expandPlaceholders(body, clock, {}).text;
}

TEST(PlaceholdersInTheSystemZone, TokyoAndUtcSeeTheirOwnDayAndEra) {
  // 2019-04-30 15:30 UTC: the first day of 令和 in Tokyo, the last of 平成 in UTC.
  const auto t = sys_days(year(2019) / April / 30) + hours(15) + minutes(30);
  const std::string body = "{日付} {曜日} {時刻} {和暦} {日付+1:M/d}";
  {
    TimeZone zone("Asia/Tokyo");
    EXPECT_EQ(expandAt(body, t), "2019/05/01 水 00:30 令和元年5月1日 5/2");
  }
  {
    TimeZone zone("UTC");
    EXPECT_EQ(expandAt(body, t), "2019/04/30 火 15:30 平成31年4月30日 5/1");
  }
}

}  // namespace
}  // namespace orvask
