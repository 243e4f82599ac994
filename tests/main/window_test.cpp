// The real program in a private X server: its window, its exit statuses, its first queue fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "program_fixture.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

// Each test starts the program itself, because several must first change a route or the
// environment.
class WindowTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    standin_.set_queue({"Window test entry"});
  }
};

TEST_F(WindowTest, FixedSizeTitledWindowFetchesTheQueueAndClosesWithStatusZero) {
  auto program = start_program();
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());

  const std::string geometry = xvfb_.tool_output("xwininfo -id " + window);
  EXPECT_NE(geometry.find("Width: 320\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 240\n"), std::string::npos) << geometry;
  // Equal minimum and maximum sizes in the hints tell a window manager that the window cannot be
  // resized.
  const std::string hints = xvfb_.tool_output("xprop -id " + window + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("program specified minimum size: 320 by 240"), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified maximum size: 320 by 240"), std::string::npos) << hints;

  EXPECT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s)) << program->stderr_text();
  // The request is recorded before its answer is handled; the pause lets a crash on that answer
  // show in the next check.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(program->running()) << program->stderr_text();

  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
  EXPECT_EQ(program->stderr_text().find("Error: "), std::string::npos) << program->stderr_text();
}

// Only what failed is logged: the refresh that the exit abandons did not fail.
bool has_log_record(const std::string& stderr_text) {
  // The log target and the bracket that closes an uncoloured line's head; a plain "Error: " line
  // does not match.
  return stderr_text.contains("pellowin_radio_client]");
}

TEST_F(WindowTest, ClosingDuringASlowRefreshEndsAtOnceAndLogsNothing) {
  // The 60 s delay outlasts the 30 s allowed for the exit below, so a program that waited for the
  // answer would fail the test.
  standin_.set_route("/queue", R"({"builtin": true, "delayMs": 60000})");
  auto program = start_program();
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  // Closing only once the request has arrived makes sure that a refresh is in flight.
  ASSERT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s));

  xvfb_.send_close_request(window);
  // Well before the refresh could have answered.
  EXPECT_EQ(program->wait_for_exit(30s), 0) << program->stderr_text();
  EXPECT_FALSE(has_log_record(program->stderr_text())) << program->stderr_text();
}

// Standard error a pipe whose reader has gone, as when a log reader exits: every record fails
// to be written, and the program goes on.
TEST_F(WindowTest, LoggingIntoAPipeWithoutReaderNeverEndsTheProgram) {
  standin_.set_route("/queue", R"({"status": 500})");  // one record per refresh
  // The substituted reader exits at once. With exec the program replaces bash, so the exit status
  // checked below is its own.
  auto program = start_program_by_shell(R"(exec "$@" 2> >(exit 0))");
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());

  // With a fetch every 5 s, the fourth request comes about 15 s after the first, well within 40 s.
  ASSERT_TRUE(wait_for_requests(standin_, "/queue", 4, 40s)) << "still polling after 3 records";
  EXPECT_TRUE(program->running());
  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0);
}

TEST_F(WindowTest, NoAudioDeviceEndsWithAnErrorLineAndStatusOneBeforeAnyWindow) {
  const NoAudioDevice no_audio;
  // Built by hand because start_program would add the captured audio device to the environment.
  auto program = std::make_unique<ChildProcess>(
      program_command(), std::vector<std::string>{},
      joined(
          {xvfb_.child_environment(), no_audio.child_environment(), standin_.child_environment()}));

  ASSERT_EQ(program->wait_for_exit(30s), 1) << program->stderr_text();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(last_line(program->stderr_text()).rfind("Error: ", 0), 0u) << program->stderr_text();
  EXPECT_FALSE(xvfb_.wait_for_window(WINDOW_TITLE, 0ms));
  EXPECT_TRUE(requests_to(standin_, "/queue").empty()) << "the queue poller must not start";
}

TEST_F(WindowTest, NoDisplayEndsWithAnErrorLineAndStatusOne) {
  standin_.set_route("/queue", R"({"builtin": true, "delayMs": 60000})");
  // Both variables go, so that neither X11 nor Wayland offers a display.
  auto program = start_program({}, {"DISPLAY", "WAYLAND_DISPLAY"});

  ASSERT_EQ(program->wait_for_exit(30s), 1) << program->stderr_text();
  EXPECT_EQ(last_line(program->stderr_text()).rfind("Error: ", 0), 0u) << program->stderr_text();
  EXPECT_FALSE(has_log_record(program->stderr_text())) << "the refresh in flight did not fail";
}

}  // namespace
}  // namespace pellowin::test
