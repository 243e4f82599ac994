// An output without a device: whoever holds it does the audio thread's work and pulls the mix
// itself, so every sample the mixer gives can be looked at (the tests, the fuzz target).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include "playback/audio_output.h"
#include "playback/source.h"

namespace pellowin {

class PulledOutput {
 public:
  // With `idle_close_delay`, it closes after that long without a user as a device output does,
  // and a closed one mixes nothing until a user or a wake opens it again.
  explicit PulledOutput(AudioFormat format,
                        std::optional<std::chrono::milliseconds> idle_close_delay = std::nullopt);

  const AudioOutput& output() const { return output_; }

  // Mixes the next samples (whole frames) into `out`, as the audio callback does; false, with
  // `out` untouched, while the output is closed: no device would ask.
  bool pull(std::span<float> out);

  // The sources the mixer has taken up and still mixes.
  std::size_t mixed_count() const;

 private:
  AudioOutput output_;
};

}  // namespace pellowin
