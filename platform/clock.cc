/*
 * Turns the C library's broken-down time into LocalTime and sleeps out delays, keeping no state
 * between calls.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <ctime>

namespace kxp {

LocalTime HostClock::Now() {
  std::time_t t = std::time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  LocalTime lt;
  // tm_year counts from 1900 and tm_mon from 0: 93 and 5 become 1993 and 6.
  lt.year = static_cast<uint16_t>(tm.tm_year + 1900);
  lt.month = static_cast<uint16_t>(tm.tm_mon + 1);
  lt.day = static_cast<uint16_t>(tm.tm_mday);
  lt.hour = static_cast<uint16_t>(tm.tm_hour);
  lt.minute = static_cast<uint16_t>(tm.tm_min);
  lt.second = static_cast<uint16_t>(tm.tm_sec);
  return lt;
}

void HostClock::Delay(int ms) {
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // A signal leaves the unslept time in `ts`, so the retry waits only for the remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace kxp
