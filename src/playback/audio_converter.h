// Conversion of a source's samples to the output's channel count and sample rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "playback/source.h"

struct SwrContext;

namespace pellowin {

// The widest formats that are played at all. 768 kHz is the highest rate that audio interfaces
// offer; 32 channels hold every standard layout (22.2 has 24) and fourth-order ambisonics (25).
// Anything beyond is a broken or hostile header, and a resampler built for it would take seconds
// and hundreds of megabytes on the audio thread.
inline constexpr std::uint32_t MAX_PLAYABLE_RATE = 768000;
inline constexpr std::uint16_t MAX_PLAYABLE_CHANNELS = 32;

bool playable(AudioFormat format);

// Follows changes of the source's format and of the target format by rebuilding its resampler;
// the few samples still inside the old resampler (its filter delay) are dropped then. Channel
// counts that libswresample has a default layout for (up to 8) are mixed down or up by it; of any
// other count the first two channels are played.
class AudioConverter {
 public:
  AudioConverter() = default;
  AudioConverter(AudioConverter&& other) noexcept;
  AudioConverter& operator=(AudioConverter&& other) noexcept;
  ~AudioConverter();

  // Fills `out` (whole frames of `target`) from `source`; returns how many samples, fewer only
  // when the source has ended. A format that cannot be converted is refused through
  // Source::skip_unplayable(); a source that cannot skip it ends there.
  std::size_t pull(Source& source, AudioFormat target, std::span<float> out);

 private:
  enum class Stop { Ended, Unplayable };
  std::expected<std::size_t, Stop> step(Source& source, AudioFormat target, std::span<float> out);
  std::expected<std::size_t, Stop> convert(Source& source, AudioFormat from, AudioFormat to,
                                           std::span<float> out);
  bool prepare(AudioFormat from, AudioFormat to);

  SwrContext* resampler_ = nullptr;
  AudioFormat from_{};
  AudioFormat to_{};
  std::vector<float> input_;
};

}  // namespace pellowin
