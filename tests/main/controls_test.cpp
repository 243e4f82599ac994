// The real program driven from the keyboard under Xvfb, as a listener without a mouse would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "ui/heard_tone.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr double HQ_TONE_HZ = 440.0;  // tone.mp3 on "/stream"
constexpr double LQ_TONE_HZ = 660.0;  // tone.aac on "/straem"

class ControlsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    route_file("/stream", "tone.mp3");
    route_file("/straem", "tone.aac");
    open_window();
  }

  void route_file(const char* path, const char* fixture, const std::string& more = "") {
    standin_.set_route(path,
                       R"({"file": ")" + fixture_path(tone(fixture)).string() + "\"" + more + "}");
  }

  // Focuses the window and presses `keys` (xdotool key names), a tenth of a second apart.
  void press(const std::string& keys) {
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " key --delay 100 " + keys);
  }

  void type(const std::string& text) {
    xvfb_.add_keys_for(text);
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " type --delay 100 '" + text + "'");
  }

  static std::optional<double> heard() { return heard_tone({HQ_TONE_HZ, LQ_TONE_HZ}); }

  // From here on every connection to the service is HTTP/1.1, so the stream has one of its own
  // whose closing the stand-in sees. Forgets the routes and records.
  void use_http1() {
    standin_.reset();  // also closes the program's pooled connections
    standin_.set_alpn({"http/1.1"});
  }

  bool connection_closed_within(int connection, std::chrono::milliseconds limit) {
    return eventually(
        [&] { return std::ranges::count(standin_.closed_connections(), connection) > 0; }, limit);
  }

  std::vector<std::uint32_t> looks() const { return xvfb_.pixels(window_); }

  // Whether the window comes to look like `expected` (or, with `same` false, unlike it).
  bool comes_to_look(const std::vector<std::uint32_t>& expected, bool same = true) {
    return eventually([&] { return (looks() == expected) == same; }, 5s);
  }

  // The window as the first drawn queue list leaves it, with the focus on the Play button.
  std::vector<std::uint32_t> play_focused_look() {
    EXPECT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s));
    press("Up");
    std::this_thread::sleep_for(1500ms);  // the idle redraw has shown the list
    return looks();
  }

  void expect_window_answers_while_unanswered(const char* path, const std::string& to_button,
                                              const std::string& back_to_play);
};

TEST_F(ControlsTest, UpThenSpacePlaysTheStream) {
  press("Up space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  press("space");  // the focus stays on the button, which now reads "Stop"
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(heard(), std::nullopt) << "stopped";
}

// Idle, the program lets its output device go a few seconds after start-up and after a Stop, so
// that the sound server can let the card rest; each Play opens it again and is heard.
TEST_F(ControlsTest, APlayAfterTheOutputWentIdleIsHeard) {
  constexpr auto PAST_IDLE_CLOSE = 5s;  // the output closes after 3 s without a stream
  std::this_thread::sleep_for(PAST_IDLE_CLOSE);
  press("Up space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  press("space");  // "Stop"
  std::this_thread::sleep_for(PAST_IDLE_CLOSE);
  press("space");  // "Play"
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 2, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
}

TEST_F(ControlsTest, ChoosingLqPlaysTheOtherStream) {
  press("Up Down space");  // the quality selector, below the Play button, opens its list
  press("Down space");     // "LQ"
  ASSERT_TRUE(wait_for_requests(standin_, "/straem", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(LQ_TONE_HZ));
  EXPECT_TRUE(requests_to(standin_, "/stream").empty());
}

TEST_F(ControlsTest, PushSendsTheTypedTextAndTheQueueIsFetchedHalfASecondLater) {
  const std::string typed = "Grüße мир";
  press("Up Down Right Return");  // into the request field
  type(typed);
  press("Return Right space");  // leave the field (sends nothing), then "Push"
  ASSERT_TRUE(wait_for_requests(standin_, "/push", 1, 15s)) << program_->stderr_text();
  const auto pushed_at = std::chrono::steady_clock::now();
  const std::size_t queue_fetches = requests_to(standin_, "/queue").size();

  EXPECT_EQ(requests_to(standin_, "/push").front().body, typed);
  ASSERT_TRUE(wait_for_requests(standin_, "/queue", queue_fetches + 1, 4s))
      << "no refresh soon after the push";
  EXPECT_LT(std::chrono::steady_clock::now() - pushed_at, 1500ms) << "due half a second after it";
  EXPECT_EQ(standin_.queue().back(), typed);
}

// Tab reaches the buttons and the field too, and Space or Enter activates what it reached.
TEST_F(ControlsTest, TabReachesEveryControlAndSpaceOrEnterActivatesIt) {
  press("Tab space");  // from no focus to the first control, "Play"
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));

  const std::string typed = "Tabbed in";
  press("shift+Tab shift+Tab shift+Tab");  // back round through Shift and Push to the field
  type(typed);
  press("Tab Return");  // out of the field onto "Push"
  ASSERT_TRUE(wait_for_requests(standin_, "/push", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(requests_to(standin_, "/push").front().body, typed);

  press("Tab space");  // "Shift"
  EXPECT_TRUE(wait_for_requests(standin_, "/shift", 1, 15s)) << program_->stderr_text();
}

TEST_F(ControlsTest, ClosingWhileTheStreamStallsEndsAtOnce) {
  route_file("/stream", "tone.mp3", R"(, "stallAfter": 20000, "burst": 20000)");
  press("Up space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  std::this_thread::sleep_for(3s);  // the audio thread now waits for bytes that never come

  xvfb_.send_close_request(window_);
  // The stream's time limit is 30 s; closing must not wait for it.
  EXPECT_EQ(program_->wait_for_exit(20s), 0) << program_->stderr_text();
  window_.clear();
}

// The reason the quality selector exists: HQ stalls after its first burst, trickling 100 bytes a
// second, and LQ is chosen. LQ plays at once and the stalled HQ stream never comes back.
TEST_F(ControlsTest, LqChosenWhileHqStallsPlaysAtOnceAndHqNeverAgain) {
  route_file("/stream", "tone.mp3", R"(, "burst": 48000, "bytesPerSecond": 100)");
  press("Up space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  std::this_thread::sleep_for(3s);  // the burst's 3 s of sound are over: the reads wait

  press("Down space");  // the quality selector's list, from the button that reads "Stop"
  press("Down space");  // "LQ"
  ASSERT_TRUE(wait_for_requests(standin_, "/straem", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(LQ_TONE_HZ)) << "within the second and a half after the request";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(heard(), std::optional(LQ_TONE_HZ));
  EXPECT_EQ(requests_to(standin_, "/stream").size(), 1u);
}

TEST_F(ControlsTest, StopDuringAStallSilencesAndClosesTheStreamsConnectionAtOnce) {
  use_http1();
  route_file("/stream", "tone.mp3", R"(, "stallAfter": 20000, "burst": 20000)");
  press("Up space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  const int connection = requests_to(standin_, "/stream").front().connection;
  std::this_thread::sleep_for(3s);  // the audio thread now waits in a read for 30 s
  ASSERT_FALSE(connection_closed_within(connection, 0ms));

  press("space");
  // One device buffer is some 43 ms; the key's way through the X server and the polling of the
  // stand-in come on top. The read's own limit would be 30 s.
  EXPECT_TRUE(connection_closed_within(connection, 1s));
  EXPECT_EQ(heard(), std::nullopt);
}

// 1 byte a second from the first byte: an MP3 decoder would wait some 17 minutes for its first
// frame. Meanwhile the window draws and takes input, Stop ends the start, and closing ends the
// program at once.
TEST_F(ControlsTest, AStreamTricklingFromTheStartNeverHoldsUpTheWindow) {
  use_http1();
  route_file("/stream", "tone.mp3", R"(, "burst": 0, "bytesPerSecond": 1)");
  const auto play_look = play_focused_look();

  press("space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_TRUE(comes_to_look(play_look, false)) << "the button reads \"Stop\" while it connects";
  const auto connecting_look = looks();
  press("Down");
  EXPECT_TRUE(comes_to_look(connecting_look, false)) << "the focus moves on";
  press("Up");
  EXPECT_TRUE(comes_to_look(connecting_look));

  const int connection = requests_to(standin_, "/stream").front().connection;
  press("space");  // "Stop"
  EXPECT_TRUE(connection_closed_within(connection, 2s)) << "the start is cancelled";
  EXPECT_TRUE(comes_to_look(play_look)) << "the button reads \"Play\" again";

  press("space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 2, 15s)) << program_->stderr_text();
  xvfb_.send_close_request(window_);
  EXPECT_EQ(program_->wait_for_exit(exit_bound(3s)), 0) << program_->stderr_text();
  window_.clear();
}

// The service takes `path`'s request and answers only after 20 s: meanwhile the window draws and
// takes input, the field keeps what was sent, Stop and Play work, and closing ends the program at
// once, with no record of a failure.
void ControlsTest::expect_window_answers_while_unanswered(const char* path,
                                                          const std::string& to_button,
                                                          const std::string& back_to_play) {
  standin_.set_route(path, R"({"builtin": true, "delayMs": 20000})");
  press("Up space");  // "Play"
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  press("Down Right Return");  // from the button into the request field
  type("kept");
  press("Return " + to_button);  // leave the field, onto Push or Shift
  std::this_thread::sleep_for(1500ms);
  const auto before = looks();

  press("space");
  ASSERT_TRUE(wait_for_requests(standin_, path, 1, 15s)) << program_->stderr_text();
  EXPECT_TRUE(comes_to_look(before)) << "the field still shows the text, the focus stays";
  press(back_to_play);
  EXPECT_TRUE(comes_to_look(before, false)) << "the focus moves on while the service is silent";
  press("space");  // "Stop"
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(heard(), std::nullopt) << "stopped";
  press("space");  // "Play"
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 2, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));

  xvfb_.send_close_request(window_);
  // Under Wine any exit takes some 2 s, with requests hanging or not.
  const auto bound = program_is_windows_build() ? 3s : 1s;
  EXPECT_EQ(program_->wait_for_exit(exit_bound(bound)), 0) << program_->stderr_text();
  EXPECT_EQ(program_->stderr_text().find("pellowin_radio_client]"), std::string::npos)
      << program_->stderr_text();
  window_.clear();
}

TEST_F(ControlsTest, AnUnansweredPushHoldsUpNothing) {
  expect_window_answers_while_unanswered("/push", "Right", "Left Left Up");
}

TEST_F(ControlsTest, AnUnansweredShiftHoldsUpNothing) {
  expect_window_answers_while_unanswered("/shift", "Right Right", "Left Left Left Up");
}

// A click on the quality selector, with no input after it, shows the open list at once: ImGui
// hides a new popup in its first frame, so the frames that follow the click present it, long
// before the idle window's next wake-up.
TEST_F(ControlsTest, AClickOnTheSelectorShowsItsListAtOnce) {
  ASSERT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s));
  std::this_thread::sleep_for(1500ms);  // the idle redraw has shown the list
  const auto closed = looks();
  // The selector starts the second row, below the Play button.
  xvfb_.tool_output("xdotool mousemove --window " + window_ + " 20 40 click 1");
  std::this_thread::sleep_for(200ms);
  const auto soon = looks();
  std::this_thread::sleep_for(1500ms);
  EXPECT_NE(soon, closed) << "the click showed nothing";
  EXPECT_EQ(soon, looks()) << "the list was shown later than 200 ms after the click";
}

TEST_F(ControlsTest, PlayAfterTheDeviceWasRemovedAndCameBackIsHeard) {
  if (program_is_windows_build()) {
    // Wine's audio keeps the stream running into the failing device and reports nothing.
    GTEST_SKIP() << "Wine tells a Windows program nothing of a removed ALSA device";
  }
  const auto play_look = play_focused_look();
  press("space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));

  AudioCapture::shared().unplug();
  const bool noticed =
      eventually([&] { return program_->stderr_text().contains("audio stream error: "); }, 10s);
  AudioCapture::shared().plug_in();
  ASSERT_TRUE(noticed) << program_->stderr_text();
  ASSERT_TRUE(program_->running()) << "a write to the removed device must not end the program";
  EXPECT_TRUE(comes_to_look(play_look)) << "the button offers \"Play\" again";

  press("space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 2, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
}

}  // namespace
}  // namespace pellowin::test
