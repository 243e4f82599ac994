// How the desktop and the sound server know the real program: its window's class, the end of
// its launcher's startup notification, and the properties of its stream on a private PulseAudio
// and a private PipeWire.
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

enum class SoundServerKind { PulseAudio, PipeWire };

// A sound server of the test's own with one null sink, "speakers", that clients reach through its
// own runtime folder: PulseAudio 16, or PipeWire with WirePlumber and its PulseAudio server on a
// session bus of its own.
class SoundServer {
 public:
  // `tools` runs pactl (with no need of its display).
  SoundServer(SoundServerKind kind, const Xvfb& tools) : tools_(tools), folder_("pellowin-sound") {
    std::filesystem::create_directory(run_folder());
    std::filesystem::permissions(run_folder(), std::filesystem::perms::owner_all);
    if (kind == SoundServerKind::PulseAudio) {
      start_pulseaudio();
    } else {
      start_pipewire();
    }
    std::string sinks;
    if (!eventually([&] { return (sinks = pactl("list short sinks")).contains("speakers"); },
                    20s)) {
      throw std::runtime_error("no sound server: " + sinks + daemons_.back()->stderr_text());
    }
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer() {
    while (!daemons_.empty()) daemons_.pop_back();  // the bus last
  }

  // What a client of this server (the program, pactl) needs in its environment.
  std::vector<std::string> client_environment() const {
    return {"XDG_RUNTIME_DIR=" + run_folder().string(), "HOME=" + folder_.path().string(),
            "XDG_CONFIG_HOME=" + (folder_.path() / "config").string()};
  }

  // The output of `pactl` with `arguments`, e.g. "list sink-inputs": each stream playing, with its
  // properties.
  std::string pactl(const std::string& arguments) const {
    std::string line = "env";
    for (const std::string& entry : client_environment()) line += " " + entry;
    return tools_.tool_output(line + " pactl " + arguments);
  }

 private:
  std::filesystem::path run_folder() const { return folder_.path() / "run"; }

  void start(std::vector<std::string> command, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment = client_environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    daemons_.push_back(
        std::make_unique<ChildProcess>(command, std::vector<std::string>{}, environment));
  }

  void start_pulseaudio() {
    const std::filesystem::path config = folder_.path() / "pulse.pa";
    std::ofstream(config) << "load-module module-null-sink sink_name=speakers\n"
                             "load-module module-native-protocol-unix auth-anonymous=1\n";
    start({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", config.string()});
  }

  void start_pipewire() {
    const std::filesystem::path conf_d = folder_.path() / "config/pipewire/pipewire.conf.d";
    std::filesystem::create_directories(conf_d);
    std::ofstream(conf_d / "speakers.conf")
        << "context.objects = [ { factory = adapter args = {\n"
           "  factory.name = support.null-audio-sink node.name = \"speakers\"\n"
           "  media.class = \"Audio/Sink\" audio.position = [ FL FR ] } } ]\n";
    const std::filesystem::path bus = folder_.path() / "bus";
    start({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()});
    std::error_code missing;
    if (!eventually([&] { return std::filesystem::exists(bus, missing); }, 10s)) {
      throw std::runtime_error("dbus-daemon did not start: " + daemons_.back()->stderr_text());
    }
    const std::vector<std::string> on_bus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string()};
    for (const char* daemon : {"pipewire", "wireplumber", "pipewire-pulse"})
      start({daemon}, on_bus);
  }

  const Xvfb& tools_;
  test::TempDirectory folder_;
  std::vector<std::unique_ptr<ChildProcess>> daemons_;
};

// Both servers list the stream with the program's name, id, icon and role; entries of the user's
// own PULSE_PROP win over the program's.
TEST_F(DesktopIdentityTest, TheSoundServerListsTheStreamUnderTheProgramsName) {
  for (const SoundServerKind kind : {SoundServerKind::PulseAudio, SoundServerKind::PipeWire}) {
    SCOPED_TRACE(kind == SoundServerKind::PulseAudio ? "PulseAudio" : "PipeWire");
    const SoundServer server(kind, xvfb_);
    const struct {
      std::string pulse_prop;
      std::string role;
    } cases[] = {{"", "music"}, {"media.role=video", "video"}};
    for (const auto& one : cases) {
      SCOPED_TRACE(one.pulse_prop);
      std::vector<std::string> environment = server.client_environment();
      environment.push_back("SDL_AUDIODRIVER=pulseaudio");
      environment.push_back("PULSE_PROP=" + one.pulse_prop);
      run_until_drawn(environment, [&](const std::string&) {
        std::string listed;
        eventually(
            [&] { return (listed = server.pactl("list sink-inputs")).contains("media.role"); },
            10s);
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
}

}  // namespace
}  // namespace pellowin::test
