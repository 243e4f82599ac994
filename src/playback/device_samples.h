// The mixer's float samples in the sample format the output device was opened with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pellowin {

enum class SampleFormat : std::uint8_t { F32, S32, S16 };

std::size_t bytes_per_sample(SampleFormat format);

// Writes `samples` into `out` (samples.size() × bytes_per_sample(format) bytes) in `format`, in
// the machine's byte order. The integer formats clip what lies beyond [-1, 1].
void write_device_samples(std::span<const float> samples, SampleFormat format,
                          std::span<std::byte> out);

}  // namespace pellowin
