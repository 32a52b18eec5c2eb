// Tones, delays and the system clock, each behind a narrow interface with a
// recording fake for tests (the fakes make no sound and never wait).
#ifndef KXP_PLATFORM_TONE_H_
#define KXP_PLATFORM_TONE_H_

#include <cstdint>
#include <vector>

namespace kxp {

class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  // Sounds a tone of `hz` for `ms` milliseconds and returns after it.
  virtual void Tone(int hz, int ms) = 0;
};

struct ToneEvent {
  int hz = 0;
  int ms = 0;
  friend bool operator==(const ToneEvent&, const ToneEvent&) = default;
};

class ToneRecorder : public TonePlayer {
 public:
  void Tone(int hz, int ms) override { tones.push_back({hz, ms}); }
  std::vector<ToneEvent> tones;
};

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

class FakeClock : public Clock {
 public:
  LocalTime Now() override { return now; }
  void Delay(int ms) override { delayed_ms += ms; }
  LocalTime now{1993, 6, 15, 10, 30, 0};
  int64_t delayed_ms = 0;
};

}  // namespace kxp

#endif  // KXP_PLATFORM_TONE_H_
