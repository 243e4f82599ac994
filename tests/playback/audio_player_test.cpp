#include "playback/audio_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "playback/audio_mixer.h"
#include "support/audio_capture.h"
#include "support/captured_player.h"
#include "support/eventually.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::CAPTURE_FORMAT;
using test::eventually;
using test::ToneSource;

const double TONE_RMS = 0.5 / std::sqrt(2.0);  // of a tone at amplitude 0.5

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

class CapturedPlayer : public test::CapturedPlayerTest {
 protected:
  // Waits until the capture hears something; false after 5 s of silence.
  bool heard_sound() {
    return eventually([&] { return test::first_audible(capture.record(0.05).left).has_value(); });
  }
  double frequency(const test::CapturedAudio& audio) {
    return test::dominant_frequency(audio.left, CAPTURE_FORMAT.sample_rate);
  }
};

TEST_F(CapturedPlayer, PlaysAToneAtItsPitchAndStopsWithinAControlPeriodPlusTheBuffer) {
  player->enqueue_source(std::make_unique<ToneSource>(440.0, 0.5f, CAPTURE_FORMAT));
  ASSERT_TRUE(heard_sound());
  const test::CapturedAudio tone = capture.record(0.5);
  EXPECT_NEAR(frequency(tone), 440.0, 2.0);
  EXPECT_NEAR(test::rms(tone.left), TONE_RMS, 0.02);
  EXPECT_NEAR(test::rms(tone.right), TONE_RMS, 0.02);

  const std::size_t stop_at = capture.position();
  player->request_stop();
  const test::CapturedAudio after_stop =
      capture.wait_for(stop_at, stop_at + CAPTURE_FORMAT.sample_rate);
  const std::size_t last = test::last_audible(after_stop.left).value_or(0);
  const double latency_ms = 1000.0 * static_cast<double>(last) / CAPTURE_FORMAT.sample_rate;
  std::printf("stop latency (tone heard after the request): %.1f ms\n", latency_ms);
  RecordProperty("stop_latency_ms", std::to_string(latency_ms));
  EXPECT_LT(latency_ms, 500.0);
  EXPECT_EQ(player->queued_count(), 0u);
}

TEST_F(CapturedPlayer, VolumeZeroSilencesTheToneWhileItPlaysAndOneRestoresIt) {
  player->enqueue_source(std::make_unique<ToneSource>(440.0, 0.5f, CAPTURE_FORMAT));
  ASSERT_TRUE(heard_sound());

  player->set_volume(0.0f);
  capture.record(0.3);
  EXPECT_LT(test::rms(capture.record(0.3).left), 1e-3);
  EXPECT_EQ(player->queued_count(), 1u);

  player->set_volume(1.0f);
  capture.record(0.3);
  EXPECT_NEAR(test::rms(capture.record(0.3).left), TONE_RMS, 0.02);
}

TEST_F(CapturedPlayer, MonoAtAnotherRateThenStereoKeepPitchAndUnityLevelOnBothChannels) {
  // One second of mono at 22050 Hz, then the same tone continues as stereo at 44100 Hz.
  auto source = std::make_unique<ToneSource>(440.0, 0.5f, AudioFormat{1, 22050});
  source->then_switch_to({2, 44100}, 22050);
  player->enqueue_source(std::move(source));
  ASSERT_TRUE(heard_sound());

  const test::CapturedAudio mono = capture.record(0.5);
  EXPECT_NEAR(frequency(mono), 440.0, 2.0);
  EXPECT_NEAR(test::rms(mono.left), TONE_RMS, 0.02);
  EXPECT_NEAR(test::rms(mono.right), TONE_RMS, 0.02);

  capture.record(0.7);  // past the change
  const test::CapturedAudio stereo = capture.record(0.5);
  EXPECT_NEAR(frequency(stereo), 440.0, 2.0);
  EXPECT_NEAR(test::rms(stereo.left), TONE_RMS, 0.02);
  EXPECT_NEAR(test::rms(stereo.right), TONE_RMS, 0.02);
}

TEST_F(CapturedPlayer, ASourceThatEndsByItselfLeavesSilenceAndTheNextPlays) {
  player->enqueue_source(std::make_unique<ToneSource>(440.0, 0.5f, CAPTURE_FORMAT, 9600));
  EXPECT_EQ(player->queued_count(), 1u);
  ASSERT_TRUE(heard_sound());
  ASSERT_TRUE(eventually([&] { return player->queued_count() == 0; }));
  capture.record(0.2);
  EXPECT_LT(test::rms(capture.record(0.5).left), 1e-3);

  player->enqueue_source(std::make_unique<ToneSource>(660.0, 0.5f, CAPTURE_FORMAT));
  ASSERT_TRUE(heard_sound());
  EXPECT_NEAR(frequency(capture.record(0.3)), 660.0, 3.0);
}

TEST_F(CapturedPlayer, PlayRightAfterStopWaitsForTheOldSourceAndIsNotStopped) {
  player->enqueue_source(std::make_unique<ToneSource>(440.0, 0.5f, CAPTURE_FORMAT));
  ASSERT_TRUE(heard_sound());

  player->request_stop();
  player->enqueue_source(std::make_unique<ToneSource>(880.0, 0.5f, CAPTURE_FORMAT));
  EXPECT_FALSE(player->stopped());
  EXPECT_EQ(player->queued_count(), 1u) << "the old source has been finished before the new one";
  capture.record(0.2);
  EXPECT_NEAR(frequency(capture.record(0.3)), 880.0, 3.0);
}

TEST_F(CapturedPlayer, StopWhileIdleThenPlay) {
  player->request_stop();
  EXPECT_TRUE(player->stopped());
  player->enqueue_source(std::make_unique<ToneSource>(660.0, 0.5f, CAPTURE_FORMAT));
  EXPECT_FALSE(player->stopped());
  ASSERT_TRUE(heard_sound());
  EXPECT_NEAR(frequency(capture.record(0.3)), 660.0, 3.0);
}

}  // namespace
}  // namespace pellowin
