// An output without a device: whoever holds it does the audio thread's work and pulls the mix
// itself, so every sample the mixer gives can be looked at (the tests, the fuzz target).
#pragma once

#include <cstddef>
#include <span>

#include "playback/audio_output.h"
#include "playback/source.h"

namespace pellowin {

class PulledOutput {
 public:
  explicit PulledOutput(AudioFormat format);

  const AudioOutput& output() const { return output_; }

  // Mixes the next samples (whole frames) into `out`, as the audio callback does.
  void pull(std::span<float> out);

  // The sources the mixer has taken up and still mixes.
  std::size_t mixed_count() const;

 private:
  AudioOutput output_;
};

}  // namespace pellowin
