// The application controller against the stand-in service, with the player on an output that
// the test pulls itself: every intent, the presses that do nothing, Push and Shift answered off
// the caller's thread, and an end that waits for nothing the network holds up.
#include "app/radio_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "playback/pulled_output.h"
#include "support/audio_capture.h"
#include "support/fixtures.h"
#include "support/log_once.h"
#include "support/standin.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::StandIn;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr AudioFormat PULLED_FORMAT{2, 48000};
constexpr double HQ_TONE_HZ = 440.0;  // tone.mp3 on "/stream"
constexpr double LQ_TONE_HZ = 660.0;  // tone.aac on "/straem"
const std::string PUSH_FAILED =
    "HTTP status server error (500 Internal Server Error) for url "
    "(https://radio.pellowin.net/push)";

// The messages of the log's records in `text`.
std::vector<std::string> logged_messages(const std::string& text) {
  std::vector<std::string> messages;
  const std::string marker = "pellowin_radio_client] ";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    at += marker.size();
    messages.push_back(text.substr(at, text.find('\n', at) - at));
  }
  return messages;
}

class RadioControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    test::init_log_once();
    standin.reset();
    serve("/stream", "tone.mp3");
    serve("/straem", "tone.aac");
    // The poller refreshes once at the start, then not again within a test.
    controller.emplace(ServiceClient::create().value(), attach_player(pulled.output()), QueueList(),
                       Delay{3600, 0});
    ASSERT_TRUE(settles([&](const RadioSnapshot&) { return requests_to("/queue").size() == 1; }));
  }

  void serve(const std::string& path, const char* fixture, const std::string& more = "") {
    standin.set_route(path, R"({"file": ")" + test::fixture_path(test::tone(fixture)).string() +
                                "\"" + more + "}");
  }

  std::vector<test::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<test::RecordedRequest> found;
    for (auto& request : standin.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // Pulls the output as its audio thread would, 10 ms at a time, for `seconds`.
  std::vector<float> pull(double seconds) {
    std::vector<float> left;
    std::vector<float> block(PULLED_FORMAT.channels * PULLED_FORMAT.sample_rate / 100);
    for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
      pulled.pull(block);
      for (std::size_t frame = 0; frame < block.size(); frame += PULLED_FORMAT.channels) {
        left.push_back(block[frame]);
      }
    }
    return left;
  }

  // Takes snapshots, pulling the output between them, until `done` holds of one (true) or 15 s
  // have passed (false).
  template <typename Condition>
  bool settles(Condition done) {
    const auto deadline = Clock::now() + 15s;
    while (!done(controller->take_snapshot())) {
      if (Clock::now() >= deadline) return false;
      pull(0.01);
    }
    return true;
  }

  bool settles_in(PlaybackState state) {
    return settles([state](const RadioSnapshot& shown) { return shown.playback == state; });
  }

  bool answered() {
    return settles(
        [](const RadioSnapshot& shown) { return !shown.push_in_flight && !shown.shift_in_flight; });
  }

  // The tone the output plays, by its dominant frequency over half a second.
  double playing_tone() {
    pull(0.2);  // what the decoder had ready before
    return test::dominant_frequency(pull(0.5), PULLED_FORMAT.sample_rate);
  }

  StandIn& standin = StandIn::shared();
  PulledOutput pulled{PULLED_FORMAT};
  std::optional<RadioController> controller;
};

TEST_F(RadioControllerTest, PlayStartsTheStreamAndStopStopsItEachOnlyOnce) {
  EXPECT_EQ(controller->take_snapshot().playback, PlaybackState::Stopped);
  controller->stop();  // stopped already: nothing to do
  controller->play();
  EXPECT_EQ(controller->take_snapshot().playback, PlaybackState::Starting) << "at once";
  controller->play();  // starting: nothing more
  ASSERT_TRUE(settles_in(PlaybackState::Playing));
  controller->play();  // playing: nothing more
  EXPECT_NEAR(playing_tone(), HQ_TONE_HZ, 5.0);
  EXPECT_EQ(requests_to("/stream").size(), 1u);

  controller->stop();
  ASSERT_TRUE(settles_in(PlaybackState::Stopped));
  EXPECT_LT(test::rms(pull(0.1)), 1e-6) << "silence after the stop";
  controller->stop();
  EXPECT_EQ(controller->take_snapshot().playback, PlaybackState::Stopped);
  EXPECT_EQ(requests_to("/stream").size(), 1u);
  EXPECT_EQ(controller->take_snapshot().quality, StreamQuality::HQ);
}

// A start cut short by Stop or by another quality is no failure: nothing is logged, also once the
// service would have answered.
TEST_F(RadioControllerTest, AStartCutShortLeavesNoRecord) {
  struct Case {
    const char* what;
    void (*cut)(RadioController&);
    PlaybackState after;
  };
  for (const Case& c :
       {Case{"Stop", [](RadioController& radio) { radio.stop(); }, PlaybackState::Stopped},
        Case{"LQ", [](RadioController& radio) { radio.choose_quality(StreamQuality::LQ); },
             PlaybackState::Playing}}) {
    SCOPED_TRACE(c.what);
    controller.reset();
    SetUp();
    serve("/stream", "tone.mp3", R"(, "delayMs": 3000)");
    testing::internal::CaptureStderr();
    controller->play();
    ASSERT_TRUE(settles([&](const RadioSnapshot&) { return !requests_to("/stream").empty(); }));
    c.cut(*controller);
    const bool settled = settles_in(c.after);
    std::this_thread::sleep_for(3500ms);  // past the moment the stream would have answered
    pull(0.1);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled);
    EXPECT_EQ(controller->take_snapshot().playback, c.after);
    EXPECT_EQ(logged, "");
  }
}

// Another quality plays its own stream whatever the state; the current one changes nothing.
TEST_F(RadioControllerTest, ChoosingAnotherQualityPlaysItsStream) {
  struct Case {
    const char* what;
    PlaybackState before;
  };
  for (const Case& c :
       {Case{"stopped", PlaybackState::Stopped}, Case{"starting", PlaybackState::Starting},
        Case{"playing", PlaybackState::Playing}}) {
    SCOPED_TRACE(c.what);
    controller.reset();
    SetUp();
    // A slow HQ stream, so that it is still starting when LQ is chosen.
    if (c.before == PlaybackState::Starting) serve("/stream", "tone.mp3", R"(, "delayMs": 2000)");
    if (c.before != PlaybackState::Stopped) {
      controller->play();
      ASSERT_TRUE(settles_in(c.before));
    }
    controller->choose_quality(StreamQuality::LQ);
    EXPECT_EQ(controller->take_snapshot().quality, StreamQuality::LQ);
    ASSERT_TRUE(settles_in(PlaybackState::Playing));
    EXPECT_NEAR(playing_tone(), LQ_TONE_HZ, 5.0) << "the LQ stream alone";
    EXPECT_EQ(pulled.mixed_count(), 1u);
    EXPECT_EQ(requests_to("/straem").size(), 1u);

    controller->choose_quality(StreamQuality::LQ);
    EXPECT_EQ(controller->take_snapshot().playback, PlaybackState::Playing);
    pull(0.3);
    EXPECT_EQ(requests_to("/straem").size(), 1u) << "the current quality does not restart";
  }
}

TEST_F(RadioControllerTest, VolumeIsClampedToItsRange) {
  for (const auto& [asked, kept] : {std::pair{0.25f, 0.25f}, {2.0f, 1.0f}, {-3.0f, 0.0f}}) {
    controller->set_volume(asked);
    EXPECT_FLOAT_EQ(controller->take_snapshot().volume, kept) << "asked " << asked;
  }
}

// What the field holds once a push has its answer, and what was sent.
TEST_F(RadioControllerTest, PushAnswersDecideWhatTheFieldKeeps) {
  struct Case {
    const char* what;
    std::string route;                           // of "/push"; "" for the service's own
    std::vector<std::string> presses;            // the field's text at each Push
    std::optional<std::string> typed_meanwhile;  // after the presses
    std::vector<std::string> sent;               // the bodies of "/push", in order
    std::string field;                           // after the answers
    std::vector<std::string> logged;
  };
  const std::string slow = R"({"builtin": true, "delayMs": 700})";
  const Case cases[] = {
      {"taken", "", {"one"}, {}, {"one"}, "", {}},
      {"failed", R"({"status": 500})", {"one"}, {}, {"one"}, "one", {PUSH_FAILED}},
      {"typed meanwhile", slow, {"one"}, "one more", {"one"}, "one more", {}},
      {"pressed twice", slow, {"one", "one"}, {}, {"one"}, "", {}},
      {"another text pressed", slow, {"one", "two"}, {}, {"one", "two"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller.reset();
    SetUp();
    if (!c.route.empty()) standin.set_route("/push", c.route);
    testing::internal::CaptureStderr();
    const auto pressed_at = Clock::now();
    for (const std::string& text : c.presses) {
      controller->request_text() = text;
      controller->push();
      EXPECT_LT(Clock::now() - pressed_at, 100ms) << "Push waits for no answer";
      EXPECT_TRUE(controller->take_snapshot().push_in_flight);
    }
    if (c.typed_meanwhile) controller->request_text() = *c.typed_meanwhile;
    const bool done = answered();
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);

    std::vector<std::string> sent;
    for (const auto& request : requests_to("/push")) sent.push_back(request.body);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(controller->request_text(), c.field);
    EXPECT_EQ(logged_messages(logged), c.logged);
    // One refresh half a second after each answer, on top of the poller's first.
    EXPECT_TRUE(settles(
        [&](const RadioSnapshot&) { return requests_to("/queue").size() == 1 + c.sent.size(); }));
  }
}

TEST_F(RadioControllerTest, PushesAndShiftsAreSentInTheOrderPressed) {
  standin.set_queue({"first", "second"});
  standin.set_route("/push", R"({"builtin": true, "delayMs": 300})");
  controller->request_text() = "third";
  controller->push();
  controller->shift();
  controller->shift();
  EXPECT_TRUE(controller->take_snapshot().shift_in_flight);
  ASSERT_TRUE(answered());
  std::vector<std::string> paths;
  for (const auto& request : standin.requests()) {
    if (request.path != "/queue") paths.push_back(request.path);
  }
  EXPECT_THAT(paths, ElementsAre("/push", "/shift", "/shift"));
  EXPECT_EQ(standin.queue(), std::vector<std::string>{"third"});
  EXPECT_TRUE(settles([&](const RadioSnapshot&) {
    std::vector<std::string> shown;
    controller->queue().for_each([&](std::string_view entry) { shown.emplace_back(entry); });
    return shown == std::vector<std::string>{"third"};
  }));
}

// The poller's refresh, a push and the stream's start all wait on a service that never answers:
// the controller's end cancels them all at once, and none of them is logged as a failure.
TEST_F(RadioControllerTest, EndsAtOnceWhileEveryRequestHangs) {
  controller.reset();
  standin.reset();
  for (const char* path : {"/queue", "/push", "/stream"}) {
    standin.set_route(path, R"({"neverAnswer": true})");
  }
  testing::internal::CaptureStderr();
  controller.emplace(ServiceClient::create().value(), attach_player(pulled.output()), QueueList());
  controller->push();
  controller->play();
  ASSERT_TRUE(settles([&](const RadioSnapshot&) {
    return !requests_to("/queue").empty() && !requests_to("/push").empty() &&
           !requests_to("/stream").empty();
  }));
  const auto ending = Clock::now();
  controller.reset();
  const auto took = Clock::now() - ending;
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, 500ms);
  EXPECT_EQ(logged, "");
}

}  // namespace
}  // namespace pellowin
