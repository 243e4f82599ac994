// The Windows program as the taskbar, the keyboard's media keys and the system's sleep drive it:
// tests/windows/window_messages.cpp, built for Windows, runs under the program's Wine and posts
// their messages to its window. Wine's taskbar draws no preview buttons and sends no
// TaskbarButtonCreated, so the poster sends that too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../main/screen_reader_fixture.h"
#include "support/eventually.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

class MediaKeysTest : public ScreenReaderTest {
 protected:
  void SetUp() override {
    for (const char* tool : {PELLOWIN_WINDOW_MESSAGES, PELLOWIN_MSAA_CLIENT}) {
      ASSERT_TRUE(std::filesystem::is_regular_file(tool))
          << "no \"" << tool << "\" (scripts/windows/test-wine.sh)";
    }
    ScreenReaderTest::SetUp();
    start();
  }

  // `tool` with `arguments` after the window's title, run by the program's Wine.
  std::string run_tool(const char* tool, const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = program_command();
    command.back() = tool;
    return xvfb_.tool_output(quoted(command) + quoted({WINDOW_TITLE}) + quoted(arguments));
  }

  void post(const std::string& message) const {
    ASSERT_EQ(run_tool(PELLOWIN_WINDOW_MESSAGES, {message}), "ok\n") << message;
  }

  // The window's Play/Stop button as a screen reader reads it.
  bool button_comes_to_read(const std::string& label) const {
    return eventually(
        [&] {
          return run_tool(PELLOWIN_MSAA_CLIENT, {"tree"}).contains("push button \"" + label + "\"");
        },
        20s);
  }

  std::size_t streams_requested() const { return requests_to(standin_, "/stream").size(); }
};

TEST_F(MediaKeysTest, TheTaskbarButtonPlaysAndStopsAsTheWindowsButtonReads) {
  post("taskbar-created");
  post("thumb-click");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 20s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  EXPECT_TRUE(button_comes_to_read("Stop"));

  post("thumb-click");
  EXPECT_TRUE(button_comes_to_read("Play"));
  EXPECT_EQ(heard(), std::nullopt);
  EXPECT_EQ(streams_requested(), 1u);
}

// A live stream cannot pause: play-pause toggles, pause and stop only stop, play only plays.
TEST_F(MediaKeysTest, TheMediaKeysPlayAndStop) {
  struct Step {
    const char* key;
    bool plays_after;
    std::size_t streams_after;
  };
  const Step steps[] = {
      {"play-pause", true, 1}, {"play-pause", false, 1}, {"play", true, 2}, {"play", true, 2},
      {"pause", false, 2},     {"pause", false, 2},      {"play", true, 3}, {"stop", false, 3},
  };
  for (const Step& step : steps) {
    post(step.key);
    std::this_thread::sleep_for(1s);  // a stream wrongly started shows by then
    EXPECT_TRUE(button_comes_to_read(step.plays_after ? "Stop" : "Play")) << step.key;
    EXPECT_EQ(streams_requested(), step.streams_after) << step.key;
  }
  EXPECT_EQ(heard(), std::nullopt);
}

// After waking, the window offers Play: the stream stopped as the system went to sleep.
TEST_F(MediaKeysTest, TheSystemGoingToSleepStopsTheStream) {
  post("play");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 20s)) << program_->stderr_text();
  ASSERT_TRUE(button_comes_to_read("Stop"));
  post("suspend");
  EXPECT_TRUE(button_comes_to_read("Play"));
  EXPECT_EQ(heard(), std::nullopt);
}

}  // namespace
}  // namespace pellowin::test
