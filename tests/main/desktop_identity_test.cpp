// How the desktop and the sound server know the real program: its window's class, the end of
// its launcher's startup notification, and the properties of its stream on a private PulseAudio.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "support/eventually.h"
#include "support/temp_directory.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

class DesktopIdentityTest : public ProgramTest {
 protected:
  // Runs the program with `environment` added (less `unset`) until its window has been drawn,
  // calls `while_open` with the window, then closes it.
  void run_until_drawn(const std::vector<std::string>& environment,
                       const std::function<void(const std::string& window)>& while_open = {},
                       const std::vector<std::string>& unset = {}) {
    auto program = start_program(environment, unset);
    const std::string window = wait_for_window(*program);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_until_drawn(window)) << program->stderr_text();
    if (while_open) while_open(window);
    xvfb_.send_close_request(window);
    EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
  }
};

TEST_F(DesktopIdentityTest, TheWindowsClassIsTheApplicationId) {
  run_until_drawn({}, [&](const std::string& window) {
    EXPECT_EQ(xvfb_.tool_output("xprop -id " + window + " WM_CLASS"),
              "WM_CLASS(STRING) = \"net.pellowin.Radio\", \"net.pellowin.Radio\"\n");
  });
}

// The launcher's busy cursor ends with the message that removes its startup sequence, sent once
// the window shows, with the id quoted where it needs to be.
TEST_F(DesktopIdentityTest, TheStartupNotificationEndsOnceTheWindowShows) {
  const struct {
    std::string id;
    std::string message;
  } cases[] = {
      {"launcher-4242-host-pellowin-radio-0_TIME123",
       "remove: ID=launcher-4242-host-pellowin-radio-0_TIME123"},
      {"odd \"id\" \\ 7", R"(remove: ID="odd \"id\" \\ 7")"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.id);
    ChildProcess watch(
        {"/usr/bin/python3", (source_dir() / "tests/main/startup_watch.py").string()}, {},
        xvfb_.child_environment());
    ASSERT_TRUE(eventually([&] { return watch.stderr_text().starts_with("watching\n"); }, 10s))
        << watch.stderr_text();
    run_until_drawn({"DESKTOP_STARTUP_ID=" + one.id});
    EXPECT_EQ(watch.stderr_text(), "watching\n" + one.message + "\n");
  }
}

// Without DESKTOP_STARTUP_ID the program sends no startup message at all.
TEST_F(DesktopIdentityTest, AProgramNotLaunchedSendsNoStartupMessage) {
  ChildProcess watch({"/usr/bin/python3", (source_dir() / "tests/main/startup_watch.py").string()},
                     {}, xvfb_.child_environment());
  ASSERT_TRUE(eventually([&] { return watch.stderr_text().starts_with("watching\n"); }, 10s))
      << watch.stderr_text();
  run_until_drawn({}, [](const std::string&) {}, {"DESKTOP_STARTUP_ID"});
  EXPECT_EQ(watch.stderr_text(), "watching\n");
}

// A PulseAudio server of the test's own, with a null sink, reached through its own runtime folder.
class PulseServer {
 public:
  PulseServer() : folder_("pellowin-pulse") {
    const std::filesystem::path config = folder_.path() / "pulse.pa";
    std::ofstream(config) << "load-module module-null-sink sink_name=speakers\n"
                             "load-module module-native-protocol-unix auth-anonymous=1\n";
    std::filesystem::create_directory(folder_.path() / "run");
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F",
                                 config.string()},
        std::vector<std::string>{}, client_environment());
    const std::filesystem::path socket = folder_.path() / "run/pulse/native";
    std::error_code missing;
    if (!eventually([&] { return std::filesystem::exists(socket, missing); }, 15s)) {
      throw std::runtime_error("pulseaudio did not start: " + daemon_->stderr_text());
    }
  }

  // What a client of this server (the program, pactl) needs in its environment.
  std::vector<std::string> client_environment() const {
    return {"XDG_RUNTIME_DIR=" + (folder_.path() / "run").string(),
            "HOME=" + folder_.path().string()};
  }

  // `pactl list sink-inputs`: each stream playing, with its properties.
  std::string sink_inputs(const Xvfb& xvfb) const {
    std::string line;
    for (const std::string& entry : client_environment()) line += entry + " ";
    return xvfb.tool_output(line + "pactl list sink-inputs");
  }

 private:
  TempDirectory folder_;
  std::unique_ptr<ChildProcess> daemon_;
};

TEST_F(DesktopIdentityTest, TheSoundServerListsTheStreamUnderTheProgramsName) {
  const PulseServer pulse;
  // The user's own entries win over the program's.
  const struct {
    std::string pulse_prop;
    std::string role;
  } cases[] = {{"", "music"}, {"media.role=video", "video"}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.pulse_prop);
    std::vector<std::string> environment = pulse.client_environment();
    environment.push_back("SDL_AUDIODRIVER=pulseaudio");
    environment.push_back("PULSE_PROP=" + one.pulse_prop);
    run_until_drawn(environment, [&](const std::string&) {
      std::string listed;
      eventually([&] { return (listed = pulse.sink_inputs(xvfb_)).contains("media.role"); }, 10s);
      for (const std::string& property : std::vector<std::string>{
               "application.name = \"Pellowin Radio\"", "media.name = \"Pellowin Radio\"",
               "application.id = \"net.pellowin.Radio\"",
               "application.icon_name = \"net.pellowin.Radio\"",
               "media.role = \"" + one.role + "\""}) {
        EXPECT_TRUE(listed.contains("\t\t" + property + "\n")) << property << " in\n" << listed;
      }
    });
  }
}

}  // namespace
}  // namespace pellowin::test
