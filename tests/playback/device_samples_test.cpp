/*
 * Checks how float samples become the bytes of each device format. A shared format table drives
 * the level and clipping tests, where samples are converted into a byte buffer, decoded to floats
 * again and compared with what went in. The rounding test leaves out the decoding and compares the
 * 16-bit integers themselves.
 */
#include "playback/device_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "support/audio_capture.h"

namespace pellowin {
namespace {

// The written samples read back as floats at full scale 1.0.
std::vector<float> read_back(const std::vector<std::byte>& bytes, SampleFormat format) {
  const std::size_t size = bytes_per_sample(format);
  std::vector<float> samples(bytes.size() / size);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::byte* at = bytes.data() + i * size;
    if (format == SampleFormat::F32) {
      std::memcpy(&samples[i], at, sizeof(float));
    } else if (format == SampleFormat::S32) {
      std::int32_t value;
      std::memcpy(&value, at, sizeof value);
      // The division is done in double, which holds every 32-bit integer exactly, so the only
      // rounding is the final one to float.
      samples[i] = static_cast<float>(value / double(std::numeric_limits<std::int32_t>::max()));
    } else {
      std::int16_t value;
      std::memcpy(&value, at, sizeof value);
      // With 32767 as the divisor, -32767 reads back as exactly -1.0, while -32768 would give
      // about -1.00003 and fail the exact comparison in the clipping test.
      samples[i] = static_cast<float>(value / double(std::numeric_limits<std::int16_t>::max()));
    }
  }
  return samples;
}

std::vector<std::byte> written(const std::vector<float>& samples, SampleFormat format) {
  std::vector<std::byte> bytes(samples.size() * bytes_per_sample(format));
  write_device_samples(samples, format, bytes);
  return bytes;
}

const struct {
  const char* name;
  SampleFormat format;
  std::size_t bytes;
  // Largest error allowed per sample after a round trip; zero demands that floats come back
  // unchanged, and 16-bit samples may be off by one step.
  float resolution;
} FORMATS[] = {{"F32", SampleFormat::F32, 4, 0.0f},
               {"S32", SampleFormat::S32, 4, 1e-6f},
               {"S16", SampleFormat::S16, 2, 1.0f / 32767}};

TEST(DeviceSamples, KeepLevelAndPitch) {
  constexpr std::uint32_t RATE = 48000;
  // Half a second holds 500 whole cycles of 48 samples, so the RMS is that of a full sine: 0.5 /
  // sqrt(2), about 0.354.
  std::vector<float> tone(RATE / 2);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / RATE));
  }
  for (const auto& f : FORMATS) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(bytes_per_sample(f.format), f.bytes);
    const std::vector<float> back = read_back(written(tone, f.format), f.format);
    ASSERT_EQ(back.size(), tone.size());
    EXPECT_NEAR(test::rms(back), 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(test::dominant_frequency(back, RATE), 1000.0, 0.5);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      ASSERT_NEAR(back[i], tone[i], f.resolution) << i;
    }
  }
}

TEST(DeviceSamples, IntegersReachFullScaleAndClipBeyondIt) {
  constexpr float INFINITE = std::numeric_limits<float>::infinity();
  const std::vector<float> samples{1.0f, -1.0f, 1.5f, -7.0f, 0.0f, INFINITE, -INFINITE};
  for (const auto& f : FORMATS) {
    if (f.format == SampleFormat::F32) continue;  // floats pass as they are: the device clips
    SCOPED_TRACE(f.name);
    EXPECT_EQ(read_back(written(samples, f.format), f.format),
              (std::vector<float>{1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 1.0f, -1.0f}));
    // A broken stream's NaN is silence, not a full-scale click.
    EXPECT_EQ(read_back(written({std::numeric_limits<float>::quiet_NaN()}, f.format), f.format),
              (std::vector<float>{0.0f}));
  }
  // Infinities equal themselves, so whole vectors can be compared; a NaN among the samples would
  // make this fail even if passed through unchanged.
  EXPECT_EQ(read_back(written(samples, SampleFormat::F32), SampleFormat::F32), samples);
}

TEST(DeviceSamples, IntegersRoundToTheNearestStep) {
  constexpr float STEP = 1.0f / 32767;
  // Values on both sides of a half step, in both signs: truncation would turn 0.6 into 0 and
  // -1000.7 into -1000, and rounding down would turn -0.4 into -1.
  const std::vector<float> samples{0.4f * STEP,  0.6f * STEP,    -0.4f * STEP,
                                   -0.6f * STEP, 1000.3f * STEP, -1000.7f * STEP};
  std::vector<std::int16_t> values(samples.size());
  write_device_samples(samples, SampleFormat::S16, std::as_writable_bytes(std::span(values)));
  EXPECT_EQ(values, (std::vector<std::int16_t>{0, 1, 0, -1, 1000, -1001}));
}

}  // namespace
}  // namespace pellowin
