// The system clock behind a narrow interface: the local date and time, and
// delays. Tests use FakeClock (platform/clock_testing.h).
#ifndef KXP_PLATFORM_CLOCK_H_
#define KXP_PLATFORM_CLOCK_H_

#include <cstdint>

namespace kxp {

// A local date and time, as the PC's clock gives it.
struct LocalTime {
  uint16_t year = 1980, month = 1, day = 1;
  uint16_t hour = 0, minute = 0, second = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Waits `ms` milliseconds.
  virtual void Delay(int ms) = 0;
};

// The system clock (local time) and real delays.
class HostClock : public Clock {
 public:
  LocalTime Now() override;
  void Delay(int ms) override;
};

}  // namespace kxp

#endif  // KXP_PLATFORM_CLOCK_H_
