// catalog/: the catalog: Text, records and files, the index, labels, the printout, the full
// listing, the find selection.
//
// KXE's age limit: a month and a year before which a catalog entry counts
// as too old. Both KXE's /TOOLD= switch and the control-file key TOOLDFILES
// set it, with the same rules for the "n months back" form.
#ifndef KXP_CATALOG_AGE_LIMIT_H_
#define KXP_CATALOG_AGE_LIMIT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kxp {

struct CalendarDate {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;
};

struct MonthYear {
  uint16_t month = 0;
  uint16_t year = 0;
};

// Year value /TOOLD=- leaves: no age limit, whatever TOOLDFILES says.
inline constexpr uint16_t kAgeLimitOffMark = 65535;

// A limit is in force only when month and year are both non-zero.
inline bool AgeLimitInForce(const MonthYear& limit) { return limit.month != 0 && limit.year != 0; }

// A whole number of 1 to 5 digits that fits 16 bits unsigned, or nullopt.
std::optional<uint16_t> ParseAgeNumber(std::string_view digits);

// The month and four-digit year n months before `today`, computed in a wide
// integer: a year below 1000 has 1900 added, and a year that would still
// fall below 1 becomes year 1.
MonthYear MonthsBefore(const CalendarDate& today, uint32_t n);

// The "-n" form: `after_dash` is the text after the dash, of which at most
// the first 5 characters count. nullopt when they are not such a number.
std::optional<MonthYear> MonthsBackLimit(std::string_view after_dash, const CalendarDate& today);

// True when (year, month) lies before the limit's month.
inline bool OlderThanLimit(uint16_t year, uint16_t month, const MonthYear& limit) {
  return year < limit.year || (year == limit.year && month < limit.month);
}

}  // namespace kxp

#endif  // KXP_CATALOG_AGE_LIMIT_H_
