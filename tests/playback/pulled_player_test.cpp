// The player's semantics without a device: the test is the audio thread and pulls samples from
// the mixer itself, so every sample can be checked.
#include "support/pulled_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "playback/audio_player.h"
#include "playback/pulled_output.h"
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

// `value` for `samples` samples, then a read that waits until the source's stop is requested,
// as the live stream's decoder waits in a stalled network read that its stop cancels.
class StallingSource : public Source {
 public:
  StallingSource(float value, std::size_t samples, std::stop_token cancel,
                 std::atomic<bool>& waiting)
      : value_(value), samples_left_(samples), cancel_(std::move(cancel)), waiting_(waiting) {}
  AudioFormat format() const override { return {2, 48000}; }
  std::size_t read(std::span<float> out) override {
    if (samples_left_ > 0) {
      const std::size_t count = std::min(out.size(), samples_left_);
      std::ranges::fill(out.first(count), value_);
      samples_left_ -= count;
      return count;
    }
    waiting_ = true;
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, cancel_, [] { return false; });
    return 0;
  }

 private:
  float value_;
  std::size_t samples_left_;
  std::stop_token cancel_;
  std::atomic<bool>& waiting_;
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

using PulledPlayer = test::PulledPlayerTest;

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

TEST_F(PulledPlayer, ASourceAppendedAfterASilenceBlockEndedPlaysFromTheNextSample) {
  // The device takes whole blocks of silence per callback here (2048 frames are 8 blocks), so
  // the next callback plays the new stream from its first sample, not after one more block.
  EXPECT_EQ(pull(4096), repeated(0.0f, 4096));
  player->enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{2, 48000}, 100));
  EXPECT_EQ(pull(300), joined(repeated(0.5f, 200), repeated(0.0f, 100)));

  // Of another format: one frame of silence in the old one stands in while the mixer changes.
  EXPECT_EQ(pull(412), repeated(0.0f, 412));
  player->enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{1, 48000}, 100));
  EXPECT_EQ(pull(202), joined(repeated(0.0f, 2), repeated(0.5f, 200)));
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
  EXPECT_EQ(pulled.mixed_count(), 0u);
}

// When the stop comes, whether the audio thread then pulls or not (past the 3 s that a play
// once waited before it gave up), and whether the stopped source's read waits for the network:
// the stopped source plays nothing after its next control refresh and the new one plays.
TEST(PlayerStops, AreNeverLostWhateverTheTiming) {
  const struct {
    const char* name;
    std::size_t pulled_before_stop;  // samples
    bool read_waits;                 // the source's next read waits until its stop
    std::chrono::milliseconds no_pull_after_stop;
  } timings[] = {
      {"before the first pull", 0, false, 0ms},
      {"in the middle of a control period", 1100, false, 0ms},
      {"then no pull for a while", 1100, false, 300ms},
      {"then no pull for longer than 3 s", 1100, false, 3500ms},
      {"while the read waits", 1100, true, 0ms},
      {"while the read waits, then no pull for a while", 1100, true, 300ms},
  };
  constexpr float OLD = 0.5f;
  constexpr float NEW = 0.25f;
  for (const auto& timing : timings) {
    SCOPED_TRACE(timing.name);
    PulledOutput pulled(AudioFormat{2, 48000});
    AudioPlayer player = attach_player(pulled.output());
    std::vector<float> heard;
    const auto pull = [&](std::size_t samples) {
      std::vector<float> out(samples);
      pulled.pull(out);
      heard.insert(heard.end(), out.begin(), out.end());
    };

    std::stop_source old_stop;
    std::atomic<bool> waiting = false;
    if (timing.read_waits) {
      player.enqueue_source(std::make_unique<StallingSource>(OLD, timing.pulled_before_stop,
                                                             old_stop.get_token(), waiting),
                            old_stop);
    } else {
      player.enqueue_source(std::make_unique<ConstantSource>(OLD, AudioFormat{2, 48000}), old_stop);
    }
    pull(timing.pulled_before_stop);
    // The audio thread's pull that waits in the read, if any.
    std::future<void> waiting_pull;
    if (timing.read_waits) {
      waiting_pull = std::async(std::launch::async, [&] { pull(960); });
      ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    }
    const std::size_t stopped_at = timing.pulled_before_stop;

    player.request_stop();
    auto play = std::async(std::launch::async, [&] {
      player.enqueue_source(std::make_unique<ConstantSource>(NEW, AudioFormat{2, 48000}));
    });
    std::this_thread::sleep_for(timing.no_pull_after_stop);
    if (waiting_pull.valid()) waiting_pull.get();
    while (play.wait_for(0ms) != std::future_status::ready && heard.size() < 48000 * 20) {
      pull(960);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(play.wait_for(0ms), std::future_status::ready);
    pull(4000);

    const std::vector<float> after_stop(heard.begin() + stopped_at, heard.end());
    EXPECT_LE(std::ranges::count(after_stop, OLD), 480) << "at most the rest of one period";
    const auto first_new = std::ranges::find(after_stop, NEW);
    ASSERT_NE(first_new, after_stop.end()) << "the new source plays";
    EXPECT_EQ(std::count(first_new, after_stop.end(), OLD), 0);
    EXPECT_EQ(player.queued_count(), 1u);
    EXPECT_FALSE(player.stopped());
  }
}

// Several threads append while the audio thread pulls: every source is heard once, whole and
// unbroken, each thread's sources in the order it appended them, and the count ends at zero. An
// append that skipped the queue's lock would lose or repeat entries here, and ThreadSanitizer
// reports the race.
TEST(PlayerQueue, ConcurrentAppendsAndPullsKeepEverySourceWholeAndInOrder) {
  constexpr int APPENDERS = 4;
  constexpr int SOURCES_EACH = 300;
  constexpr std::size_t FRAMES = 7;  // shorter than a pull, so pulls cross sources
  PulledOutput pulled(AudioFormat{2, 48000});
  AudioPlayer player = attach_player(pulled.output());
  // A source's samples are its number: appender a's i-th source is a * SOURCES_EACH + i + 1.
  const auto number = [](int appender, int index) {
    return static_cast<float>(appender * SOURCES_EACH + index + 1);
  };

  std::atomic<int> appending = APPENDERS;
  std::vector<std::jthread> appenders;
  for (int a = 0; a < APPENDERS; ++a) {
    appenders.emplace_back([&, a] {
      for (int i = 0; i < SOURCES_EACH; ++i) {
        player.enqueue_source(
            std::make_unique<ConstantSource>(number(a, i), AudioFormat{2, 48000}, FRAMES));
      }
      --appending;
    });
  }
  std::vector<float> heard;
  std::vector<float> out(50);
  while (appending.load() > 0 || player.queued_count() > 0) {
    pulled.pull(out);
    heard.insert(heard.end(), out.begin(), out.end());
    ASSERT_LT(heard.size(), 100'000'000u) << "the queued sources never end";
  }
  appenders.clear();

  // The heard sources as runs of one number, silence between them left out.
  std::vector<std::pair<float, std::size_t>> runs;
  for (float sample : heard) {
    if (sample == 0.0f) continue;
    if (runs.empty() || runs.back().first != sample) runs.emplace_back(sample, 0);
    ++runs.back().second;
  }
  ASSERT_EQ(runs.size(), std::size_t{APPENDERS * SOURCES_EACH}) << "each source once";
  std::vector<int> next_index(APPENDERS, 0);
  for (const auto& [value, samples] : runs) {
    const int source = static_cast<int>(value) - 1;
    const int appender = source / SOURCES_EACH;
    ASSERT_GE(appender, 0);
    ASSERT_LT(appender, APPENDERS);
    EXPECT_EQ(source % SOURCES_EACH, next_index[appender]++) << "in its appender's order";
    EXPECT_EQ(samples, FRAMES * 2) << "whole and unbroken: source " << source;
  }
  EXPECT_EQ(player.queued_count(), 0u);
}

// A play after a stop waits for the stopped source, which only the audio thread can end; when
// nothing pulls (a lost device), the new source's own stop ends the wait and nothing is appended.
TEST_F(PulledPlayer, AWaitForAStoppedSourceEndsAtTheNewSourcesStop) {
  player->enqueue_source(std::make_unique<ConstantSource>(1.0f, AudioFormat{2, 48000}));
  pull(100);
  player->request_stop();
  std::stop_source new_stop;
  auto play = std::async(std::launch::async, [&] {
    player->enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{2, 48000}), new_stop);
  });
  EXPECT_EQ(play.wait_for(300ms), std::future_status::timeout) << "must wait for the old source";
  new_stop.request_stop();
  EXPECT_EQ(play.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(player->queued_count(), 1u) << "the old source, not the new one";

  const std::vector<float> out = pull(2000);
  EXPECT_EQ(std::ranges::count(out, 0.5f), 0);
  EXPECT_EQ(player->queued_count(), 0u);
}

// An output that closes after `delay` without a source, as a device output does after
// IDLE_CLOSE_DELAY; while it is closed nothing pulls, as no device asks.
TEST(IdleOutput, ClosesWithoutASourceStaysOpenWhilePlayingAndPlayOpensItAgain) {
  constexpr auto IDLE = 50ms;
  PulledOutput pulled(AudioFormat{2, 48000}, IDLE);
  AudioPlayer player = attach_player(pulled.output());
  std::vector<float> out(960);
  EXPECT_TRUE(pulled.pull(out)) << "open at first";
  ASSERT_TRUE(eventually([&] { return !pulled.pull(out); })) << "closes while nothing plays";

  player.enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{2, 48000}));
  ASSERT_TRUE(pulled.pull(out)) << "appending opens it";
  EXPECT_GT(std::ranges::count(out, 0.5f), 0);
  std::this_thread::sleep_for(4 * IDLE);
  EXPECT_TRUE(pulled.pull(out)) << "a source that plays keeps it open";

  player.request_stop();
  pulled.pull(out);
  EXPECT_EQ(player.queued_count(), 0u);
  ASSERT_TRUE(eventually([&] { return !pulled.pull(out); })) << "closes once the source ended";

  // A Play opens it before its stream is there; a stream that never comes lets it close again.
  EXPECT_TRUE(player.restore_output());
  EXPECT_TRUE(pulled.pull(out));
  EXPECT_FALSE(player.output_lost());
  EXPECT_TRUE(eventually([&] { return !pulled.pull(out); }));
}

// The output decides to close just as a Play appends its source: whichever comes first, the
// output is open once the append returns and the source is heard in full. A source left on a
// closed output would never be pulled.
TEST(IdleOutput, ASourceAppendedAtTheMomentOfClosingIsHeard) {
  constexpr auto IDLE = 1ms;
  PulledOutput pulled(AudioFormat{2, 48000}, IDLE);
  AudioPlayer player = attach_player(pulled.output());
  std::mt19937 random(20270102);
  // Pauses around the moment of closing, which lies one delay after the last source ended.
  std::uniform_int_distribution<int> pause_us(800, 1300);
  std::vector<float> out(960);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    player.enqueue_source(std::make_unique<ConstantSource>(0.5f, AudioFormat{2, 48000}, 48));
    ASSERT_TRUE(pulled.pull(out));
    ASSERT_EQ(std::ranges::count(out, 0.5f), 96);  // after at most one block of silence
    ASSERT_EQ(player.queued_count(), 0u);
  }
}

}  // namespace
}  // namespace pellowin
