// The machine's sleep as the real program meets it: tests/main/fake_logind.py stands in for
// logind and the desktop's screensaver on a private bus, which is both the session's and the
// system's here.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "session_bus.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* LOCK_TAKEN = "inhibit idle 'Pellowin Radio' 'Playing the radio' block\n";
constexpr const char* LOCK_RELEASED = "released\n";

std::size_t occurrences(const std::string& text, const std::string& line) {
  std::size_t found = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++found;
  }
  return found;
}

class SleepTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The stream has a connection of its own, whose closing the stand-in sees.
    standin_.set_alpn({"http/1.1"});
    route_tone();
    const std::string script = (source_dir() / "tests/main/fake_logind.py").string();
    fake_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/bash"},
        std::vector<std::string>{"-c", "exec /usr/bin/python3 \"$0\" >&2", script},
        std::vector<std::string>{bus_.system_environment_entry()});
    ASSERT_TRUE(eventually([&] { return said().contains("ready\n"); }, 10s)) << said();
    open_window({bus_.environment_entry(), bus_.system_environment_entry()});
    press("Up");  // the focus on the Play/Stop button
  }

  void route_tone(const std::string& more = "") {
    standin_.set_route(
        "/stream", R"({"file": ")" + fixture_path(tone("tone.mp3")).string() + "\"" + more + "}");
  }

  void press(const std::string& keys) {
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " key --delay 100 " + keys);
  }

  // Presses the focused Play button and waits for the stream's request; its connection.
  int play(std::size_t streams_before) {
    press("space");
    EXPECT_TRUE(wait_for_requests(standin_, "/stream", streams_before + 1, 15s))
        << program_->stderr_text();
    const auto requests = requests_to(standin_, "/stream");
    return requests.empty() ? -1 : requests.back().connection;
  }

  std::string said() const { return fake_->stderr_text(); }

  bool comes_to_say(const std::string& line, std::size_t times) const {
    return eventually([&] { return occurrences(said(), line) == times; }, 5s);
  }

  SessionBus bus_;
  std::unique_ptr<ChildProcess> fake_;
};

TEST_F(SleepTest, TheMachineIsKeptAwakeOnlyWhileTheRadioPlays) {
  std::this_thread::sleep_for(1500ms);  // past the window's idle redraw
  EXPECT_EQ(occurrences(said(), LOCK_TAKEN), 0u) << "idle: " << said();

  play(0);
  EXPECT_TRUE(comes_to_say(LOCK_TAKEN, 1)) << said();
  press("space");  // Stop
  EXPECT_TRUE(comes_to_say(LOCK_RELEASED, 1)) << said();

  route_tone(R"(, "loop": false)");  // one second of music, then the service ends the stream
  play(1);
  EXPECT_TRUE(comes_to_say(LOCK_TAKEN, 2)) << said();
  EXPECT_TRUE(eventually([&] { return occurrences(said(), LOCK_RELEASED) == 2; }, 10s)) << said();

  route_tone();
  play(2);
  EXPECT_TRUE(comes_to_say(LOCK_TAKEN, 3)) << said();
  xvfb_.send_close_request(window_);
  EXPECT_EQ(program_->wait_for_exit(20s), 0) << program_->stderr_text();
  window_.clear();
  EXPECT_TRUE(comes_to_say(LOCK_RELEASED, 3)) << "at exit: " << said();
  EXPECT_EQ(occurrences(said(), LOCK_TAKEN), 3u) << said();
}

TEST_F(SleepTest, TheMachineGoingToSleepStopsTheStream) {
  const int connection = play(0);
  ASSERT_TRUE(comes_to_say(LOCK_TAKEN, 1)) << said();
  ::kill(fake_->pid(), SIGUSR1);  // PrepareForSleep(true)
  EXPECT_TRUE(eventually(
      [&] { return std::ranges::count(standin_.closed_connections(), connection) > 0; }, 5s));
  EXPECT_TRUE(comes_to_say(LOCK_RELEASED, 1)) << said();
  // The button offers Play again: pressing it plays.
  play(1);
  EXPECT_TRUE(comes_to_say(LOCK_TAKEN, 2)) << said();
}

// The screensaver and the screen lock come as with any program.
TEST_F(SleepTest, TheScreensaverIsNeverHeldOff) {
  play(0);
  ASSERT_TRUE(comes_to_say(LOCK_TAKEN, 1)) << said();
  EXPECT_FALSE(said().contains("screensaver-inhibit")) << said();
}

}  // namespace
}  // namespace pellowin::test
