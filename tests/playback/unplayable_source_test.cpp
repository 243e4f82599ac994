// Sources whose format the output cannot take: each ends by itself, counted once and signalled,
// and the player's queue stays with the mixer so that the next source plays. Channel counts
// without a default layout play their first two channels.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/audio_player.h"
#include "support/pulled_player.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;

// Every frame holds `values` on its first channels and `rest` on the others; endless.
class ChannelSource : public Source {
 public:
  ChannelSource(AudioFormat format, std::vector<float> values, float rest = 0.0f)
      : format_(format), values_(std::move(values)), rest_(rest) {}
  AudioFormat format() const override { return format_; }
  std::size_t read(std::span<float> out) override {
    const std::size_t frames = out.size() / std::max<std::size_t>(1, format_.channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      for (std::size_t c = 0; c < format_.channels; ++c) {
        out[frame * format_.channels + c] = c < values_.size() ? values_[c] : rest_;
      }
    }
    return frames * format_.channels;
  }

 private:
  AudioFormat format_;
  std::vector<float> values_;
  float rest_;
};

// The test is the audio thread: it pulls from an output without a device.
using PulledOutput = test::PulledPlayerTest;

long peak_resident_kilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Unplayable {
  std::string name;
  AudioFormat format;
};

void PrintTo(const Unplayable& c, std::ostream* out) { *out << c.name; }

class UnplayableSource : public PulledOutput, public testing::WithParamInterface<Unplayable> {};

TEST_P(UnplayableSource, EndsAloneSignalledAndCountedOnceAndTheNextSourcePlays) {
  const long resident_before = peak_resident_kilobytes();
  player->enqueue_source(
      std::make_unique<ChannelSource>(GetParam().format, std::vector<float>{0.9f, 0.9f}, 0.9f));
  // A play after a stop waits for the end signal of the source appended last: this one.
  player->request_stop();
  auto play = std::async(std::launch::async, [&] {
    player->enqueue_source(
        std::make_unique<ChannelSource>(AudioFormat{2, 48000}, std::vector<float>{0.5f, 0.25f}));
  });
  const std::vector<float> first = pull(960);
  ASSERT_EQ(play.wait_for(2s), std::future_status::ready) << "its end was signalled";
  EXPECT_EQ(player->queued_count(), 1u) << "counted down exactly once";

  const std::vector<float> out = pull(4096);
  ASSERT_EQ(pulled.mixed_count(), 1u) << "the player's queue stays with the mixer";
  EXPECT_EQ(std::ranges::count(first, 0.9f) + std::ranges::count(out, 0.9f), 0)
      << "nothing of the unplayable source is heard";
  const std::vector<float> later = pull(960);
  for (std::size_t i = 0; i < later.size(); i += 2) {
    ASSERT_EQ(later[i], 0.5f) << i;
    ASSERT_EQ(later[i + 1], 0.25f) << i;
  }
  EXPECT_EQ(player->queued_count(), 1u);
  // No resampler was built for an absurd rate (one for 2 x 10^8 Hz takes over 500 MB).
  EXPECT_LT(peak_resident_kilobytes() - resident_before, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, UnplayableSource,
    testing::Values(Unplayable{"no_format", {0, 0}}, Unplayable{"no_channels", {0, 48000}},
                    Unplayable{"no_rate", {2, 0}}, Unplayable{"channels_65", {65, 48000}},
                    Unplayable{"channels_44", {44, 44100}},
                    Unplayable{"channels_52012", {52012, 48000}},
                    Unplayable{"rate_200000001", {2, 200000001}},
                    Unplayable{"rate_400000001", {2, 400000001}}),
    [](const testing::TestParamInfo<Unplayable>& info) { return info.param.name; });

TEST_F(PulledOutput, AnUnplayableSourceAloneInTheMixerIsDropped) {
  pulled.output().add_to_mixer(
      std::make_shared<ChannelSource>(AudioFormat{65, 48000}, std::vector<float>{}));
  pull(960);
  EXPECT_EQ(pulled.mixed_count(), 1u) << "only the player's queue is left";
}

TEST_F(PulledOutput, TenChannelsWithoutADefaultLayoutPlayTheirFirstTwo) {
  for (const std::uint16_t channels : {10, 9, 32}) {
    SCOPED_TRACE(channels);
    player->request_stop();
    pull(960);
    player->enqueue_source(std::make_unique<ChannelSource>(AudioFormat{channels, 48000},
                                                           std::vector<float>{0.5f, 0.25f}, 0.9f));
    pull(4096);  // past the silence block and the resampler's start
    const std::vector<float> out = pull(960);
    for (std::size_t i = 0; i < out.size(); i += 2) {
      ASSERT_NEAR(out[i], 0.5f, 1e-3f) << i;
      ASSERT_NEAR(out[i + 1], 0.25f, 1e-3f) << i;
    }
    EXPECT_EQ(player->queued_count(), 1u);
  }
}

TEST_F(PulledOutput, SixChannelsAreMixedDownByTheirLayout) {
  // 5.1: front left and right, centre, LFE, back left and right. Only the front left sounds.
  player->enqueue_source(
      std::make_unique<ChannelSource>(AudioFormat{6, 48000}, std::vector<float>{0.5f, 0.0f}));
  pull(4096);
  const std::vector<float> out = pull(960);
  EXPECT_GT(out[0], 0.1f);
  EXPECT_NEAR(out[1], 0.0f, 1e-3f);
}

TEST_F(PulledOutput, TheCentreOfSixAndEightChannelsReachesBothSides) {
  // 5.1 and 7.1 both carry the centre third: mixed down by their layouts it sounds on the left
  // and the right alike; cut to their first two channels they would be silent.
  for (const std::uint16_t channels : {6, 8}) {
    SCOPED_TRACE(channels);
    player->request_stop();
    pull(960);
    player->enqueue_source(std::make_unique<ChannelSource>(AudioFormat{channels, 48000},
                                                           std::vector<float>{0.0f, 0.0f, 0.5f}));
    pull(4096);  // past the silence block and the resampler's start
    const std::vector<float> out = pull(960);
    EXPECT_GT(out[0], 0.1f);
    EXPECT_NEAR(out[1], out[0], 1e-3f);
  }
}

}  // namespace
}  // namespace pellowin
