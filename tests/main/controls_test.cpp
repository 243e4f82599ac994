// The real program driven from the keyboard under Xvfb, as a listener without a mouse would.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "program_fixture.h"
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
    program_ = start_program();
    window_ = wait_for_window(*program_);
    ASSERT_FALSE(window_.empty());
    ASSERT_TRUE(wait_until_drawn(window_)) << program_->stderr_text();
  }

  void TearDown() override {
    if (window_.empty()) return;
    xvfb_.send_close_request(window_);
    EXPECT_EQ(program_->wait_for_exit(20s), 0) << program_->stderr_text();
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
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " type --delay 100 '" + text + "'");
  }

  static std::optional<double> heard() { return heard_tone({HQ_TONE_HZ, LQ_TONE_HZ}); }

  std::unique_ptr<ChildProcess> program_;
  std::string window_;
};

TEST_F(ControlsTest, UpThenSpacePlaysTheStream) {
  press("Up space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  press("space");  // the focus stays on the button, which now reads "Stop"
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(heard(), std::nullopt) << "stopped";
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
  EXPECT_LT(std::chrono::steady_clock::now() - pushed_at, 4s);
  EXPECT_EQ(standin_.queue().back(), typed);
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

}  // namespace
}  // namespace pellowin::test
