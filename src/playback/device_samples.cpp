#include "playback/device_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pellowin {
namespace {

// Rounds half away from zero by truncation, which compilers turn into vector code (with
// comparisons that may not trap, see CMakeLists.txt) where lrint stays a call per sample. `Wide`
// holds full scale exactly: float for 16 bits, double for 32. A NaN, which only a broken stream
// brings, plays as silence.
template <typename Integer, typename Wide>
Integer clipped_integer(float sample) {
  constexpr Wide FULL_SCALE = std::numeric_limits<Integer>::max();
  const Wide wide = sample == sample ? static_cast<Wide>(sample) : Wide{0};
  const Wide scaled = std::clamp(wide, Wide{-1}, Wide{1}) * FULL_SCALE;
  return static_cast<Integer>(scaled + std::copysign(Wide{0.5}, scaled));
}

template <typename Integer, typename Wide>
void write_integers(std::span<const float> samples, std::span<std::byte> out) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Integer value = clipped_integer<Integer, Wide>(samples[i]);
    std::memcpy(out.data() + i * sizeof(Integer), &value, sizeof(Integer));
  }
}

}  // namespace

std::size_t bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return sizeof(float);
    case SampleFormat::S32:
      return sizeof(std::int32_t);
    case SampleFormat::S16:
      return sizeof(std::int16_t);
  }
  return sizeof(float);
}

void write_device_samples(std::span<const float> samples, SampleFormat format,
                          std::span<std::byte> out) {
  switch (format) {
    case SampleFormat::F32:
      std::memcpy(out.data(), samples.data(), samples.size_bytes());
      return;
    case SampleFormat::S32:
      write_integers<std::int32_t, double>(samples, out);
      return;
    case SampleFormat::S16:
      write_integers<std::int16_t, float>(samples, out);
      return;
  }
}

}  // namespace pellowin
