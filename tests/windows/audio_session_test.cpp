// The Windows program's entry in the system's volume mixer: its audio session's display name.
// Wine 8's session managers keep no name (SetDisplayName and GetDisplayName answer E_NOTIMPL), so
// tests/windows/fake_audio_sessions.cpp, put in place of Wine's device enumerator server, gives
// the program session managers that keep what they are given, and writes down each name as the
// session reads it back. The program's streams and devices stay Wine's own. With Wine's own session
// managers the program meets their refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../main/screen_reader_fixture.h"
#include "playback/audio_output.h"
#include "support/eventually.h"
#include "support/temp_directory.h"
#include "windows/windows_tool_fixture.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* DEVICE_ENUMERATOR_SERVER =
    R"(HKLM\Software\Classes\CLSID\{BCDE0395-E52F-467C-8E3D-C4579291692E}\InprocServer32)";

// What the fake writes down when the process's default session on the default output is named as
// the program names itself.
constexpr const char* NAMED = "default output, default session: display name \"Pellowin Radio\"\n";

class AudioSessionTest : public ScreenReaderTest {
 protected:
  void SetUp() override {
    for (const char* tool : {PELLOWIN_FAKE_AUDIO_SESSIONS, PELLOWIN_WINDOW_MESSAGES}) {
      ASSERT_TRUE(std::filesystem::is_regular_file(tool))
          << "no \"" << tool << "\" (scripts/windows/test-wine.sh)";
    }
    ScreenReaderTest::SetUp();
    const std::string server = run_tool({"reg", "query", DEVICE_ENUMERATOR_SERVER, "/ve"});
    const auto value = server.find("REG_SZ");
    ASSERT_NE(value, std::string::npos) << server;
    wine_server_ = server.substr(server.find_first_not_of(' ', value + 6));
    wine_server_.erase(wine_server_.find_last_not_of("\r\n ") + 1);
    set_enumerator_server(windows_path(PELLOWIN_FAKE_AUDIO_SESSIONS));
    start({"PELLOWIN_FAKE_AUDIO_SESSIONS_LOG=" + windows_path(log_folder_.path() / "names.log")});
  }

  void TearDown() override {
    ScreenReaderTest::TearDown();
    if (!wine_server_.empty()) set_enumerator_server(wine_server_);
  }

  void set_enumerator_server(const std::string& server) const {
    run_tool({"reg", "add", DEVICE_ENUMERATOR_SERVER, "/ve", "/d", server, "/f"});
  }

  // The names given to the program's sessions so far, one a line.
  std::string names() const {
    std::ifstream log(log_folder_.path() / "names.log");
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  }

  bool names_come_to_be(const std::string& expected) const {
    return eventually([&] { return names() == expected; }, 20s);
  }

  // A Windows program with its arguments, run by the program's Wine.
  std::string run_tool(const std::vector<std::string>& command) const {
    return xvfb_.tool_output(shell_words(launcher()) + shell_words(command));
  }

  void post(const std::string& message) const {
    ASSERT_EQ(run_tool({PELLOWIN_WINDOW_MESSAGES, WINDOW_TITLE, message}), "ok\n") << message;
  }

  TempDirectory log_folder_{"pellowin-sessions"};
  std::string wine_server_;  // the class's own server, put back at the end
};

// The device opened at start-up names the session; once the idle output has let its device go,
// the next Play opens it again, and the session, which may be another endpoint's by then, is
// named again.
TEST_F(AudioSessionTest, TheSessionIsNamedWheneverTheOutputOpensItsDevice) {
  EXPECT_TRUE(names_come_to_be(NAMED)) << names() << program_->stderr_text();
  std::this_thread::sleep_for(IDLE_CLOSE_DELAY + 2s);
  EXPECT_EQ(names(), NAMED) << "named again while the device was not opened";
  post("play");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 20s)) << program_->stderr_text();
  EXPECT_TRUE(names_come_to_be(std::string(NAMED) + NAMED)) << names();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
}

// Wine's own session managers refuse the name: the program carries on, and says so only in a
// debug record.
class WineAudioSessionTest : public ScreenReaderTest {};

TEST_F(WineAudioSessionTest, ARefusedNameIsADebugRecord) {
  start({"PELLOWIN_LOG=debug"});
  EXPECT_TRUE(eventually(
      [&] {
        return program_->stderr_text().contains(
            " DEBUG pellowin_radio_client] the audio session keeps the system's name for it: "
            "SetDisplayName: HRESULT 0x80004001\n");
      },
      20s))
      << program_->stderr_text();
}

}  // namespace
}  // namespace pellowin::test
