// Conversion of a source's samples to the output's channel count and sample rate.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "playback/source.h"

struct SwrContext;

namespace pellowin {

// Follows changes of the source's format and of the target format by rebuilding its resampler;
// the few samples still inside the old resampler (its filter delay) are dropped then.
class AudioConverter {
 public:
  AudioConverter() = default;
  AudioConverter(AudioConverter&& other) noexcept;
  AudioConverter& operator=(AudioConverter&& other) noexcept;
  ~AudioConverter();

  // Fills `out` (whole frames of `target`) from `source`; returns how many samples, fewer only
  // when the source has ended.
  std::size_t pull(Source& source, AudioFormat target, std::span<float> out);

 private:
  std::optional<std::size_t> convert(Source& source, AudioFormat from, AudioFormat to,
                                     std::span<float> out);
  bool prepare(AudioFormat from, AudioFormat to);

  SwrContext* resampler_ = nullptr;
  AudioFormat from_{};
  AudioFormat to_{};
  std::vector<float> input_;
};

}  // namespace pellowin
