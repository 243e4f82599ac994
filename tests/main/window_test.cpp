// The real program in a private X server: its window, its exit statuses, its first queue fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_capture.h"
#include "support/paths.h"
#include "support/program.h"
#include "support/standin.h"
#include "support/xvfb.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::AudioCapture;
using test::ChildProcess;
using test::StandIn;
using test::Xvfb;

constexpr const char* TITLE = "Pellowin Radio";

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::size_t count_requests(const StandIn& standin, const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : standin.requests()) count += request.path == path;
  return count;
}

bool wait_for_request(const StandIn& standin, const std::string& path,
                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (count_requests(standin, path) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    standin_.reset();
    standin_.set_queue({"Window test entry"});
  }

  // The program with a display, an audio device and the stand-in service, plus `extra`.
  std::unique_ptr<ChildProcess> start_program(const std::vector<std::string>& extra = {},
                                              const std::vector<std::string>& unset = {}) {
    return std::make_unique<ChildProcess>(test::program_path(),
                                          std::vector<std::string>{"--ignored", "arguments"},
                                          joined({xvfb_.child_environment(),
                                                  AudioCapture::shared().child_environment(),
                                                  standin_.child_environment(),
                                                  {"LIBGL_ALWAYS_SOFTWARE=1"},
                                                  extra}),
                                          unset);
  }

  std::string open_window(ChildProcess& program) {
    const auto window = xvfb_.wait_for_window(TITLE, 30s);
    if (!window) {
      ADD_FAILURE() << "no window titled \"" << TITLE << "\"; standard error:\n"
                    << program.stderr_text();
      return {};
    }
    return *window;
  }

  StandIn& standin_ = StandIn::shared();
  Xvfb xvfb_;
};

TEST_F(WindowTest, FixedSizeTitledWindowFetchesTheQueueAndClosesWithStatusZero) {
  auto program = start_program();
  const std::string window = open_window(*program);
  ASSERT_FALSE(window.empty());

  const std::string geometry = xvfb_.tool_output("xwininfo -id " + window);
  EXPECT_NE(geometry.find("Width: 320\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 240\n"), std::string::npos) << geometry;
  const std::string hints = xvfb_.tool_output("xprop -id " + window + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("program specified minimum size: 320 by 240"), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified maximum size: 320 by 240"), std::string::npos) << hints;

  EXPECT_TRUE(wait_for_request(standin_, "/queue", 15s)) << program->stderr_text();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(program->running()) << program->stderr_text();

  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
  EXPECT_EQ(program->stderr_text().find("Error: "), std::string::npos) << program->stderr_text();
}

TEST_F(WindowTest, ClosingDuringASlowRefreshEndsAtOnce) {
  standin_.set_route("/queue", R"({"builtin": true, "delayMs": 60000})");
  auto program = start_program();
  const std::string window = open_window(*program);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for_request(standin_, "/queue", 15s));

  xvfb_.send_close_request(window);
  // Well before the refresh could have answered.
  EXPECT_EQ(program->wait_for_exit(30s), 0) << program->stderr_text();
}

TEST_F(WindowTest, NoAudioDeviceEndsWithAnErrorLineAndStatusOneBeforeAnyWindow) {
  const test::NoAudioDevice no_audio;
  auto program = std::make_unique<ChildProcess>(
      test::program_path(), std::vector<std::string>{},
      joined(
          {xvfb_.child_environment(), no_audio.child_environment(), standin_.child_environment()}));

  ASSERT_EQ(program->wait_for_exit(30s), 1) << program->stderr_text();
  EXPECT_EQ(test::last_line(program->stderr_text()).rfind("Error: ", 0), 0u)
      << program->stderr_text();
  EXPECT_FALSE(xvfb_.wait_for_window(TITLE, 0ms));
  EXPECT_EQ(count_requests(standin_, "/queue"), 0u) << "the queue poller must not start";
}

TEST_F(WindowTest, NoDisplayEndsWithAnErrorLineAndStatusOne) {
  auto program = start_program({}, {"DISPLAY", "WAYLAND_DISPLAY"});

  ASSERT_EQ(program->wait_for_exit(30s), 1) << program->stderr_text();
  EXPECT_EQ(test::last_line(program->stderr_text()).rfind("Error: ", 0), 0u)
      << program->stderr_text();
}

}  // namespace
}  // namespace pellowin
