/*
 * Drives the audio output against ALSA devices that each test sets up: none at all, a plug over a
 * sink of a chosen format, or a shared capture whose recordings can be measured. The order is
 * fixed: a test routes the process to its device, then opens the default output, then plays a tone
 * through the mixer or an attached player. Results are read from two sides, the captured sound and
 * the lines written to stderr. Losing a device, whether unplugged or gone while closed for
 * idleness, is followed through to the next play.
 */
#include "playback/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "playback/audio_player.h"
#include "support/audio_capture.h"
#include "support/eventually.h"

namespace pellowin {
namespace {

using test::eventually;

using namespace std::chrono_literals;
using test::AudioCapture;
using test::CAPTURE_FORMAT;

// Walks the text line by line. For "a\nb" the ends are 1 and 3, so the next starts are 2 and 4,
// and 4 ends the loop. A final newline adds no empty line, and an empty text counts 0.
std::size_t count_lines_starting(const std::string& text, std::string_view start) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline gives npos; unclamped, end + 1 would wrap to 0 and the loop
    // would start over for ever.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (std::string_view(text).substr(at, end - at).starts_with(start)) ++count;
    at = end + 1;
  }
  return count;
}

// The expected counts fit a twentieth of the rate in whole frames, taken to the nearest power of
// two and never below 1. For 32000 that is 1600, closer to 2048 than to 1024; for 60 it is 3,
// midway between 2 and 4, and the lower one is expected.
TEST(BufferFrames, FollowTheRateRule) {
  const struct {
    std::uint32_t rate;
    std::uint32_t frames;
  } cases[] = {{0, 1},        {39, 1},       {40, 2},       {60, 2},
               {22050, 1024}, {32000, 2048}, {44100, 2048}, {48000, 2048},
               {88200, 4096}, {96000, 4096}, {192000, 8192}};
  for (const auto& c : cases) {
    EXPECT_EQ(buffer_frames_for_rate(c.rate), c.frames) << "rate " << c.rate;
  }
}

TEST(OpenDefaultOutput, WithoutAnyDeviceGivesNoDeviceAndKeepsTheLibraryQuiet) {
  test::NoAudioDevice machine;
  machine.route_this_process();
  testing::internal::CaptureStderr();
  auto output = open_default_output();
  // Ends the capture before the first ASSERT, which returns from the test on failure and would
  // leave stderr captured for the tests after it.
  const std::string stderr_text = testing::internal::GetCapturedStderr();

  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind, OutputOpenError::Kind::NoDevice);
  EXPECT_TRUE(output.error().text().starts_with("NoDevice(\"ALSA")) << output.error().text();
  EXPECT_EQ(stderr_text, "") << "alsa-lib's own messages must not reach the log stream";
}

// A default device that is a plug over a sink configured as `slave`; with the sink writing to
// /dev/null, only the configuration the output was opened with is of interest.
std::string plug_over_sink(std::string_view slave) {
  // The given settings land inside the plug's slave block, so they fix the format, rate and
  // channels on the sink's side of the plug.
  return "pcm.!default {\n  type plug\n  slave {\n    pcm \"sink\"\n" + std::string(slave) +
         "\n  }\n}\n"
         "pcm.sink {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
         "  format \"raw\"\n}\n";
}

TEST(OpenDefaultOutput, OpensTheDevicesOwnConfigurationSoTheSystemConvertsNothing) {
  const struct {
    const char* slave;
    AudioFormat format;
    SampleFormat sample_format;
  } cases[] = {
      {"format S16_LE rate 44100 channels 2", {2, 44100}, SampleFormat::S16},
      {"format FLOAT_LE rate 48000 channels 2", {2, 48000}, SampleFormat::F32},
      {"format S32_LE rate 96000 channels 1", {1, 96000}, SampleFormat::S32},
      // A format the mixer cannot produce: floats, at the device's own rate and channels.
      {"format S24_3LE rate 32000 channels 2", {2, 32000}, SampleFormat::F32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slave);
    test::AlsaHome home;
    home.write_asoundrc(plug_over_sink(c.slave));
    home.route_this_process();
    auto output = open_default_output();
    ASSERT_TRUE(output.has_value()) << output.error().text();
    EXPECT_EQ(output->format(), c.format);
    EXPECT_EQ(output->sample_format(), c.sample_format);
    // Closing writes a notice to stderr, which is swallowed here to keep it out of the test's own
    // output.
    testing::internal::CaptureStderr();
    close_output(*output);
    testing::internal::GetCapturedStderr();
  }
}

class CapturedOutput : public testing::Test {
 protected:
  // Routed anew for each test, because other tests in this process point it at devices of their
  // own.
  void SetUp() override { capture.route_this_process(); }
  AudioCapture& capture = AudioCapture::shared();
};

TEST_F(CapturedOutput, MixesAMonoSourceAtAnotherRateToUnityOnBothChannelsAndNoticesClosing) {
  auto output = open_default_output();
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->format(), CAPTURE_FORMAT);  // what SDL asked for; the plug takes it as it is

  // One channel at 22050 Hz, so both the rate conversion and the spread to two channels are
  // exercised.
  output->add_to_mixer(std::make_shared<test::ToneSource>(440.0, 0.5f, AudioFormat{1, 22050}));
  ASSERT_TRUE(
      eventually([&] { return test::first_audible(capture.record(0.05).left).has_value(); }));
  const test::CapturedAudio heard = capture.record(0.5);
  EXPECT_NEAR(test::dominant_frequency(heard.left, CAPTURE_FORMAT.sample_rate), 440.0, 2.0);
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354; a mono source split between the
  // channels at reduced gain would fall short of it.
  EXPECT_NEAR(test::rms(heard.left), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(test::rms(heard.right), 0.5 / std::sqrt(2.0), 0.02);

  testing::internal::CaptureStderr();
  close_output(*output);
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(stderr_text, "closing the audio output: audio playing through it will stop\n");
  capture.record(0.3);  // what was already on its way to the device
  EXPECT_LT(test::rms(capture.record(0.2).left), 1e-3);
}

TEST_F(CapturedOutput, DeviceRemovalIsReportedOnceAndTheNextPlayReopensTheOutput) {
  auto output = open_default_output();
  ASSERT_TRUE(output.has_value()) << output.error().text();
  AudioPlayer player = attach_player(*output);
  player.enqueue_source(std::make_unique<test::ToneSource>(440.0, 0.5f, CAPTURE_FORMAT));
  ASSERT_TRUE(
      eventually([&] { return test::first_audible(capture.record(0.05).left).has_value(); }));
  EXPECT_FALSE(output->device_lost());

  testing::internal::CaptureStderr();
  capture.unplug();
  const bool lost = eventually([&] { return output->device_lost(); });
  output->device_lost();  // asking again writes nothing more
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  // Plugged in again before the check on `lost`: the capture is shared, and a failed ASSERT would
  // otherwise leave it unplugged for later tests.
  capture.plug_in();
  ASSERT_TRUE(lost);
  EXPECT_EQ(count_lines_starting(stderr_text, "audio stream error: "), 1u) << stderr_text;
  EXPECT_EQ(stderr_text.find("ALSA lib"), std::string::npos) << stderr_text;

  EXPECT_TRUE(player.output_lost());
  ASSERT_TRUE(player.restore_output());  // what the next play does first
  EXPECT_FALSE(output->device_lost());
  player.enqueue_source(std::make_unique<test::ToneSource>(880.0, 0.5f, CAPTURE_FORMAT));
  EXPECT_FALSE(player.stopped());
  // Only the new tone may count in the end; the 440 Hz one, which never ends by itself, must not
  // linger in the queue.
  EXPECT_TRUE(eventually([&] { return player.queued_count() == 1; }));
  ASSERT_TRUE(
      eventually([&] { return test::first_audible(capture.record(0.05).left).has_value(); }));
  // Moves the measurement past the tone's onset, where leading silence would disturb the frequency
  // estimate.
  capture.record(0.1);
  EXPECT_NEAR(test::dominant_frequency(capture.record(0.3).left, CAPTURE_FORMAT.sample_rate), 880.0,
              3.0);
  close_output(*output);
}

// Frames the device took while `span` passed: none while the output has its device closed.
std::size_t written_during(const AudioCapture& capture, std::chrono::milliseconds span) {
  const std::size_t before = capture.written();
  std::this_thread::sleep_for(span);
  return capture.written() - before;
}

TEST_F(CapturedOutput, AnIdleOutputLetsItsDeviceGoAndADeviceLostMeanwhileIsReportedAtPlay) {
  auto output = open_default_output();
  ASSERT_TRUE(output.has_value()) << output.error().text();
  AudioPlayer player = attach_player(*output);
  EXPECT_GT(written_during(capture, 200ms), 0u) << "open at start-up, playing silence";
  // The time limit has to exceed IDLE_CLOSE_DELAY, since silence is still written until then. Each
  // probe spans 300 ms so that the gap between two buffers is not taken for a closed device.
  ASSERT_TRUE(
      eventually([&] { return written_during(capture, 300ms) == 0; }, IDLE_CLOSE_DELAY + 5s))
      << "closes its device while nothing plays";
  EXPECT_FALSE(player.output_lost()) << "closed for idleness is no loss";

  // The default device goes away while closed: the next Play cannot open it and says so once.
  {
    test::NoAudioDevice machine;
    machine.route_this_process();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(player.restore_output());
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines_starting(
                  stderr_text, "audio stream error: the output could not be reopened: NoDevice"),
              1u)
        << stderr_text;
    // Together with the count before it, this shows that the failed reopening is the only stream
    // error written.
    EXPECT_EQ(count_lines_starting(stderr_text, "audio stream error: "), 1u) << stderr_text;
  }
  testing::internal::CaptureStderr();
  // A failed restore leaves the output lost, so a later play knows to try again.
  EXPECT_TRUE(player.output_lost());
  testing::internal::GetCapturedStderr();

  // Back again: the next Play opens it and is heard.
  capture.route_this_process();
  // Works only after the routing back to the capture, as the reopening looks up the default device
  // afresh.
  ASSERT_TRUE(player.restore_output());
  EXPECT_FALSE(player.output_lost());
  player.enqueue_source(std::make_unique<test::ToneSource>(880.0, 0.5f, CAPTURE_FORMAT));
  ASSERT_TRUE(
      eventually([&] { return test::first_audible(capture.record(0.05).left).has_value(); }));
  capture.record(0.1);
  EXPECT_NEAR(test::dominant_frequency(capture.record(0.3).left, CAPTURE_FORMAT.sample_rate), 880.0,
              3.0);
  testing::internal::CaptureStderr();
  close_output(*output);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace pellowin
