// The output through a real sound server: a private PulseAudio with one null sink that suspends
// after a second without a stream, and a recorder on the sink's monitor.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "playback/audio_output.h"
#include "playback/audio_player.h"
#include "support/audio_capture.h"
#include "support/eventually.h"
#include "support/program.h"
#include "support/temp_directory.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::eventually;

constexpr const char* SINK = "pellowin_test_sink";
constexpr AudioFormat SINK_FORMAT{2, 48000};

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Standard output of a shell command line.
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
      text.append(buffer, got);
    }
    pclose(pipe);
  }
  return text;
}

// A PulseAudio of this test alone, in a runtime folder of its own, which this process (and the
// tools it starts) use from construction on.
class PrivatePulseAudio {
 public:
  PrivatePulseAudio() {
    const std::filesystem::path runtime = folder_.path() / "runtime";
    const std::filesystem::path home = folder_.path() / "home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    const std::filesystem::path server_config = folder_.path() / "server.pa";
    write_file(server_config, "load-module module-null-sink sink_name=" + std::string(SINK) +
                                  " rate=48000 channels=2\n"
                                  "load-module module-native-protocol-unix auth-anonymous=1\n"
                                  "load-module module-suspend-on-idle timeout=1\n"
                                  "set-default-sink " +
                                  SINK + "\n");
    const std::filesystem::path client_config = folder_.path() / "client.conf";
    write_file(client_config, "autospawn = no\n");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", client_config.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    unsetenv("PULSE_SERVER");
    server_.emplace(std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                                             "-n", "-F", server_config.string()},
                    std::vector<std::string>{}, std::vector<std::string>{});
  }

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string server_messages() const { return server_->stderr_text(); }

  // RUNNING, IDLE or SUSPENDED; empty while the server does not answer.
  std::string sink_state() const {
    std::istringstream lines(output_of("pactl list short sinks 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      // Tab-separated: index, name, driver, sample spec, state.
      std::istringstream fields(line);
      std::vector<std::string> field;
      for (std::string value; std::getline(fields, value, '\t');) field.push_back(value);
      if (field.size() >= 5 && field[1] == SINK) return field[4];
    }
    return "";
  }

  std::size_t stream_count() const {
    const std::string text = output_of("pactl list short sink-inputs 2>/dev/null");
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
  }

 private:
  test::TempDirectory folder_{"pellowin-pulse"};
  std::optional<test::ChildProcess> server_;
};

// What the sink plays from now on, as parec records it from the sink's monitor.
class MonitorRecording {
 public:
  explicit MonitorRecording(std::filesystem::path file)
      : file_(std::move(file)),
        recorder_({"parec", "-d", std::string(SINK) + ".monitor", "--raw", "--format=s16le",
                   "--rate=48000", "--channels=2", "--latency-msec=20", file_.string()},
                  {}, {}) {}

  std::vector<float> left() const {
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      const auto low = static_cast<std::uint8_t>(bytes[at]);
      const auto high = static_cast<std::uint8_t>(bytes[at + 1]);
      samples.push_back(static_cast<std::int16_t>(low | high << 8) / 32768.0f);
    }
    return samples;
  }

  // The dominant frequency of 0.3 s of sound, a tenth of a second after the first audible
  // sample; nothing until that much has been recorded.
  std::optional<double> heard_frequency() const {
    const std::vector<float> samples = left();
    const std::optional<std::size_t> first = test::first_audible(samples);
    const std::size_t settle = SINK_FORMAT.sample_rate / 10;
    const std::size_t length = SINK_FORMAT.sample_rate * 3 / 10;
    if (!first || samples.size() < *first + settle + length) return std::nullopt;
    return test::dominant_frequency(std::span(samples).subspan(*first + settle, length),
                                    SINK_FORMAT.sample_rate);
  }

 private:
  std::filesystem::path file_;
  test::ChildProcess recorder_;
};

TEST(SoundServer, PlaysLetsTheSinkSuspendWhileIdleAndPlaysAgainAfterPlay) {
  PrivatePulseAudio server;
  ASSERT_TRUE(eventually([&] { return !server.sink_state().empty(); }, 10s))
      << server.server_messages();
  auto output = open_default_output();
  ASSERT_TRUE(output.has_value()) << output.error().text();
  AudioPlayer player = attach_player(*output);

  {
    MonitorRecording recording(server.folder() / "first.raw");
    player.enqueue_source(std::make_unique<test::ToneSource>(440.0, 0.5f, SINK_FORMAT));
    std::optional<double> heard;
    ASSERT_TRUE(eventually([&] { return (heard = recording.heard_frequency()).has_value(); }, 10s));
    EXPECT_NEAR(*heard, 440.0, 3.0);
  }

  player.request_stop();
  ASSERT_TRUE(eventually([&] { return player.queued_count() == 0; }));
  // The program's stream goes a few seconds after the music, and the server suspends the sink.
  EXPECT_TRUE(eventually([&] { return server.stream_count() == 0; }, IDLE_CLOSE_DELAY + 5s));
  EXPECT_TRUE(eventually([&] { return server.sink_state() == "SUSPENDED"; }, 5s))
      << server.sink_state();

  {
    MonitorRecording recording(server.folder() / "again.raw");
    ASSERT_TRUE(player.restore_output());  // what Play does first
    player.enqueue_source(std::make_unique<test::ToneSource>(880.0, 0.5f, SINK_FORMAT));
    std::optional<double> heard;
    ASSERT_TRUE(eventually([&] { return (heard = recording.heard_frequency()).has_value(); }, 5s))
        << "music again promptly after Play";
    EXPECT_NEAR(*heard, 880.0, 3.0);
  }

  testing::internal::CaptureStderr();
  close_output(*output);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace pellowin
