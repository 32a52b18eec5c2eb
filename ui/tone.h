// Tones behind a narrow interface (a recording fake for tests is in
// ui/tone_testing.h).
#ifndef KXP_UI_TONE_H_
#define KXP_UI_TONE_H_

namespace kxp {

class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  // Sounds a tone of `hz` for `ms` milliseconds and returns after it.
  virtual void Tone(int hz, int ms) = 0;
};

}  // namespace kxp

#endif  // KXP_UI_TONE_H_
