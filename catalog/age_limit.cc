/*
 * Checks the digits of a month count, then subtracts it from the date on one running month index.
 */
#include "catalog/age_limit.h"

namespace kxp {

std::optional<uint16_t> ParseAgeNumber(std::string_view s) {
  // Five digits reach at most 99999, so the sum below cannot overflow.
  if (s.empty() || s.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

MonthYear MonthsBefore(const CalendarDate& today, uint32_t n) {
  int64_t index = static_cast<int64_t>(today.year) * 12 + (today.month - 1) - n;
  // Rounds down for negative indexes too: -1 gives year -1, month 12, where plain division would
  // give year 0, month 0.
  int64_t year = index >= 0 ? index / 12 : -((-index + 11) / 12);
  int64_t month = index - year * 12 + 1;
  if (year < 1000) year += 1900;
  if (year < 1) year = 1;  // beyond the calendar: the oldest limit there is
  return MonthYear{static_cast<uint16_t>(month), static_cast<uint16_t>(year)};
}

std::optional<MonthYear> MonthsBackLimit(std::string_view after_dash, const CalendarDate& today) {
  auto n = ParseAgeNumber(after_dash.substr(0, 5));
  if (!n) return std::nullopt;
  return MonthsBefore(today, *n);
}

}  // namespace kxp
