// The real program as the desktop's media controls meet it: MPRIS2 on a private session bus,
// reached with gdbus as a desktop's media keys, panel applet or playerctl would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "screen_reader_fixture.h"
#include "session_bus.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* BUS_NAME = "org.mpris.MediaPlayer2.pellowin_radio";
constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER = "org.mpris.MediaPlayer2.Player";
constexpr const char* ROOT = "org.mpris.MediaPlayer2";

// The gdbus command that asks whether `name` is owned: it prints "(true,)" when it is.
std::string name_has_owner(const std::string& name) {
  // Only the command is built here. The caller puts the bus's environment entry in front of it, as
  // bus_tool() does, so that gdbus asks the private bus.
  return "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
         "--method org.freedesktop.DBus.NameHasOwner " +
         name;
}

class MediaControlsTest : public ScreenReaderTest {
 protected:
  // One bus serves the program, the gdbus calls and the screen reader, so all of them see the same
  // names and objects.
  SessionBus bus_;

  void SetUp() override {
    ScreenReaderTest::SetUp();
    // The stream has a connection of its own, whose closing the stand-in sees.
    standin_.set_alpn({"http/1.1"});
    // The program starts only after the protocols are narrowed, so its connections are negotiated
    // under that setting. HTTP/2 could carry the stream and the queue fetches over one connection,
    // which would then stay open when the stream stops.
    start({bus_.environment_entry()});
    // A call to a name that nobody owns yet would fail, so the tests begin only once the program
    // has claimed it. The newline is part of what gdbus prints.
    ASSERT_TRUE(eventually([&] { return bus_tool(name_has_owner(BUS_NAME)) == "(true,)\n"; }, 10s))
        << program_->stderr_text();
  }

  std::string bus_tool(const std::string& command) const {
    return xvfb_.tool_output(bus_.environment_entry() + " " + command);
  }

  // What gdbus prints for the call of `method` on the program's object.
  std::string call(const std::string& method, const std::string& arguments = "") const {
    // The arguments go into the command line as they are, so a caller must quote whatever the
    // shell would interpret itself, as set_volume() does for its angle brackets.
    return bus_tool(std::string("gdbus call --session --dest ") + BUS_NAME + " --object-path " +
                    OBJECT_PATH + " --method " + method + " " + arguments);
  }

  // The result is gdbus's text for a tuple holding a variant, newline included: a stopped player
  // gives "(<'Stopped'>,)\n". Expected values have to be written in that form.
  std::string property(const std::string& interface, const std::string& name) const {
    return call("org.freedesktop.DBus.Properties.Get", interface + " " + name);
  }

  std::string status() const { return property(PLAYER, "PlaybackStatus"); }

  // Set takes a variant, hence the angle brackets. Write the value with a decimal point, as in
  // "0.5" or "-2.0": gdbus would read a bare 1 as an integer, while Volume is a double.
  void set_volume(const std::string& value) const {
    call("org.freedesktop.DBus.Properties.Set", std::string(PLAYER) + " Volume '<" + value + ">'");
  }

  // Watches the program's signals from now on; signals() says what came.
  void watch_signals() {
    // gdbus would hold its lines back in a buffer when not writing to a terminal, so stdbuf makes
    // it pass on each one. The output goes to standard error because that is the stream read back
    // here. A second call replaces the monitor, and signals() then starts afresh.
    monitor_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/bash"},
        std::vector<std::string>{
            "-c", std::string("exec stdbuf -oL gdbus monitor --session --dest ") + BUS_NAME +
                      " --object-path " + OBJECT_PATH + " >&2"},
        std::vector<std::string>{bus_.environment_entry()});
    // It prints its first line once it watches.
    ASSERT_TRUE(eventually([&] { return monitor_->stderr_text().contains("\n"); }, 10s));
  }

  std::string signals() const { return monitor_->stderr_text(); }

  // Searches everything recorded since watch_signals(), so a text that has already come matches at
  // once. To prove a new signal, wait for a value that has not been announced before.
  bool signal_comes(const std::string& changed) const {
    return eventually([&] { return signals().contains(changed); }, 5s);
  }

  std::string screen_reader_tree() const { return screen_reader(xvfb_, bus_, {"tree"}); }

  // The closing quote and the newline belong to the match, so the label must be the whole name and
  // end its line.
  bool button_comes_to_read(const std::string& label) const {
    return eventually(
        [&] { return screen_reader_tree().contains("push button \"" + label + "\"\n"); }, 5s);
  }

  // Play over the bus, until the music is heard; the stream's connection.
  int play_and_hear() {
    call(std::string(PLAYER) + ".Play");
    // The count covers the whole test, so on a later call this is already met by the earlier
    // request, and heard() is what shows that the music plays.
    EXPECT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
    EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
    const auto requests = requests_to(standin_, "/stream");
    // The failed expectations above do not end the function, so an empty list has to be handled
    // before back() is used. The last request is the one that belongs to this start.
    return requests.empty() ? -1 : requests.back().connection;
  }

  // Null until watch_signals() has run, so signals() and signal_comes() must not be called before
  // it. Declared after bus_, it is destroyed first, while the bus still exists.
  std::unique_ptr<ChildProcess> monitor_;
};

TEST_F(MediaControlsTest, ThePropertiesDescribeTheRadio) {
  struct Case {
    const char* interface;
    const char* name;
    const char* value;
  };
  // These are the values before anything has played. An empty array has no element to show its
  // type, so gdbus prints it with the annotation "@as".
  const Case cases[] = {
      {ROOT, "Identity", "(<'Pellowin Radio'>,)\n"},
      {ROOT, "DesktopEntry", "(<'net.pellowin.Radio'>,)\n"},
      {ROOT, "CanQuit", "(<true>,)\n"},
      {ROOT, "CanRaise", "(<true>,)\n"},
      {ROOT, "HasTrackList", "(<false>,)\n"},
      {ROOT, "SupportedUriSchemes", "(<@as []>,)\n"},
      {ROOT, "SupportedMimeTypes", "(<@as []>,)\n"},
      {PLAYER, "PlaybackStatus", "(<'Stopped'>,)\n"},
      {PLAYER, "Volume", "(<1.0>,)\n"},
      {PLAYER, "Rate", "(<1.0>,)\n"},
      {PLAYER, "CanPlay", "(<true>,)\n"},
      {PLAYER, "CanPause", "(<true>,)\n"},
      {PLAYER, "CanControl", "(<true>,)\n"},
      {PLAYER, "CanSeek", "(<false>,)\n"},
      {PLAYER, "CanGoNext", "(<false>,)\n"},
      {PLAYER, "CanGoPrevious", "(<false>,)\n"},
  };
  for (const Case& check : cases) {
    EXPECT_EQ(property(check.interface, check.name), check.value) << check.name;
  }
  // Run from the build tree, the program has no installed icon to name.
  EXPECT_EQ(property(PLAYER, "Metadata"),
            "(<{'mpris:trackid': <objectpath '/net/pellowin/Radio/Stream'>, "
            "'xesam:title': <'Pellowin Radio'>, 'xesam:album': <'HQ'>}>,)\n");
}

TEST_F(MediaControlsTest, PlayPlaysAndPlayPauseStops) {
  watch_signals();
  const int connection = play_and_hear();
  EXPECT_EQ(status(), "(<'Playing'>,)\n");
  EXPECT_TRUE(signal_comes("'PlaybackStatus': <'Playing'>")) << signals();
  EXPECT_TRUE(button_comes_to_read("Stop")) << screen_reader_tree();

  call(std::string(PLAYER) + ".PlayPause");
  EXPECT_EQ(heard(), std::nullopt);
  // Silence alone would not show that the program has let go of the stream, as it could still be
  // reading it unheard. The closed connection shows that it has.
  EXPECT_TRUE(eventually(
      [&] { return std::ranges::count(standin_.closed_connections(), connection) > 0; }, 5s));
  EXPECT_TRUE(button_comes_to_read("Play")) << screen_reader_tree();
  EXPECT_TRUE(signal_comes("'PlaybackStatus': <'Stopped'>")) << signals();
  EXPECT_EQ(status(), "(<'Stopped'>,)\n");

  call(std::string(PLAYER) + ".PlayPause");  // and again it plays
  // The first start is still counted, so two requests mean that this PlayPause fetched the stream
  // again.
  EXPECT_TRUE(wait_for_requests(standin_, "/stream", 2, 15s)) << program_->stderr_text();
  EXPECT_EQ(heard(), std::optional(HQ_TONE_HZ));
}

// A live stream cannot pause: Pause stops it, Stop too, and neither starts a stopped one.
TEST_F(MediaControlsTest, PauseAndStopStopAndLeaveAStoppedStreamStopped) {
  for (const char* method : {"Pause", "Stop"}) {
    const std::size_t before = requests_to(standin_, "/stream").size();
    play_and_hear();
    call(std::string(PLAYER) + "." + method);
    EXPECT_EQ(heard(), std::nullopt) << method;
    EXPECT_TRUE(button_comes_to_read("Play")) << method;

    // The watch begins only after the button reads Play again, to keep the first call's change out
    // of the record. The second call must then announce nothing.
    watch_signals();
    call(std::string(PLAYER) + "." + method);
    std::this_thread::sleep_for(1500ms);  // past the window's idle redraw
    EXPECT_EQ(requests_to(standin_, "/stream").size(), before + 1) << method;
    EXPECT_EQ(heard(), std::nullopt) << method;
    EXPECT_FALSE(signals().contains("PropertiesChanged")) << method << ": " << signals();
  }
}

TEST_F(MediaControlsTest, AStreamThatEndsByItselfIsAnnouncedAsStopped) {
  standin_.set_route("/stream", R"({"file": ")" + fixture_path(tone("tone.mp3")).string() +
                                    R"(", "loop": false})");
  // Watching from before Play keeps the Playing signal on record even if the short stream has
  // ended by the time the test looks.
  watch_signals();
  call(std::string(PLAYER) + ".Play");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  EXPECT_TRUE(signal_comes("'PlaybackStatus': <'Playing'>")) << signals();
  // This waits longer than signal_comes() would, since the file has to play to its end first.
  EXPECT_TRUE(eventually([&] { return signals().contains("'PlaybackStatus': <'Stopped'>"); }, 10s))
      << signals();
  EXPECT_EQ(status(), "(<'Stopped'>,)\n");
}

TEST_F(MediaControlsTest, TheVolumeFollowsTheSliderAndMovesIt) {
  watch_signals();
  // 0.25 has an exact binary form, so it is printed without rounding digits whether it is held as
  // a float or a double.
  ASSERT_TRUE(screen_reader(xvfb_, bus_, {"set-value", "Volume", "0.25"}).starts_with("ok"));
  EXPECT_TRUE(signal_comes("'Volume': <0.25>")) << signals();
  EXPECT_EQ(property(PLAYER, "Volume"), "(<0.25>,)\n");

  // Set from the bus, clamped to the slider's range.
  struct Case {
    const char* asked;
    const char* slider;
    const char* announced;
  };
  // Each step changes the volume, from 0.25 to 0.5, 1.0 and then 0.0, so each awaits a signal text
  // of its own. 1.5 must end at the slider's upper end and -2.0 at its lower one, and the
  // announcement carries the clamped value.
  for (const Case& set : {Case{"0.5", "value=0.500", "'Volume': <0.5>"},
                          Case{"1.5", "value=1.000", "'Volume': <1.0>"},
                          Case{"-2.0", "value=0.000", "'Volume': <0.0>"}}) {
    set_volume(set.asked);
    EXPECT_TRUE(eventually(
        [&] {
          return screen_reader_tree().contains(std::string("slider \"Volume\" ") + set.slider);
        },
        5s))
        << set.asked << "\n"
        << screen_reader_tree();
    EXPECT_TRUE(signal_comes(set.announced)) << set.asked << "\n" << signals();
  }
}

TEST_F(MediaControlsTest, ChoosingAQualityAnnouncesIt) {
  standin_.set_route("/straem", R"({"file": ")" + fixture_path(tone("tone.aac")).string() + "\"}");
  watch_signals();
  ASSERT_TRUE(screen_reader(xvfb_, bus_, {"press", "LQ"}).starts_with("ok"));
  // No Play is called here: pressing LQ has to start the stream as well as change the album text.
  EXPECT_TRUE(signal_comes("'xesam:album': <'LQ'>")) << signals();
  EXPECT_TRUE(signal_comes("'PlaybackStatus': <'Playing'>")) << signals();
}

TEST_F(MediaControlsTest, QuitClosesTheWindow) {
  // The exit status is checked in the test itself, because TearDown() skips that check once
  // window_ is empty.
  call(std::string(ROOT) + ".Quit");
  EXPECT_EQ(program_->wait_for_exit(20s), 0) << program_->stderr_text();
  window_.clear();  // nothing left to close
}

// With the name taken (by another copy, say), the program takes one of its own, as MPRIS asks.
TEST_F(ProgramTest, WithTheNameTakenTheProgramTakesAnInstanceName) {
  // Declared first and so destroyed last, after the name's holder and the program that use it.
  const SessionBus bus;
  // The bus releases a name when its owner disconnects, so the script stays in a main loop after
  // taking it. The flush matters because Python buffers output that does not go to a terminal.
  const std::string take_name =
      "from gi.repository import Gio, GLib\n"
      "bus = Gio.bus_get_sync(Gio.BusType.SESSION)\n"
      "bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',\n"
      "              'RequestName', GLib.Variant('(su)', ('" +
      std::string(BUS_NAME) +
      "', 4)), None, 0, -1, None)\n"
      "print('taken', flush=True)\n"
      "GLib.MainLoop().run()\n";
  // bash hands the first argument after the script over as $0, so the Python text arrives whole,
  // without any quoting of its own.
  const ChildProcess holder({"/bin/bash"}, {"-c", "exec /usr/bin/python3 -c \"$0\" >&2", take_name},
                            {bus.environment_entry()});
  ASSERT_TRUE(eventually([&] { return holder.stderr_text().contains("taken"); }, 10s))
      << holder.stderr_text();
  auto program = start_program({bus.environment_entry()});
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  // A program with process id 4321 must own "org.mpris.MediaPlayer2.pellowin_radio.instance4321".
  const std::string instance = std::string(BUS_NAME) + ".instance" + std::to_string(program->pid());
  EXPECT_TRUE(eventually(
      [&] {
        return xvfb_.tool_output(bus.environment_entry() + " " + name_has_owner(instance)) ==
               "(true,)\n";
      },
      10s))
      << program->stderr_text();
  // The program is held in a local variable and window_ stays empty, so TearDown() would not close
  // it.
  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
}

// Without a session bus the desktop sees no media controls, and the program says nothing of it.
TEST_F(ProgramTest, WithoutASessionBusTheProgramPlaysAndSaysNothingOfMediaControls) {
  standin_.set_route("/stream", R"({"file": ")" + fixture_path(tone("tone.mp3")).string() + "\"}");
  // The variable is removed so that a bus of the surrounding desktop is not inherited, and the log
  // is opened up to trace so that even a minor record about media controls would show.
  auto program = start_program({"PELLOWIN_LOG=trace"}, {"DBUS_SESSION_BUS_ADDRESS"});
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_until_drawn(window)) << program->stderr_text();
  xvfb_.tool_output("xdotool windowfocus --sync " + window + " key --delay 100 Up space");
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program->stderr_text();
  EXPECT_EQ(heard_tone({HQ_TONE_HZ}), std::optional(HQ_TONE_HZ));
  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
  // Checked after the exit, so that records written while closing are covered too.
  EXPECT_FALSE(program->stderr_text().contains("media")) << program->stderr_text();
}

}  // namespace
}  // namespace pellowin::test
