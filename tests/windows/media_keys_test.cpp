// The Windows program as the taskbar, the keyboard's media keys and the system's sleep drive it:
// tests/windows/window_messages.cpp, built for Windows, runs under the program's Wine and posts
// their messages to its window. Wine's taskbar draws no preview buttons and sends no
// TaskbarButtonCreated, so the poster sends that too, and tests/windows/fake_taskbar.cpp, put in
// place of Wine's taskbar list, writes down the buttons the program gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../main/screen_reader_fixture.h"
#include "support/eventually.h"
#include "support/temp_directory.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* TASKBAR_SERVER =
    R"(HKLM\Software\Classes\CLSID\{56FDF344-FD6D-11D0-958A-006097C9A090}\InprocServer32)";

// `path` as Wine's Windows programs name it, on its drive Z:.
std::string windows_path(const std::filesystem::path& path) {
  std::string named = "Z:" + path.string();
  std::ranges::replace(named, '/', '\\');
  return named;
}

class MediaKeysTest : public ScreenReaderTest {
 protected:
  void SetUp() override {
    for (const char* tool :
         {PELLOWIN_WINDOW_MESSAGES, PELLOWIN_MSAA_CLIENT, PELLOWIN_FAKE_TASKBAR}) {
      ASSERT_TRUE(std::filesystem::is_regular_file(tool))
          << "no \"" << tool << "\" (scripts/windows/test-wine.sh)";
    }
    ScreenReaderTest::SetUp();
    // The program's taskbar list is tests/windows/fake_taskbar.cpp, which writes down its buttons.
    const std::string server = run_tool("reg", {"query", TASKBAR_SERVER, "/ve"});
    const auto value = server.find("REG_SZ");
    ASSERT_NE(value, std::string::npos) << server;
    wine_server_ = server.substr(server.find_first_not_of(' ', value + 6));
    wine_server_.erase(wine_server_.find_last_not_of("\r\n ") + 1);
    set_taskbar_server(windows_path(PELLOWIN_FAKE_TASKBAR));
    start({"PELLOWIN_FAKE_TASKBAR_LOG=" + windows_path(log_folder_.path() / "taskbar.log")});
  }

  void TearDown() override {
    ScreenReaderTest::TearDown();
    if (!wine_server_.empty()) set_taskbar_server(wine_server_);
  }

  void set_taskbar_server(const std::string& server) const {
    run_tool("reg", {"add", TASKBAR_SERVER, "/ve", "/d", server, "/f"});
  }

  // What the taskbar was given so far, one button a line.
  std::string taskbar_buttons() const {
    std::ifstream log(log_folder_.path() / "taskbar.log");
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  }

  bool taskbar_comes_to_hold(const std::string& buttons) const {
    return eventually([&] { return taskbar_buttons() == buttons; }, 20s);
  }

  // `tool` with `arguments`, run by the program's Wine.
  std::string run_tool(const char* tool, const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = program_command();
    command.back() = tool;
    return xvfb_.tool_output(quoted(command) + quoted(arguments));
  }

  void post(const std::string& message) const {
    ASSERT_EQ(run_tool(PELLOWIN_WINDOW_MESSAGES, {WINDOW_TITLE, message}), "ok\n") << message;
  }

  // The window's Play/Stop button as a screen reader reads it.
  bool button_comes_to_read(const std::string& label) const {
    return eventually(
        [&] {
          return run_tool(PELLOWIN_MSAA_CLIENT, {WINDOW_TITLE, "tree"})
              .contains("push button \"" + label + "\"");
        },
        20s);
  }

  std::size_t streams_requested() const { return requests_to(standin_, "/stream").size(); }

  TempDirectory log_folder_{"pellowin-taskbar"};
  std::string wine_server_;  // the class's own server, put back at the end
};

TEST_F(MediaKeysTest, TheTaskbarButtonPlaysAndStopsAsTheWindowsButtonReads) {
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(taskbar_buttons(), "") << "no button before the taskbar has one for the window";
  post("taskbar-created");
  EXPECT_TRUE(taskbar_comes_to_hold("add Play icon\n")) << taskbar_buttons();
  post("thumb-click");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 20s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
  EXPECT_TRUE(button_comes_to_read("Stop"));
  EXPECT_TRUE(taskbar_comes_to_hold("add Play icon\nupdate Stop icon\n")) << taskbar_buttons();

  post("thumb-click");
  EXPECT_TRUE(button_comes_to_read("Play"));
  EXPECT_EQ(heard(), std::nullopt);
  EXPECT_EQ(streams_requested(), 1u);
  EXPECT_TRUE(taskbar_comes_to_hold("add Play icon\nupdate Stop icon\nupdate Play icon\n"))
      << taskbar_buttons();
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
