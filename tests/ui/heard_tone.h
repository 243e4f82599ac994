// Which of a few known tones the captured output plays, by Goertzel's algorithm: it measures
// the power at each candidate frequency, so the clicks and gaps where a short tone file loops
// do not disturb it.
#pragma once

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <span>

#include "support/audio_capture.h"

namespace pellowin::test {

inline double tone_power(std::span<const float> samples, double frequency) {
  const double step = 2.0 * std::numbers::pi * frequency / CAPTURE_FORMAT.sample_rate;
  const double coefficient = 2.0 * std::cos(step);
  double previous = 0.0;
  double before = 0.0;
  for (const float sample : samples) {
    const double current = sample + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  return previous * previous + before * before - coefficient * previous * before;
}

// The candidate with ten times the power of every other one in the output's second after next
// (the device and the capture's pipe still hold up to half a second played before); nothing when
// the output is quiet or no tone stands out.
inline std::optional<double> heard_tone(std::initializer_list<double> candidates) {
  const auto heard = AudioCapture::shared().record(1.5);
  const std::span<const float> later =
      std::span(heard.left).subspan(CAPTURE_FORMAT.sample_rate / 2);
  if (rms(later) < 0.05) return std::nullopt;
  for (const double candidate : candidates) {
    const double power = tone_power(later, candidate);
    bool stands_out = true;
    for (const double other : candidates) {
      if (other != candidate && power < 10.0 * tone_power(later, other)) stands_out = false;
    }
    if (stands_out) return candidate;
  }
  return std::nullopt;
}

}  // namespace pellowin::test
