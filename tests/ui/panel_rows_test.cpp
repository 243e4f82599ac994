// The playback and request rows driven through real ImGui frames, against the stand-in service
// and a real (captured) audio output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/queue_list.h"
#include "app/radio_controller.h"
#include "base/log.h"
#include "headless_imgui.h"
#include "heard_tone.h"
#include "platform/display.h"
#include "playback/audio_output.h"
#include "playback/audio_player.h"
#include "support/audio_capture.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/standin.h"
#include "ui/panel.h"
#include "ui/playback_row.h"
#include "ui/request_row.h"
#include "ui/shown_text.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::AudioCapture;
using test::HeadlessImGui;
using test::StandIn;
using ::testing::ElementsAre;

class LogFirst : public testing::Environment {
 public:
  void SetUp() override { log_init(); }
};
// The initialiser does the registering. GoogleTest owns the object from then on, so nothing here
// may delete it.
const testing::Environment* const log_environment = testing::AddGlobalTestEnvironment(new LogFirst);

// The two streams carry different pitches, so the captured sound tells which one is playing.
constexpr double HQ_TONE_HZ = 440.0;  // tone.mp3 on "/stream"
constexpr double LQ_TONE_HZ = 660.0;  // tone.aac on "/straem"

// The output is opened once, on the first call, and later tests reuse it. The process is routed to
// the capture before that, so that the default output opened is the captured one. If opening
// throws, the static stays uninitialised and the next call tries again.
const AudioOutput& captured_output() {
  static const AudioOutput output = [] {
    AudioCapture::shared().route_this_process();
    auto opened = open_default_output();
    if (!opened) throw std::runtime_error(opened.error().text());
    return *opened;
  }();
  return output;
}

// ASSERT macros cannot be used in a function that returns a value, so a failure is thrown and
// surfaces while the fixture is being constructed.
ServiceClient make_client() {
  auto client = ServiceClient::create();
  if (!client) throw std::runtime_error(client.error().text());
  return std::move(*client);
}

// The log's records (lines with the client's target), each from its level on: the time stamp
// before it changes from run to run.
std::vector<std::string> log_records(const std::string& log_text) {
  std::vector<std::string> records;
  std::istringstream lines(log_text);
  for (std::string line; std::getline(lines, line);) {
    // Cutting after the first blank turns "<stamp> ERROR pellowin_radio_client] text" into "ERROR
    // pellowin_radio_client] text". Without a blank, npos + 1 wraps to 0 and the whole line is
    // kept.
    if (line.contains("pellowin_radio_client]")) records.push_back(line.substr(line.find(' ') + 1));
  }
  return records;
}

const std::string ERROR_RECORD = "ERROR pellowin_radio_client] ";

class PanelRows : public testing::Test {
 protected:
  void SetUp() override {
    standin_.reset();
    route_file("/stream", "tone.mp3");
    route_file("/straem", "tone.aac");
    // The poller refreshes at once, then not again within a test.
    controller_.emplace(make_client(), attach_player(captured_output()), QueueList(),
                        Delay{3600, 0});
    ASSERT_TRUE(test::eventually([&] { return requests_to("/queue").size() == 1; }, 10s));
    polls_ = 1;
    imgui_.frames(3, draw_);  // a new window ignores clicks in its first frames
  }

  void TearDown() override {
    controller_->stop();
    wait_until([&] { return shown().playback == PlaybackState::Stopped; }, 10s);
  }

  void route_file(const char* path, const char* fixture) {
    // The file's path goes into the JSON as it is, so it must not contain quotes or backslashes.
    standin_.set_route(
        path, R"({"file": ")" + test::fixture_path(test::tone(fixture)).string() + R"("})");
  }

  std::vector<std::string> queue_entries() const {
    std::vector<std::string> entries;
    controller_->queue().for_each([&](std::string_view entry) { entries.emplace_back(entry); });
    return entries;
  }

  // Copies the requests with exactly this path, in the order recorded. The result is a snapshot: a
  // request that arrives later needs a new call, which is why the waiting conditions call this
  // afresh each time.
  std::vector<test::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<test::RecordedRequest> found;
    for (auto& request : standin_.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // Draws frames until `done` holds or `limit` has passed; says whether it holds.
  template <typename Condition>
  bool wait_until(Condition done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline: one that already holds returns true without a
    // frame being drawn, and one that comes true during the last sleep still counts.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      imgui_.frame(draw_);
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Waits for the one refresh that a push or shift at `clicked` started: half a second later,
  // neither sooner nor much later.
  void expect_refresh_half_a_second_after(std::chrono::steady_clock::time_point clicked) {
    ASSERT_TRUE(wait_until([&] { return requests_to("/queue").size() > polls_; }, 10s));
    const auto after = std::chrono::steady_clock::now() - clicked;
    EXPECT_GE(after, 450ms);
    EXPECT_LT(after, 1200ms);
  }

  // Draws a frame first, so the text shows the state after the latest input. The button is at the
  // start of the topmost line, and callers compare only that start.
  std::string button_row_text() {
    imgui_.frame(draw_);
    const auto lines = imgui_.drawn_lines();
    return lines.empty() ? std::string() : lines.front().text;
  }

  RadioSnapshot shown() { return controller_->take_snapshot(); }

  // Streams start off the window thread; frames go on meanwhile.
  bool start_done() {
    return wait_until([&] { return shown().playback != PlaybackState::Starting; }, 15s);
  }

  // Pushes and shifts are sent off the window thread; frames go on until each has its answer.
  bool answered() {
    return wait_until(
        [&] {
          const RadioSnapshot now = shown();
          return !now.push_in_flight && !now.shift_in_flight;
        },
        15s);
  }

  // Types `typed` into the field, expects the frame to ask for each of `glyphs`, pushes it and
  // expects it sent as typed.
  void type_and_push(const std::string& typed, std::initializer_list<char32_t> glyphs) {
    imgui_.click("##request", draw_);
    imgui_.type(typed.c_str(), draw_);
    const auto shown = shown_.codepoints();
    for (const char32_t c : glyphs) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), c), shown.end()) << static_cast<int>(c);
    }
    imgui_.click("Push", draw_);
    ASSERT_TRUE(answered());
    const auto pushes = requests_to("/push");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].body, typed);
  }

  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  bool shows_play() { return button_row_text().rfind("Play", 0) == 0; }
  bool shows_stop() { return button_row_text().rfind("Stop", 0) == 0; }

  static std::optional<double> heard_tone() { return test::heard_tone({HQ_TONE_HZ, LQ_TONE_HZ}); }

  void pick_quality(const char* text) {
    imgui_.click("##quality", draw_);
    imgui_.frames(2, draw_);  // a new popup is hidden in its first frame
    // ImGui names a combo's popup window after its depth among the open popups, here 0. The
    // choices belong to that window and not to the panel, so the click has to be told where to
    // look.
    ImGuiWindow* list = HeadlessImGui::window_named("##Combo_00");
    ASSERT_NE(list, nullptr);
    imgui_.click(text, draw_, list);
  }

  StandIn& standin_ = StandIn::shared();
  std::optional<RadioController> controller_;
  ShownCodepoints shown_;  // what the last frame drawn showed
  std::size_t polls_ = 0;  // the poller's refreshes: it polls once at the start
  HeadlessImGui imgui_;
  HeadlessImGui::Draw draw_ = [this] {
    AccessibleFrame items({}, 0, 0);
    shown_.clear();
    draw_panel(*controller_, items, shown_);
  };
};

TEST_F(PanelRows, PlayStartsTheCurrentQualityAndStopOnlyStops) {
  EXPECT_TRUE(shows_play());
  imgui_.click("###play", draw_);
  EXPECT_TRUE(shows_stop()) << "already while the stream connects";

  ASSERT_TRUE(start_done());
  ASSERT_EQ(requests_to("/stream").size(), 1u);
  EXPECT_EQ(shown().playback, PlaybackState::Playing);
  EXPECT_TRUE(shows_stop());
  EXPECT_EQ(heard_tone(), std::optional(HQ_TONE_HZ));

  imgui_.click("###play", draw_);
  EXPECT_TRUE(wait_until([&] { return shows_play(); }, 10s));
  EXPECT_EQ(heard_tone(), std::nullopt);
  EXPECT_EQ(requests_to("/stream").size(), 1u) << "Stop must not open the stream again";
  EXPECT_EQ(shown().quality, StreamQuality::HQ);
}

TEST_F(PanelRows, FailedPlayLeavesOneErrorRecordAndPlay) {
  standin_.set_route("/stream", R"({"status": 503})");
  testing::internal::CaptureStderr();
  imgui_.click("###play", draw_);
  const bool done = start_done();
  const std::string log_text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);

  EXPECT_THAT(
      log_records(log_text),
      ElementsAre(ERROR_RECORD + "HTTP status server error (503 Service Unavailable) for url "
                                 "(https://radio.pellowin.net/stream)"));
  EXPECT_EQ(shown().playback, PlaybackState::Stopped);
  EXPECT_TRUE(shows_play());
}

// The request row fits the window's 320 points, with ImGui's own font and with the font the
// window loads at its 13 pixels: the selector, the field and both buttons side by side, left to
// right, none beyond the window's right edge.
TEST_F(PanelRows, RequestRowFitsTheWindowsWidth) {
  const float window_width = ImGui::GetIO().DisplaySize.x;
  ASSERT_EQ(window_width, 320.0f);
  for (const bool window_font : {false, true}) {
    SCOPED_TRACE(window_font ? "the window's font" : "ImGui's own font");
    if (window_font) {
      ASSERT_TRUE(imgui_.use_font_file(ui_font().file, 13.0f)) << ui_font().file;
    }
    std::optional<ImRect> before;
    for (const char* item : {"##quality", "##request", "Push", "Shift"}) {
      SCOPED_TRACE(item);
      const ImRect rect = imgui_.item_rect(item, draw_);
      EXPECT_GT(rect.GetWidth(), 0.0f);
      EXPECT_LE(rect.Max.x, window_width);
      if (std::string_view(item) == "##request") {
        EXPECT_FLOAT_EQ(rect.GetWidth(), 150.0f) << "the row has room for the field's own width";
      }
      if (before) {
        EXPECT_GT(rect.Min.x, before->Max.x);
        EXPECT_NEAR(rect.Min.y, before->Min.y, 1.0f) << "on one row";
      }
      before = rect;
    }
  }
}

TEST_F(PanelRows, SliderSetsTheVolumeInEveryFrameOfADrag) {
  const ImRect slider = imgui_.item_rect("##volume", draw_);
  const float y = slider.GetCenter().y;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(slider.Min.x + 1.0f, y);
  imgui_.frame(draw_);
  io.MouseDown[0] = true;
  imgui_.frame(draw_);
  EXPECT_FLOAT_EQ(shown().volume, 0.0f);
  io.MousePos = ImVec2(slider.GetCenter().x, y);
  imgui_.frame(draw_);
  EXPECT_NEAR(shown().volume, 0.5f, 0.05f) << "while still held";
  io.MousePos = ImVec2(slider.Max.x + 40.0f, y);
  imgui_.frame(draw_);
  EXPECT_FLOAT_EQ(shown().volume, 1.0f);
  io.MouseDown[0] = false;
  imgui_.frame(draw_);
}

TEST_F(PanelRows, NumberBoxClampsTypedValues) {
  struct Case {
    const char* typed;
    float volume;
  };
  for (const Case& typed : {Case{"2", 1.0f}, Case{"-3", 0.0f}, Case{"0.25", 0.25f}}) {
    controller_->set_volume(0.5f);
    imgui_.click("##volume_box", draw_, nullptr, /*with_ctrl=*/true);  // Ctrl+click types
    imgui_.type(typed.typed, draw_);
    imgui_.press(SDL_SCANCODE_RETURN, draw_);
    EXPECT_FLOAT_EQ(shown().volume, typed.volume) << "typed " << typed.typed;
  }
}

TEST_F(PanelRows, QualityChangeRestartsOnTheNewStreamAndTheSameChoiceDoesNothing) {
  pick_quality("LQ");
  EXPECT_EQ(shown().quality, StreamQuality::LQ);
  ASSERT_TRUE(start_done());
  EXPECT_EQ(requests_to("/straem").size(), 1u);
  EXPECT_EQ(heard_tone(), std::optional(LQ_TONE_HZ));

  pick_quality("LQ");
  EXPECT_EQ(shown().playback, PlaybackState::Playing) << "the current choice must not restart";
  EXPECT_EQ(requests_to("/straem").size(), 1u) << "the current choice must not restart";

  pick_quality("HQ");
  EXPECT_EQ(shown().quality, StreamQuality::HQ);
  ASSERT_TRUE(start_done());
  EXPECT_EQ(requests_to("/stream").size(), 1u);
  EXPECT_EQ(shown().playback, PlaybackState::Playing);
  EXPECT_EQ(heard_tone(), std::optional(HQ_TONE_HZ));
}

TEST_F(PanelRows, PushSendsTheTypedTextEmptiesItAndRefreshesHalfASecondLater) {
  const std::string typed = "Grüße, мир ♪ %s";
  imgui_.click("##request", draw_);
  imgui_.type(typed.c_str(), draw_);
  ASSERT_EQ(controller_->request_text(), typed);

  const auto pushed_at = std::chrono::steady_clock::now();
  imgui_.click("Push", draw_);
  ASSERT_TRUE(answered());
  const auto pushes = requests_to("/push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].body, typed);
  EXPECT_TRUE(controller_->request_text().empty());

  expect_refresh_half_a_second_after(pushed_at);
  EXPECT_TRUE(wait_until(
      [&] {
        const auto entries = queue_entries();
        return !entries.empty() && entries.back() == typed;
      },
      10s));
}

TEST_F(PanelRows, PushOfAnEmptyFieldSendsAnEmptyText) {
  imgui_.click("Push", draw_);
  ASSERT_TRUE(answered());
  const auto pushes = requests_to("/push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].body, "");
  EXPECT_TRUE(wait_until([&] { return requests_to("/queue").size() > polls_; }, 10s));
}

TEST_F(PanelRows, FailedPushKeepsTheTextLogsOnceAndStillRefreshes) {
  standin_.set_route("/push", R"({"status": 500})");
  controller_->request_text() = "keep me";
  testing::internal::CaptureStderr();
  const auto pushed_at = std::chrono::steady_clock::now();
  imgui_.click("Push", draw_);
  const bool done = answered();
  const std::string log_text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);

  EXPECT_EQ(requests_to("/push").size(), 1u);
  EXPECT_THAT(log_records(log_text),
              ElementsAre(ERROR_RECORD + "HTTP status server error (500 Internal Server Error) for "
                                         "url (https://radio.pellowin.net/push)"));
  EXPECT_EQ(controller_->request_text(), "keep me");
  expect_refresh_half_a_second_after(pushed_at);
}

TEST_F(PanelRows, EnterInTheFieldNeverPushes) {
  imgui_.click("##request", draw_);
  imgui_.type("typed", draw_);
  imgui_.press(SDL_SCANCODE_RETURN, draw_);
  imgui_.press(SDL_SCANCODE_KP_ENTER, draw_);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(requests_to("/push").empty());
  EXPECT_EQ(controller_->request_text(), "typed");
}

TEST_F(PanelRows, ShiftAdvancesTheQueueNeverTouchesTheTextAndRefreshes) {
  controller_->request_text() = "untouched";
  const auto shifted_at = std::chrono::steady_clock::now();
  imgui_.click("Shift", draw_);
  ASSERT_TRUE(answered());
  EXPECT_EQ(requests_to("/shift").size(), 1u);
  EXPECT_EQ(controller_->request_text(), "untouched");
  expect_refresh_half_a_second_after(shifted_at);

  standin_.reset();
  polls_ = 0;
  standin_.set_route("/shift", R"({"status": 502})");
  testing::internal::CaptureStderr();
  const auto failed_at = std::chrono::steady_clock::now();
  imgui_.click("Shift", draw_);
  const bool done = answered();
  const std::string log_text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  EXPECT_THAT(log_records(log_text),
              ElementsAre(ERROR_RECORD + "HTTP status server error (502 Bad Gateway) for url "
                                         "(https://radio.pellowin.net/shift)"));
  EXPECT_EQ(controller_->request_text(), "untouched");
  expect_refresh_half_a_second_after(failed_at);
}

TEST_F(PanelRows, SpaceAndEnterActivateTheFocusedButtonAlsoAfterPlayTurnsIntoStop) {
  imgui_.press(SDL_SCANCODE_UP, draw_);  // the first arrow key focuses the first item
  ASSERT_TRUE(imgui_.has_focus("###play"));
  imgui_.press(SDL_SCANCODE_SPACE, draw_);
  ASSERT_TRUE(start_done());
  EXPECT_EQ(requests_to("/stream").size(), 1u);
  EXPECT_TRUE(shows_stop());
  ASSERT_TRUE(imgui_.has_focus("###play")) << "focus survives the text change";
  imgui_.press(SDL_SCANCODE_RETURN, draw_);
  EXPECT_TRUE(wait_until([&] { return shows_play(); }, 10s));
  imgui_.press(SDL_SCANCODE_KP_ENTER, draw_);
  ASSERT_TRUE(start_done());
  EXPECT_EQ(requests_to("/stream").size(), 2u);

  controller_->request_text() = "by keyboard";
  imgui_.focus("Push", draw_);
  imgui_.press(SDL_SCANCODE_RETURN, draw_);
  ASSERT_TRUE(answered());
  ASSERT_EQ(requests_to("/push").size(), 1u);
  EXPECT_EQ(requests_to("/push")[0].body, "by keyboard");
  imgui_.focus("Shift", draw_);
  imgui_.press(SDL_SCANCODE_SPACE, draw_);
  ASSERT_TRUE(answered());
  EXPECT_EQ(requests_to("/shift").size(), 1u);
  EXPECT_TRUE(wait_until([&] { return requests_to("/queue").size() >= polls_ + 2; }, 10s));
}

// The field edits and sends the text in the order typed, right-to-left letters too; the frame
// asks for the glyphs of all it shows, so the window can add the missing ones.
TEST_F(PanelRows, TypedRequestInAnyScriptIsSentAsTypedAndItsGlyphsAreAsked) {
  type_and_push("東京 שלום سلام", {U'東', U'京', U'ש', U'ם', U'س', U'م'});
}

// Emoji beyond U+FFFF are typed, shown and sent as themselves, beside Thai and Chinese.
TEST_F(PanelRows, TypedEmojiBeyondTheBasicPlaneAreSentAsTypedAndTheirGlyphsAsked) {
  type_and_push("🎵 เพลงไทย 東京 🍎", {U'🎵', U'🍎', U'เ', U'東'});
}

// Not being edited, a right-to-left request reads on screen as the queue shows it; while edited,
// ImGui shows it, and moves the caret through it, in stored order. Either way it is sent as typed.
TEST_F(PanelRows, RightToLeftRequestReadsInVisualOrderWhileNotEdited) {
  static constexpr ImWchar LATIN_AND_HEBREW[] = {0x0020, 0x00FF, 0x0590, 0x05FF, 0};
  ASSERT_TRUE(imgui_.use_font_file(ui_font().file, 13.0f, LATIN_AND_HEBREW));
  const std::string typed = "שלום עולם";
  const std::string read = "םלוע םולש";
  const auto shown_on_screen = [&](const std::string& text) {
    return ::testing::Contains(::testing::HasSubstr(text));
  };
  imgui_.click("##request", draw_);
  imgui_.type(typed.c_str(), draw_);
  imgui_.frame(draw_);  // the field shows what it took in a frame later
  EXPECT_THAT(imgui_.drawn_texts(), shown_on_screen(typed));

  imgui_.click_at(ImVec2(300.0f, 230.0f), draw_);  // away from the field, which is left
  EXPECT_THAT(imgui_.drawn_texts(), shown_on_screen(read));
  EXPECT_THAT(imgui_.drawn_texts(), ::testing::Not(shown_on_screen(typed)));

  imgui_.click("##request", draw_);
  EXPECT_THAT(imgui_.drawn_texts(), shown_on_screen(typed));
  imgui_.click("Push", draw_);
  ASSERT_TRUE(answered());
  const auto pushes = requests_to("/push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].body, typed);
}

}  // namespace
}  // namespace pellowin
