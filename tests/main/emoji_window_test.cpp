// Chinese, Thai and emoji, also those beyond U+FFFF, in the real window: in the queue list and
// typed into the request field, drawn with the glyphs of the fonts that fontconfig finds for them;
// emoji in their colours where the system has a colour emoji font, in the text's colour where it
// has only monochrome ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/program_fixture.h"
#include "support/temp_directory.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

// A part of the window, in its pixels.
struct Area {
  int left, top, right, bottom;
};
// Line `index` of the queue list, below the two rows.
Area queue_line(int index) { return {8, 52 + 17 * index, 120, 69 + 17 * index}; }
constexpr Area REQUEST_FIELD = {50, 30, 200, 50};  // the second row's text field
constexpr int WINDOW_WIDTH = 320;

int red(std::uint32_t colour) { return static_cast<int>(colour >> 16 & 0xff); }
int green(std::uint32_t colour) { return static_cast<int>(colour >> 8 & 0xff); }
int blue(std::uint32_t colour) { return static_cast<int>(colour & 0xff); }

// Pixels that differ from the window's dark background: the text's ink, whatever its colour.
bool is_ink(std::uint32_t colour) { return red(colour) + green(colour) + blue(colour) > 3 * 0x30; }
// Pixels of a colour that the text's grey and the theme's blues never have: reds and yellows.
bool is_warm(std::uint32_t colour) {
  return red(colour) > 0xb0 && red(colour) > blue(colour) + 0x60;
}

class EmojiWindow : public ProgramTest {
 protected:
  void start(const std::vector<std::string>& environment = {}) {
    standin_.set_queue({});
    open_window(environment);
  }

  std::vector<std::uint32_t> pixels_of(const Area& area) const {
    const std::vector<std::uint32_t> window = xvfb_.pixels(window_);  // row by row
    std::vector<std::uint32_t> pixels;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        pixels.push_back(window.at(static_cast<std::size_t>(y * WINDOW_WIDTH + x)));
      }
    }
    return pixels;
  }

  // Once the program has fetched and drawn the queue of `entries`.
  void show_queue(const std::vector<std::string>& entries) {
    const std::size_t fetches = requests_to(standin_, "/queue").size();
    standin_.set_queue(entries);
    // The poller fetches every 5 s; the window draws at least once a second.
    EXPECT_TRUE(wait_for_requests(standin_, "/queue", fetches + 1, 15s));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(program_->running()) << program_->stderr_text();
  }

  // Focuses the window and presses `keys` (xdotool key names), a tenth of a second apart.
  void press(const std::string& keys) {
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " key --delay 100 " + keys);
  }

  void type(const std::string& text) {
    xvfb_.add_keys_for(text);
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " type --delay 100 '" + text + "'");
  }

  TempDirectory folder_{"pellowin-fonts"};  // outlives the program
};

int count_of(const std::vector<std::uint32_t>& pixels, bool (*is)(std::uint32_t)) {
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), is));
}

// A character without a glyph is drawn as U+FFFD, the replacement mark, as is one beyond what
// ImGui's characters hold (U+FFFF with 16-bit ImWchar): each entry's line differs from a line of
// as many replacement marks.
TEST_F(EmojiWindow, QueueEntriesAreDrawnWithTheirOwnGlyphsAndEmojiInColour) {
  const struct {
    const char* what;
    std::string entry;
    int characters;
    bool warm;  // has red or yellow pixels
  } CASES[] = {
      {"Chinese", "龍鷹", 2, false},
      {"Thai", "เพลงไทย", 7, false},
      {"an emoji beyond U+FFFF", "🎵", 1, false},
      {"a red emoji beyond U+FFFF", "🍎", 1, true},
      {"a yellow emoji that DejaVu Sans has in monochrome", "😀", 1, true},
  };
  std::vector<std::string> queue;  // each case's replacement marks, then the case
  for (const auto& c : CASES) {
    std::string marks;
    for (int i = 0; i < c.characters; ++i) marks += "\uFFFD";
    queue.insert(queue.end(), {marks, c.entry});
  }
  ASSERT_NO_FATAL_FAILURE(start());
  show_queue(queue);
  int line = 0;
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint32_t> marks = pixels_of(queue_line(line++));
    const std::vector<std::uint32_t> shown = pixels_of(queue_line(line++));
    EXPECT_GT(count_of(shown, is_ink), 10);
    EXPECT_NE(shown, marks) << "drawn as replacement marks";
    EXPECT_EQ(count_of(shown, is_warm) > 10, c.warm) << count_of(shown, is_warm);
    EXPECT_EQ(count_of(marks, is_warm), 0);
  }
}

// Typed into the field, an emoji beyond U+FFFF shows in its colours and is sent as typed.
TEST_F(EmojiWindow, AnEmojiTypedIntoTheRequestFieldShowsInColourAndIsSentAsTyped) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string typed = "🍎 ไทย 東京";
  press("Up Down Right Return");  // into the request field
  EXPECT_EQ(count_of(pixels_of(REQUEST_FIELD), is_warm), 0);
  type(typed);
  std::this_thread::sleep_for(1s);
  EXPECT_GT(count_of(pixels_of(REQUEST_FIELD), is_warm), 10);
  press("Return Right space");  // leave the field, then "Push"
  ASSERT_TRUE(wait_for_requests(standin_, "/push", 1, 15s)) << program_->stderr_text();
  EXPECT_EQ(requests_to(standin_, "/push").front().body, typed);
}

// On a system whose only emoji are those of a monochrome font (DejaVu Sans's emoticons), they
// are drawn from it in the text's colour.
TEST_F(EmojiWindow, WithoutAColourFontEmojiAreDrawnInMonochrome) {
  const std::filesystem::path config = folder_.path() / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                        << "  <include>/etc/fonts/fonts.conf</include>\n"
                        << "  <selectfont><rejectfont><pattern><patelt name=\"color\"><bool>true"
                        << "</bool></patelt></pattern></rejectfont></selectfont>\n"
                        << "  <cachedir>" << (folder_.path() / "cache").string() << "</cachedir>\n"
                        << "</fontconfig>\n";
  ASSERT_NO_FATAL_FAILURE(start({"FONTCONFIG_FILE=" + config.string()}));
  show_queue({"\uFFFD", "😀"});
  const std::vector<std::uint32_t> mark = pixels_of(queue_line(0));
  const std::vector<std::uint32_t> shown = pixels_of(queue_line(1));
  EXPECT_GT(count_of(shown, is_ink), 10);
  EXPECT_NE(shown, mark) << "drawn as a replacement mark";
  EXPECT_EQ(count_of(shown, is_warm), 0) << "in the text's grey";
}

}  // namespace
}  // namespace pellowin::test
