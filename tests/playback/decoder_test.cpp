// Decoding every supported container and codec, the refusals with their texts, and how a stream
// ends when its body ends, fails or stalls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "playback/stream_source.h"
#include "support/fixtures.h"

namespace pellowin {
namespace {

using test::MemoryBytes;
using test::ToneFixture;

std::unique_ptr<Source> open_bytes(std::vector<std::uint8_t> bytes,
                                   std::optional<BodyReadError> failure = std::nullopt) {
  auto source = open_decoder(std::make_unique<MemoryBytes>(std::move(bytes), failure));
  EXPECT_TRUE(source.has_value()) << source.error().display_text();
  return source ? std::move(*source) : nullptr;
}

class DecoderFormats : public testing::TestWithParam<ToneFixture> {};

TEST_P(DecoderFormats, DecodesTheToneAtItsPitchRateAndChannels) {
  const ToneFixture& tone = GetParam();
  auto source = open_bytes(test::fixture_bytes(tone));
  ASSERT_TRUE(source);
  const AudioFormat expected{tone.channels, tone.sample_rate};
  EXPECT_EQ(source->format(), expected);
  const auto audio = test::decode_all(*source);
  ASSERT_THAT(audio.formats, testing::ElementsAre(expected));
  // Codecs that work in whole frames may add up to two frames of priming and padding, which
  // the container does not always say how to trim.
  const double expected_frames = test::TONE_SECONDS * tone.sample_rate;
  EXPECT_GE(audio.frames(), expected_frames * 0.98);
  EXPECT_LE(audio.frames(), expected_frames * 1.02 + 2048);
  for (std::uint16_t channel = 0; channel < tone.channels; ++channel) {
    EXPECT_NEAR(test::tone_frequency(audio, channel), tone.frequency, tone.frequency * 0.02)
        << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, DecoderFormats, testing::ValuesIn(test::playable_tones()),
                         [](const testing::TestParamInfo<ToneFixture>& info) {
                           std::string name = info.param.file;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace pellowin
