// The real program as a screen reader sees and drives it through AT-SPI2: a private session bus
// starts the accessibility bus and its registry on demand, as a desktop session does, and
// tests/main/atspi_client.py plays the screen reader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screen_reader_fixture.h"
#include "session_bus.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "ui/heard_tone.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

class AccessibilityTest : public ScreenReaderTest {
 protected:
  SessionBus bus_;

  void SetUp() override {
    ScreenReaderTest::SetUp();
    start({bus_.environment_entry()});
  }

  std::string client(const std::vector<std::string>& arguments) const {
    return screen_reader(xvfb_, bus_, arguments);
  }

  std::string tree() const { return client({"tree"}); }

  // The seconds the program took to accept the request, or nothing when it refused it.
  std::optional<double> ask(const std::vector<std::string>& request) const {
    std::istringstream answer(client(request));
    std::string word;
    double seconds = 0.0;
    if (!(answer >> word >> seconds) || word != "ok") return std::nullopt;
    return seconds;
  }

  bool tree_comes_to_hold(const std::string& line) const {
    return eventually([&] { return tree().contains(line); }, 5s);
  }

  bool focus_comes_to(const std::string& object) const {
    return eventually([&] { return client({"focused"}) == object + "\n"; }, 5s);
  }
};

TEST_F(AccessibilityTest, TheTreeHasEachControlWithItsRoleAndName) {
  const std::string expected =
      "application \"Pellowin Radio\"\n"
      "  frame \"Pellowin Radio\"\n"
      "    push button \"Play\"\n"
      "    slider \"Volume\" value=1.000 range=0..1\n"
      "    slider \"Volume value\" value=1.000 range=0..1\n"
      "    combo box \"Quality\"\n"
      "      list item \"HQ\" selected\n"
      "      list item \"LQ\"\n"
      "    entry \"Request\" text=\"\"\n"
      "    push button \"Push\"\n"
      "    push button \"Shift\"\n"
      "    list \"Queue\"\n"
      "      list item \"First song\"\n"
      "      list item \"Second song\"\n";
  eventually([&] { return tree() == expected; }, 5s);  // the first queue shows within a second
  EXPECT_EQ(tree(), expected);
}

TEST_F(AccessibilityTest, PressingPlayPlaysAndTheButtonBecomesStop) {
  ASSERT_TRUE(ask({"press", "Play"}));
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  EXPECT_TRUE(tree_comes_to_hold("push button \"Stop\"\n")) << tree();

  ASSERT_TRUE(ask({"press", "Stop"}));
  EXPECT_TRUE(tree_comes_to_hold("push button \"Play\"\n")) << tree();
  EXPECT_EQ(heard(), std::nullopt);
}

TEST_F(AccessibilityTest, PressingAQualityChoosesItAndPlaysItsStream) {
  standin_.set_route("/straem", R"({"file": ")" + fixture_path(tone("tone.aac")).string() + "\"}");
  ASSERT_TRUE(ask({"press", "LQ"}));
  ASSERT_TRUE(wait_for_requests(standin_, "/straem", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(LQ_TONE_HZ));
  EXPECT_TRUE(tree_comes_to_hold("      list item \"LQ\" selected\n")) << tree();
}

TEST_F(AccessibilityTest, TheVolumeSliderSilencesAndRestoresTheSound) {
  ASSERT_TRUE(ask({"press", "Play"}));
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  ASSERT_EQ(heard(), std::optional(HQ_TONE_HZ));

  ASSERT_TRUE(ask({"set-value", "Volume", "0"}));
  EXPECT_EQ(heard(), std::nullopt);
  EXPECT_TRUE(tree_comes_to_hold("slider \"Volume\" value=0.000")) << tree();

  ASSERT_TRUE(ask({"set-value", "Volume", "1"}));
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  EXPECT_TRUE(tree_comes_to_hold("slider \"Volume value\" value=1.000")) << tree();
}

TEST_F(AccessibilityTest, TextInsertedIntoTheRequestFieldIsWhatPushSends) {
  const std::string typed = "Grüße мир";
  ASSERT_TRUE(ask({"insert", "Request", typed}));
  EXPECT_TRUE(tree_comes_to_hold("entry \"Request\" text=\"" + typed + "\"")) << tree();

  ASSERT_TRUE(ask({"press", "Push"}));
  ASSERT_TRUE(wait_for_requests(standin_, "/push", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(requests_to(standin_, "/push").front().body, typed);
  EXPECT_TRUE(tree_comes_to_hold("entry \"Request\" text=\"\"")) << "the field empties";
  EXPECT_TRUE(tree_comes_to_hold("      list item \"" + typed + "\"\n")) << "the queue shows it";
}

TEST_F(AccessibilityTest, TheFocusFollowsTheKeyboard) {
  press("Up");
  EXPECT_TRUE(focus_comes_to("push button \"Play\"")) << client({"focused"});
  // A screen reader hears each move as it happens. Tab visits every control in the window's
  // order and wraps round to the first; Shift+Tab goes back.
  const auto focus_events = [&](const std::string& key, int presses) {
    std::vector<std::string> command = {"focus-events", "xdotool", "windowfocus", "--sync",
                                        window_,        "key",     "--delay",     "100"};
    command.insert(command.end(), presses, key);
    return client(command);
  };
  EXPECT_EQ(focus_events("Tab", 7),
            "slider \"Volume\" value=1.000 range=0..1\n"
            "slider \"Volume value\" value=1.000 range=0..1\n"
            "combo box \"Quality\"\n"
            "entry \"Request\" text=\"\"\n"
            "push button \"Push\"\n"
            "push button \"Shift\"\n"
            "push button \"Play\"\n");
  EXPECT_EQ(focus_events("shift+Tab", 3),
            "push button \"Shift\"\n"
            "push button \"Push\"\n"
            "entry \"Request\" text=\"\"\n");
  EXPECT_TRUE(focus_comes_to("entry \"Request\" text=\"\"")) << client({"focused"});
  press("Escape Left");  // out of the field, to the quality selector
  EXPECT_TRUE(focus_comes_to("combo box \"Quality\"")) << client({"focused"});
}

// The window waits up to a second for input when idle; a screen reader's call wakes it.
TEST_F(AccessibilityTest, AnIdleWindowAnswersAtOnce) {
  for (int call = 0; call < 5; ++call) {
    std::this_thread::sleep_for(1300ms);  // idle again
    const auto seconds = ask({"press", "Shift"});
    ASSERT_TRUE(seconds);
    EXPECT_LT(*seconds, 0.25);
  }
  EXPECT_TRUE(wait_for_requests(standin_, "/shift", 5, 10s));
}

// NO_AT_BRIDGE=1 keeps the program off the accessibility bus, which it says once; the window
// works as ever.
TEST_F(ProgramTest, NoAtBridgeHidesTheWindowFromScreenReaders) {
  const SessionBus bus;
  auto program = start_program({bus.environment_entry(), "NO_AT_BRIDGE=1", "PELLOWIN_LOG=warn"});
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_until_drawn(window)) << program->stderr_text();
  EXPECT_EQ(screen_reader(xvfb_, bus, {"tree"}), "");
  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
  const std::string said = program->stderr_text();
  const std::string line = "screen readers cannot see the window: turned off by NO_AT_BRIDGE=1\n";
  EXPECT_TRUE(said.contains(line)) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
}

}  // namespace
}  // namespace pellowin::test
