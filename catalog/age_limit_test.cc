/*
 * Checks the month arithmetic, the reading of the text after the dash and the comparison with a
 * limit. The dates are fixed in the tables, so no result depends on the clock, and a trace in each
 * loop names the row that failed.
 */
#include "catalog/age_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp {
namespace {

TEST(AgeLimit, MonthsBefore) {
  struct Case {
    CalendarDate today;
    uint32_t n;
    uint16_t month, year;
  } cases[] = {
      {{1993, 6, 15}, 0, 6, 1993},
      {{1993, 6, 15}, 1, 5, 1993},
      {{1993, 6, 15}, 12, 6, 1992},
      {{1993, 1, 1}, 1, 12, 1992},
      {{1993, 1, 1}, 25, 12, 1990},
      // A year below 1000 has 1900 added: 993 -> 2893.
      {{1993, 6, 1}, 12 * 1000, 6, 2893},
      // Year 0 -> 1900, year -1 -> 1899.
      {{1993, 6, 1}, 1993 * 12, 6, 1900},
      {{1993, 6, 1}, 1994 * 12, 6, 1899},
      // 65535 months from June 2025 reach year -3436 (March): below 1 even
      // with 1900 added, so year 1.
      {{2025, 6, 1}, 65535, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.today.year) + "-" + std::to_string(c.today.month) + " minus " +
                 std::to_string(c.n));
    MonthYear m = MonthsBefore(c.today, c.n);
    EXPECT_EQ(m.month, c.month);
    EXPECT_EQ(m.year, c.year);
  }
}

// 65535 is the largest count accepted. From June 1993 it reaches month index -41614, which is
// March of year -3468; adding 1900 still leaves that below 1, so the row expects year 1.
TEST(AgeLimit, MonthsBackLimitReadsAtMostFiveDigits) {
  const CalendarDate today{1993, 6, 15};
  struct Case {
    const char* text;
    bool ok;
    uint16_t month, year;
  } cases[] = {
      {"1", true, 5, 1993},  {"000012", true, 5, 1993},  // "00001"
      {"65535", true, 3, 1}, {"65536", false, 0, 0},    {"", false, 0, 0},
      {"X", false, 0, 0},    {"1X", false, 0, 0},       {"-1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto limit = MonthsBackLimit(c.text, today);
    ASSERT_EQ(limit.has_value(), c.ok);
    // A row that is rejected as expected has no limit to read.
    if (!limit) continue;
    EXPECT_EQ(limit->month, c.month);
    EXPECT_EQ(limit->year, c.year);
  }
}

// The comparison is strict: the limit's own month does not count as older. A zero in either field
// puts the limit out of force.
TEST(AgeLimit, OlderThanLimit) {
  const MonthYear limit{12, 1993};
  EXPECT_TRUE(OlderThanLimit(1993, 11, limit));
  EXPECT_FALSE(OlderThanLimit(1993, 12, limit));
  EXPECT_TRUE(OlderThanLimit(1992, 12, limit));
  EXPECT_FALSE(OlderThanLimit(1994, 1, limit));
  EXPECT_FALSE(AgeLimitInForce({0, 1993}));
  EXPECT_FALSE(AgeLimitInForce({12, 0}));
  EXPECT_TRUE(AgeLimitInForce(limit));
}

}  // namespace
}  // namespace kxp
