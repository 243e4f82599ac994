// Right-to-left queue entries are drawn in the order they are read, Arabic with joined letters:
// what the frame draws, glyph by glyph, against the text in visual order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/queue_list.h"
#include "headless_imgui.h"
#include "platform/display.h"
#include "ui/panel.h"
#include "whole_labels.h"

namespace pellowin {
namespace {

// The queue list as the panel draws it; what screen readers would be told is not looked at here.
void draw_queue(const QueueList& queue) {
  AccessibleFrame items({}, 0, 0);
  ShownCodepoints shown;
  draw_queue_list(queue, items, shown);
}

using test::draw_whole_labels;
using test::DrawnLine;
using test::HeadlessImGui;

constexpr float FONT_PIXELS = 13.0f;  // as the window draws
// The playing cards, beyond U+FFFF; with 16-bit ImWchar, a range that holds none of them.
constexpr auto CARDS = static_cast<ImWchar>(0x1F0A0);
constexpr auto CARDS_END = static_cast<ImWchar>(0x1F0FF);
constexpr ImWchar SCRIPTS[] = {
    0x0020, 0x00FF,     // Basic Latin, Latin-1
    0x0590, 0x06FF,     // Hebrew, Arabic
    0xFB50, 0xFDFF,     // Arabic presentation forms
    0xFE70, 0xFEFF,     //
    CARDS,  CARDS_END,  // playing cards, beyond U+FFFF
    0,
};

std::vector<DrawnLine> drawn_lines(HeadlessImGui& imgui, const HeadlessImGui::Draw& draw) {
  imgui.frames(2, draw);
  return imgui.drawn_lines();
}

// The characters of `text` in reverse order.
std::string reversed(const std::string& text) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() && (text[i + length] & 0xC0) == 0x80) ++length;
    chars.push_back(text.substr(i, length));
    i += length;
  }
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
  return out;
}

struct VisualCase {
  const char* name;
  std::string stored;
  std::string drawn;  // left to right
};

void PrintTo(const VisualCase& c, std::ostream* out) { *out << c.name; }

class VisualOrder : public testing::TestWithParam<VisualCase> {};

TEST_P(VisualOrder, EntryIsDrawnAsItIsRead) {
  HeadlessImGui imgui;
  ASSERT_TRUE(imgui.use_font_file(ui_font().file, FONT_PIXELS, SCRIPTS));
  QueueList queue;
  queue.replace({GetParam().stored, "after"});
  const auto lines = drawn_lines(imgui, [&] { draw_queue(queue); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, GetParam().drawn);
  EXPECT_EQ(lines[1].text, "after");
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, VisualOrder,
    testing::Values(
        VisualCase{"hebrew", "שלום עולם", "םלוע םולש"},
        VisualCase{"latin_then_hebrew", "Song שלום עולם", "Song םלוע םולש"},
        VisualCase{"hebrew_then_latin", "שלום World", "World םולש"},
        VisualCase{"number_inside_hebrew", "שיר 123 ישן", "ןשי 123 ריש"},
        VisualCase{"brackets_in_hebrew_are_mirrored", "שיר (חדש)", "(שדח) ריש"},
        // Seen initial, lam-alef ligature (final), meem isolated.
        VisualCase{"arabic_joined", "سلام", "\uFEE1\uFEFC\uFEB3"},
        VisualCase{"number_after_arabic", "أغنية 2024", "2024 \uFE94\uFEF4\uFEE8\uFECF\uFE83"},
        VisualCase{"arabic_inside_latin", "Track: سلام (live)", "Track: \uFEE1\uFEFC\uFEB3 (live)"},
        VisualCase{"embedded_right_to_left_override", "\u202Eabc\u202C", "cba"},
        VisualCase{"override_pair_inside_latin", "Song \u202Eabc\u202C end", "Song cba end"},
        // Persian "I want": the non-joiner keeps meem-yeh apart from khah-waw and is not drawn.
        VisualCase{"persian_non_joiner", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
                   "\uFEE2\uFEEB\uFE8D\uFEEE\uFEA7\uFBFD\uFEE3"},
        // A joiner after a lone beh gives it its initial form, and is not drawn either.
        VisualCase{"arabic_joiner", "\u0628\u200D", "\uFE91"},
        VisualCase{"hebrew_with_joiner", "\u05E9\u200D\u05DC\u05D5\u05DD",
                   "\u05DD\u05D5\u05DC\u05E9"},
        // A character beyond U+FFFF keeps its place, whole.
        VisualCase{"hebrew_with_a_playing_card", "שיר 🂡 ישן", "ןשי 🂡 ריש"}),
    [](const testing::TestParamInfo<VisualCase>& info) { return info.param.name; });

// A long entry wraps where ImGui wraps its stored text; each line then reads right to left, and
// the lines follow each other top to bottom. Hebrew letters keep their widths in either order.
TEST(VisualOrderWrapped, EachLineIsTheStoredLineReadRightToLeft) {
  std::string entry;
  for (int i = 0; i < 100; ++i) entry += "שיר ארוך מאוד ";
  entry += "\nשורה חדשה";
  HeadlessImGui imgui;
  ASSERT_TRUE(imgui.use_font_file(ui_font().file, FONT_PIXELS, SCRIPTS));
  QueueList queue;
  queue.replace({entry, "after"});
  const auto shown = drawn_lines(imgui, [&] { draw_queue(queue); });
  const auto stored = drawn_lines(imgui, [&] { draw_whole_labels(queue); });
  ASSERT_GT(shown.size(), 3u);
  // The whole label runs past the bottom edge, the list stops there.
  ASSERT_GE(stored.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].text, reversed(stored[i].text)) << "line " << i;
    EXPECT_EQ(shown[i].top, stored[i].top) << "line " << i;
  }
}

TEST(VisualOrderWrapped, LinesAfterAnExplicitBreakAndTheNextEntryKeepTheirPlaces) {
  HeadlessImGui imgui;
  ASSERT_TRUE(imgui.use_font_file(ui_font().file, FONT_PIXELS, SCRIPTS));
  QueueList queue;
  queue.replace({"שיר ארוך מאוד שיר ארוך מאוד שיר ארוך מאוד שיר ארוך מאוד\n\nשורה חדשה", "after"});
  const auto shown = drawn_lines(imgui, [&] { draw_queue(queue); });
  const auto stored = drawn_lines(imgui, [&] { draw_whole_labels(queue); });
  ASSERT_EQ(shown.size(), stored.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].top, stored[i].top) << "line " << i;
    EXPECT_EQ(shown[i].text, i + 1 < shown.size() ? reversed(stored[i].text) : stored[i].text);
  }
  EXPECT_EQ(shown.back().text, "after");
}

// Server text need not be valid UTF-8: a line break inside a broken multibyte sequence, which
// ImGui reads as part of that character, is drawn as ImGui draws it, and the frame ends.
TEST(VisualOrderWrapped, ALineBreakInsideABrokenSequenceIsNoBreak) {
  HeadlessImGui imgui;
  ASSERT_TRUE(imgui.use_font_file(ui_font().file, FONT_PIXELS, SCRIPTS));
  QueueList queue;
  queue.replace({"\u05E9\u05DC\u05D5\u05DD\xE2\n\u05E2\u05D5\u05DC\u05DD", "after"});
  const auto shown = drawn_lines(imgui, [&] { draw_queue(queue); });
  const auto stored = drawn_lines(imgui, [&] { draw_whole_labels(queue); });
  ASSERT_EQ(shown.size(), stored.size());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].top, stored[i].top);
  EXPECT_EQ(shown.back().text, "after");
}

// Only what can be seen is reordered, however long the entry: its start, down to the bottom edge.
TEST(VisualOrderWrapped, AHebrewEntryOfAnyLengthShowsItsStart) {
  std::string entry;
  for (int i = 0; i < 100000; ++i) entry += "שיר ";
  HeadlessImGui imgui;
  ASSERT_TRUE(imgui.use_font_file(ui_font().file, FONT_PIXELS, SCRIPTS));
  QueueList queue;
  queue.replace({entry, "after"});
  const auto shown = drawn_lines(imgui, [&] { draw_queue(queue); });
  ASSERT_GT(shown.size(), 10u);
  for (const DrawnLine& line : shown) EXPECT_TRUE(line.text.starts_with("ריש ריש")) << line.text;
  EXPECT_GT(shown.back().top, imgui.panel()->ClipRect.Max.y - 2 * ImGui::GetFontSize());
  EXPECT_LT(ImGui::GetDrawData()->TotalVtxCount, 65536);
}

}  // namespace
}  // namespace pellowin
