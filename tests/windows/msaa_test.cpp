// The Windows program as a screen reader sees and drives it through MSAA: tests/windows/
// msaa_client.cpp, built for Windows, runs under the program's Wine and reaches the window's
// objects across processes, as Narrator and NVDA do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../main/screen_reader_fixture.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "ui/heard_tone.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

class MsaaTest : public ScreenReaderTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file(PELLOWIN_MSAA_CLIENT))
        << "no msaa_client.exe at \"" PELLOWIN_MSAA_CLIENT "\" (scripts/windows/test-wine.sh)";
    ScreenReaderTest::SetUp();
    start();
  }

  // What the client prints for `arguments` (see there), run by the program's Wine.
  std::string client(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = program_command();
    command.back() = PELLOWIN_MSAA_CLIENT;
    return xvfb_.tool_output("LC_ALL=C.UTF-8" + quoted(command) + quoted({WINDOW_TITLE}) +
                             quoted(arguments));
  }

  std::string tree() const { return client({"tree"}); }

  bool ask(const std::vector<std::string>& request) const { return client(request) == "ok\n"; }

  // Each client call starts a Wine process: a second or more on a busy machine.
  bool tree_comes_to_hold(const std::string& line) const {
    return eventually([&] { return tree().contains(line); }, 20s);
  }

  // The focused object, named by its role and name, has the focused state.
  bool focus_comes_to(const std::string& object) const {
    return eventually(
        [&] {
          const std::string focused = client({"focused"});
          return focused.starts_with(object + " ") && focused.contains(" focused");
        },
        20s);
  }
};

TEST_F(MsaaTest, TheClientAreaHoldsEachControlWithItsRoleAndName) {
  const std::string expected =
      "client \"Pellowin Radio\"\n"
      "  push button \"Play\" focusable action=\"Press\"\n"
      "  slider \"Volume\" value=\"1.000\" focusable\n"
      "  slider \"Volume value\" value=\"1.000\" focusable\n"
      "  combo box \"Quality\" value=\"HQ\" focusable\n"
      "    list item \"HQ\" selectable selected action=\"Press\"\n"
      "    list item \"LQ\" selectable action=\"Press\"\n"
      "  text \"Request\" value=\"\" focusable\n"
      "  push button \"Push\" focusable action=\"Press\"\n"
      "  push button \"Shift\" focusable action=\"Press\"\n"
      "  list \"Queue\"\n"
      "    list item \"First song\" selectable\n"
      "    list item \"Second song\" selectable\n";
  eventually([&] { return tree() == expected; }, 20s);  // the first queue shows within a second
  EXPECT_EQ(tree(), expected);
}

TEST_F(MsaaTest, PlayAndVolumeWorkByDefaultActionAndValue) {
  ASSERT_TRUE(ask({"press", "Play"}));
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  EXPECT_TRUE(tree_comes_to_hold("push button \"Stop\"")) << tree();

  const std::string events = client({"watch", "set-value", "Volume", "0"});
  ASSERT_TRUE(events.starts_with("ok\n")) << events;
  EXPECT_TRUE(events.contains("value-change slider \"Volume\" value=\"0.000\"")) << events;
  EXPECT_EQ(heard(), std::nullopt);
  ASSERT_TRUE(ask({"set-value", "Volume", "1"}));
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));

  ASSERT_TRUE(ask({"press", "Stop"}));
  EXPECT_TRUE(tree_comes_to_hold("push button \"Play\"")) << tree();
  EXPECT_EQ(heard(), std::nullopt);
}

TEST_F(MsaaTest, PressingAQualityChoosesItAndPlaysItsStream) {
  standin_.set_route("/straem", R"({"file": ")" + fixture_path(tone("tone.aac")).string() + "\"}");
  ASSERT_TRUE(ask({"press", "LQ"}));
  ASSERT_TRUE(wait_for_requests(standin_, "/straem", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(LQ_TONE_HZ));
  EXPECT_TRUE(tree_comes_to_hold("combo box \"Quality\" value=\"LQ\"")) << tree();
  EXPECT_TRUE(tree_comes_to_hold("list item \"LQ\" selectable selected")) << tree();
}

TEST_F(MsaaTest, TheRequestFieldsValueIsWhatPushSends) {
  const std::string typed = "Grüße мир";
  const std::string events = client({"watch", "set-value", "Request", typed});
  ASSERT_TRUE(events.starts_with("ok\n")) << events;
  EXPECT_TRUE(events.contains("value-change text \"Request\" value=\"" + typed + "\"")) << events;

  ASSERT_TRUE(ask({"press", "Push"}));
  ASSERT_TRUE(wait_for_requests(standin_, "/push", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(requests_to(standin_, "/push").front().body, typed);
  EXPECT_TRUE(tree_comes_to_hold("text \"Request\" value=\"\"")) << "the field empties";
  EXPECT_TRUE(tree_comes_to_hold("    list item \"" + typed + "\"")) << "the queue shows it";
}

// The window waits up to a second for input when idle; a screen reader's request wakes it, and
// the frame that applies it announces the change.
TEST_F(MsaaTest, AnIdleWindowAnswersAtOnce) {
  // Without the wake-up the frame would come at the idle wake, at any time in the next second.
  for (const std::string text : {"a", "ab", "abc", "abcd", "abcde"}) {
    std::this_thread::sleep_for(1300ms);  // idle again
    const std::string events = client({"watch", "set-value", "Request", text});
    const std::string change = "value-change text \"Request\" value=\"" + text + "\"";
    const std::size_t line = events.find(change);
    ASSERT_NE(line, std::string::npos) << events;
    const std::size_t after = events.find(" after=", line);
    ASSERT_NE(after, std::string::npos) << events;
    EXPECT_LT(std::stod(events.substr(after + 7)), 0.5) << events;
  }
}

TEST_F(MsaaTest, TheFocusFollowsTheKeyboard) {
  press("Up");
  EXPECT_TRUE(focus_comes_to("push button \"Play\"")) << client({"focused"});
  press("Tab");
  EXPECT_TRUE(focus_comes_to("slider \"Volume\"")) << client({"focused"});
}

}  // namespace
}  // namespace pellowin::test
