// A clock for tests: a settable time and delays that are only counted.
#ifndef KXP_PLATFORM_CLOCK_TESTING_H_
#define KXP_PLATFORM_CLOCK_TESTING_H_

#include <cstdint>

#include "platform/clock.h"

namespace kxp {

class FakeClock : public Clock {
 public:
  LocalTime Now() override { return now; }
  void Delay(int ms) override { delayed_ms += ms; }
  LocalTime now{1993, 6, 15, 10, 30, 0};
  int64_t delayed_ms = 0;
};

}  // namespace kxp

#endif  // KXP_PLATFORM_CLOCK_TESTING_H_
