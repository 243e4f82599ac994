// The queue list draws only what the window shows: the same lines as a whole label would give,
// up to the window's bottom edge, however long an entry or the list is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/queue_list.h"
#include "headless_imgui.h"
#include "ui/panel.h"
#include "whole_labels.h"

namespace pellowin {
namespace {

using test::draw_whole_labels;
using test::DrawnLine;
using test::HeadlessImGui;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string without_blanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

std::vector<DrawnLine> visible_lines(HeadlessImGui& imgui, const HeadlessImGui::Draw& draw) {
  imgui.frames(3, draw);
  std::vector<DrawnLine> lines;
  for (const DrawnLine& line : imgui.drawn_lines()) {
    if (line.top < imgui.panel()->ClipRect.Max.y) lines.push_back(line);
  }
  return lines;
}

// Wrap points at blanks, runs of blanks, explicit line breaks, words longer than a line and
// multi-byte characters: each must break where ImGui itself breaks the whole text.
TEST(QueueListClip, DrawsTheSameVisibleLinesAsWholeLabels) {
  const std::vector<std::string> entries = {
      repeated("word ", 400),    repeated("wide    gaps\t", 300),
      repeated("line\n", 100),   "\n\n\nthree empty lines first" + repeated(" then words", 200),
      repeated("é", 3000),       repeated("0123456789", 400) + " tail",
      repeated("crlf\r\n", 100), repeated("mixed é words and\nbreaks ", 150),
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry.substr(0, 24));
    QueueList queue;
    queue.replace({"short first", entry, "after"});
    HeadlessImGui imgui;
    const auto clipped = visible_lines(imgui, [&] {
      AccessibleFrame items({}, 0, 0);
      ShownCodepoints shown;
      draw_queue_list(queue, items, shown);
    });
    const auto whole = visible_lines(imgui, [&] { draw_whole_labels(queue); });
    ASSERT_GT(clipped.size(), 5u);
    ASSERT_EQ(clipped.size(), whole.size());
    for (std::size_t i = 0; i < clipped.size(); ++i) {
      EXPECT_EQ(clipped[i].text, whole[i].text) << "line " << i;
      EXPECT_EQ(clipped[i].top, whole[i].top) << "line " << i;
      EXPECT_EQ(clipped[i].left, whole[i].left) << "line " << i;
    }
  }
}

// Both used to overflow ImGui's 16-bit vertex indices and abort the program.
TEST(QueueListClip, AnEntryOfAnyLengthShowsItsStartDownToTheBottomEdge) {
  const std::vector<std::string> entries = {
      "Start " + repeated("A", 1 << 20),
      "Start " + repeated("é", 10000),
      "Start " + repeated("many short words ", 60000),
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry.substr(0, 12));
    QueueList queue;
    queue.replace({entry, "after"});
    HeadlessImGui imgui;
    const auto lines = visible_lines(imgui, [&] {
      AccessibleFrame items({}, 0, 0);
      ShownCodepoints shown;
      draw_queue_list(queue, items, shown);
    });
    ASSERT_GT(lines.size(), 10u);
    // The lines shown are the entry's start, read in order (blanks at wrap points aside).
    std::string shown;
    for (const DrawnLine& line : lines) shown += line.text;
    EXPECT_TRUE(without_blanks(entry).starts_with(without_blanks(shown))) << shown.substr(0, 200);
    EXPECT_TRUE(shown.starts_with("Start")) << shown.substr(0, 200);
    // Lines down to the bottom edge: the last one starts within a line height of it.
    EXPECT_GT(lines.back().top, imgui.panel()->ClipRect.Max.y - 2 * ImGui::GetFontSize());
    EXPECT_LT(ImGui::GetDrawData()->TotalVtxCount, 65536);
  }
}

TEST(QueueListClip, AHundredThousandEntriesShowTheFirstOnesInOrder) {
  std::vector<std::string> entries;
  for (int i = 0; i < 100000; ++i) entries.push_back("request " + std::to_string(i));
  QueueList queue;
  queue.replace(entries);
  HeadlessImGui imgui;
  const auto lines = visible_lines(imgui, [&] {
    AccessibleFrame items({}, 0, 0);
    ShownCodepoints shown;
    draw_queue_list(queue, items, shown);
  });
  ASSERT_GT(lines.size(), 10u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, entries[i]);
  EXPECT_GT(lines.back().top, imgui.panel()->ClipRect.Max.y - 2 * ImGui::GetFontSize());
  EXPECT_LT(ImGui::GetDrawData()->TotalVtxCount, 10000);
}

}  // namespace
}  // namespace pellowin
