// The player's semantics without a device: the test is the audio thread and pulls samples from
// the mixer itself, so every sample can be checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "playback/audio_mixer.h"
#include "playback/audio_player.h"
#include "support/eventually.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Every sample is `value`; endless, or `frames` frames long.
class ConstantSource : public Source {
 public:
  ConstantSource(float value, AudioFormat format, std::optional<std::size_t> frames = std::nullopt)
      : value_(value),
        format_(format),
        samples_left_(frames ? *frames * format.channels : SIZE_MAX) {}
  AudioFormat format() const override { return format_; }
  std::size_t read(std::span<float> out) override {
    const std::size_t count = std::min(out.size(), samples_left_);
    std::ranges::fill(out.first(count), value_);
    samples_left_ -= count;
    return count;
  }

 private:
  float value_;
  AudioFormat format_;
  std::size_t samples_left_;
};

// A read that blocks until released, as a decoder stuck on a stalled network read.
class StalledSource : public Source {
 public:
  StalledSource(std::shared_future<void> release, std::atomic<bool>& reading)
      : release_(std::move(release)), reading_(reading) {}
  AudioFormat format() const override { return {2, 48000}; }
  std::size_t read(std::span<float>) override {
    reading_ = true;
    release_.wait();
    return 0;
  }

 private:
  std::shared_future<void> release_;
  std::atomic<bool>& reading_;
};

TEST(ControlPeriod, IsFiveMillisecondsOfSamplesInFloat) {
  const struct {
    AudioFormat format;
    std::size_t samples;
  } cases[] = {{{2, 44100}, 441}, {{2, 48000}, 480}, {{2, 22050}, 220},
               {{1, 44100}, 220}, {{1, 100}, 1},     {{0, 0}, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(control_period(c.format), c.samples)
        << c.format.channels << " x " << c.format.sample_rate;
  }
}

// The player on an output without a device: the test is the audio thread and pulls samples
// from the mixer itself, so every sample can be checked.
class PulledPlayer : public testing::Test {
 protected:
  std::vector<float> pull(std::size_t samples) {
    std::vector<float> out(samples);
    mix_into(*output_shared, out);
    return out;
  }

  std::shared_ptr<AudioOutput::Shared> output_shared =
      std::make_shared<AudioOutput::Shared>(AudioFormat{2, 48000});
  AudioOutput output{output_shared};
  std::optional<AudioPlayer> player = attach_player(output);
};

std::vector<float> repeated(float value, std::size_t count) {
  return std::vector<float>(count, value);
}

std::vector<float> joined(std::vector<float> first, const std::vector<float>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// While the queue is empty it plays silence in blocks of 512 samples; a new source starts after
// the block in progress. What follows that block.
std::vector<float> after_silence_block(const std::vector<float>& samples) {
  const auto first_sound = std::ranges::find_if(samples, [](float s) { return s != 0.0f; });
  EXPECT_LE(first_sound - samples.begin(), 512);
  return {first_sound, samples.end()};
}

TEST_F(PulledPlayer, PlaysSourcesInOrderThenSilenceAndCountsThemUntilTheyEnd) {
  EXPECT_EQ(pull(64), repeated(0.0f, 64));
  player->enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{2, 48000}, 1000));
  player->enqueue_source(std::make_unique<ConstantSource>(0.25f, AudioFormat{2, 48000}, 500));
  EXPECT_EQ(player->queued_count(), 2u);

  const std::vector<float> out = after_silence_block(pull(4000));
  ASSERT_GE(out.size(), 3000u);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 3000),
            joined(repeated(0.5f, 2000), repeated(0.25f, 1000)));
  EXPECT_EQ(std::vector(out.begin() + 3000, out.end()), repeated(0.0f, out.size() - 3000));
  EXPECT_EQ(player->queued_count(), 0u);
  EXPECT_EQ(pull(2000), repeated(0.0f, 2000));
}

TEST_F(PulledPlayer, SourcesOfAnotherFormatReachTheMixerWhole) {
  // An empty stereo source, then mono: every mono frame reaches both channels at full level.
  player->enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{2, 48000}, 0));
  player->enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{1, 48000}, 1000));
  const std::vector<float> out = after_silence_block(pull(4000));
  ASSERT_GE(out.size(), 2000u);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 2000), repeated(0.5f, 2000));
  EXPECT_EQ(std::vector(out.begin() + 2000, out.end()), repeated(0.0f, out.size() - 2000));
  EXPECT_EQ(player->queued_count(), 0u);
}

TEST_F(PulledPlayer, VolumeAndStopTakeEffectAtTheNextControlRefresh) {
  player->enqueue_source(std::make_unique<ConstantSource>(1.0f, AudioFormat{2, 48000}));
  EXPECT_EQ(pull(100), repeated(1.0f, 100));  // refreshed at its first sample; next after 480

  player->set_volume(0.5f);
  EXPECT_EQ(player->get_volume(), 0.5f);
  EXPECT_EQ(pull(1000), joined(repeated(1.0f, 380), repeated(0.5f, 620)));

  player->request_stop();  // 140 samples into the period
  EXPECT_EQ(pull(1000), joined(repeated(0.5f, 340), repeated(0.0f, 660)));
  EXPECT_EQ(player->queued_count(), 0u);
  EXPECT_TRUE(player->stopped());  // until the next play clears it

  // Idle: the next play does not wait, and the old stop request does not touch it.
  player->enqueue_source(std::make_unique<ConstantSource>(0.25f, AudioFormat{2, 48000}));
  EXPECT_FALSE(player->stopped());
  const std::vector<float> next = after_silence_block(pull(960));
  EXPECT_EQ(next, repeated(0.125f, next.size()));
  EXPECT_GE(next.size(), 448u);
}

TEST_F(PulledPlayer, ReleasedPlayerEndsItsSourceAndTheMixerDropsTheQueue) {
  player->enqueue_source(std::make_unique<ConstantSource>(1.0f, AudioFormat{2, 48000}));
  pull(100);
  player.reset();
  EXPECT_EQ(pull(1000), joined(repeated(1.0f, 380), repeated(0.0f, 620)));
  EXPECT_TRUE(output_shared->inputs.empty());
}

TEST_F(PulledPlayer, PlayAfterStopWaitsForTheStoppedSourceButNotForever) {
  std::promise<void> release;
  std::atomic<bool> reading = false;
  player->enqueue_source(std::make_unique<StalledSource>(release.get_future().share(), reading));
  std::atomic<bool> mixing = true;
  std::jthread audio_thread([&] {
    while (mixing) {
      pull(960);
      std::this_thread::sleep_for(5ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return reading.load(); }));

  player->request_stop();
  const auto started = std::chrono::steady_clock::now();
  auto play = std::async(std::launch::async, [&] {
    player->enqueue_source(std::make_unique<ConstantSource>(1.0f, AudioFormat{2, 48000}));
  });
  EXPECT_EQ(play.wait_for(1s), std::future_status::timeout) << "must wait for the stopped source";
  EXPECT_EQ(play.wait_for(60s), std::future_status::ready) << "the wait must be bounded";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(player->stopped());

  release.set_value();  // the stuck read returns; the stalled source ends, the new one plays
  EXPECT_TRUE(eventually([&] { return player->queued_count() == 1; }));
  mixing = false;
}

}  // namespace
}  // namespace pellowin
