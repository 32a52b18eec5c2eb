// Tones behind a narrow interface, with a recording fake for tests (it
// makes no sound and never waits).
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

}  // namespace kxp

#endif  // KXP_PLATFORM_TONE_H_
