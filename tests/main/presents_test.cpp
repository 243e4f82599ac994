// What the real window presents under Xvfb, seen through the X server's damage reports: nothing
// while nothing changes, yet every change, whether it comes from the service or the keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "support/eventually.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr auto QUEUE_POLL_INTERVAL = 5s;  // how often the program fetches the queue

class WindowPresentsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (program_is_windows_build()) {
      // Mesa's GLX damages the window once per swap; Wine's OpenGL reaches the X window its own
      // way, which these counts have not been checked against.
      GTEST_SKIP() << "damage reports are known to count presented frames with Mesa's GLX only";
    }
    standin_.set_queue({"First entry"});
    open_window();
    ASSERT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s)) << program_->stderr_text();
    std::this_thread::sleep_for(1500ms);  // the next idle wake-up has shown the list
  }

  std::vector<std::uint32_t> looks() const { return xvfb_.pixels(window_); }
};

TEST_F(WindowPresentsTest, AnIdleWindowPresentsNothingWhileNothingChanges) {
  const std::size_t fetches = requests_to(standin_, "/queue").size();
  const auto idle_look = looks();
  DamageWatch watch(xvfb_, window_);

  // Five or six idle wake-ups, and a refresh that fetches the same queue again.
  EXPECT_EQ(watch.reports(QUEUE_POLL_INTERVAL + 1s), 0);
  EXPECT_GT(requests_to(standin_, "/queue").size(), fetches) << "no refresh within the span";
  EXPECT_EQ(looks(), idle_look);
}

TEST_F(WindowPresentsTest, AReplacedQueueIsPresentedSoonAfterTheNextRefresh) {
  const auto first_look = looks();
  DamageWatch watch(xvfb_, window_);

  standin_.set_queue({"Replaced entry", "Another entry"});
  EXPECT_TRUE(eventually([&] { return looks() != first_look; }, QUEUE_POLL_INTERVAL + 1500ms));
  EXPECT_GE(watch.reports(), 1);
}

TEST_F(WindowPresentsTest, TypedTextIsPresentedAndItsCursorKeepsBlinking) {
  xvfb_.tool_output("xdotool windowfocus --sync " + window_ +
                    " key --delay 100 Up Down Right Return");  // into the request field
  std::this_thread::sleep_for(500ms);
  const auto empty_field_look = looks();

  xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " type x");
  EXPECT_TRUE(eventually([&] { return looks() != empty_field_look; }, 5s));

  // The cursor shows for 0.8 s of every 1.2 s: wake-ups a second apart see it come and go
  // within six of them.
  std::this_thread::sleep_for(500ms);  // the frames owed to the key are drawn
  DamageWatch watch(xvfb_, window_);
  EXPECT_TRUE(eventually([&] { return watch.reports(100ms) > 0; }, 8s));
}

}  // namespace
}  // namespace pellowin::test
