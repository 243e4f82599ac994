#include "playback/audio_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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

class CapturedPlayer : public test::CapturedPlayerTest {
 protected:
  // Waits until the capture hears something; false after 5 s of silence.
  bool heard_sound() {
    return eventually([&] { return test::first_audible(capture.record(0.05).left).has_value(); });
  }
  // The first written frame from `from` on that is audible; nullopt after 5 s of silence.
  std::optional<std::size_t> written_sound_start(std::size_t from) {
    std::optional<std::size_t> start;
    eventually([&] {
      const std::size_t end = capture.written();
      const test::CapturedAudio heard = capture.wait_for_written(from, end);
      if (const auto audible = test::first_audible(heard.left)) start = from + *audible;
      from = end;
      return start.has_value();
    });
    return start;
  }
  double frequency(const test::CapturedAudio& audio) {
    return test::dominant_frequency(audio.left, CAPTURE_FORMAT.sample_rate);
  }
};

// The capture's frame `seconds` after frame `start`.
std::size_t frame_after(std::size_t start, double seconds) {
  return start + static_cast<std::size_t>(seconds * CAPTURE_FORMAT.sample_rate);
}

TEST_F(CapturedPlayer, PlaysAToneAtItsPitchAndStopsWithinAControlPeriodPlusTheBuffer) {
  const std::size_t before = capture.written();
  player->enqueue_source(std::make_unique<ToneSource>(440.0, 0.5f, CAPTURE_FORMAT));
  const std::optional<std::size_t> start = written_sound_start(before);
  ASSERT_TRUE(start.has_value());
  const test::CapturedAudio tone =
      capture.wait_for_written(frame_after(*start, 0.05), frame_after(*start, 0.55));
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

  // Measured in what the output wrote, past what was already mixed at volume zero.
  const std::size_t restored = capture.written();
  player->set_volume(1.0f);
  const test::CapturedAudio level =
      capture.wait_for_written(frame_after(restored, 0.3), frame_after(restored, 0.6));
  EXPECT_NEAR(test::rms(level.left), TONE_RMS, 0.02);
}

// Both halves are measured in what the output wrote, at fixed offsets from the tone's first sound:
// on a busy machine an underrun can put silence anywhere in what the capture plays, and that is the
// machine's doing, not the player's.
TEST_F(CapturedPlayer, MonoAtAnotherRateThenStereoKeepPitchAndUnityLevelOnBothChannels) {
  // One second of mono at 22050 Hz, then the same tone continues as stereo at 44100 Hz.
  auto source = std::make_unique<ToneSource>(440.0, 0.5f, AudioFormat{1, 22050});
  source->then_switch_to({2, 44100}, 22050);
  const std::size_t before = capture.written();
  player->enqueue_source(std::move(source));
  const std::optional<std::size_t> start = written_sound_start(before);
  ASSERT_TRUE(start.has_value());

  const test::CapturedAudio mono =
      capture.wait_for_written(frame_after(*start, 0.05), frame_after(*start, 0.55));
  EXPECT_NEAR(frequency(mono), 440.0, 2.0);
  EXPECT_NEAR(test::rms(mono.left), TONE_RMS, 0.02);
  EXPECT_NEAR(test::rms(mono.right), TONE_RMS, 0.02);

  const test::CapturedAudio stereo =
      capture.wait_for_written(frame_after(*start, 1.2), frame_after(*start, 1.7));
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
