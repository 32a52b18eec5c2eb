// A tone player for tests: records the tones, makes no sound, never waits.
#ifndef KXP_UI_TONE_TESTING_H_
#define KXP_UI_TONE_TESTING_H_

#include <vector>

#include "ui/tone.h"

namespace kxp {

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

#endif  // KXP_UI_TONE_TESTING_H_
