/*
 * Turns float samples into the bytes of a device format: F32 is copied unchanged, while S32 and
 * S16 share one template that clips, scales and rounds each sample.
 */
#include "playback/device_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pellowin {
namespace {

template <typename Integer>
Integer clipped_integer(float sample) {
  // A double holds the 32-bit maximum exactly; a float would round it up to 2^31, which no longer
  // fits the integer at 1.0. Scaling by the maximum keeps both ends symmetric: for S16, -1.0 gives
  // -32767, not -32768.
  constexpr double FULL_SCALE = std::numeric_limits<Integer>::max();
  const double clipped = std::clamp(static_cast<double>(sample), -1.0, 1.0);
  return static_cast<Integer>(std::lrint(clipped * FULL_SCALE));
}

template <typename Integer>
void write_integers(std::span<const float> samples, std::span<std::byte> out) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Integer value = clipped_integer<Integer>(samples[i]);
    // Copying the bytes works at whatever alignment `out` has.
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
      write_integers<std::int32_t>(samples, out);
      return;
    case SampleFormat::S16:
      write_integers<std::int16_t>(samples, out);
      return;
  }
}

}  // namespace pellowin
