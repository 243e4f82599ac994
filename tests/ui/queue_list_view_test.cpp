// The queue list as ImGui really lays it out: read back from the frame's vertices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/queue_list.h"
#include "headless_imgui.h"
#include "ui/panel.h"

namespace pellowin {
namespace {

using test::HeadlessImGui;

std::vector<std::string> drawn_entries(HeadlessImGui& imgui, const QueueList& queue) {
  // ImGui settles a new window's layout over its first frames.
  for (int frame = 0; frame < 3; ++frame)
    imgui.frame([&] {
      AccessibleFrame items({}, 0, 0);
      ShownCodepoints shown;
      draw_queue_list(queue, items, shown);
    });
  return imgui.drawn_texts();
}

TEST(QueueListView, ShowsOneLabelPerEntryInListOrder) {
  HeadlessImGui imgui;
  QueueList queue;
  const std::vector<std::string> entries = {"first", "second", "third", "second", "%s%n%x%d"};
  queue.replace(entries);
  EXPECT_EQ(drawn_entries(imgui, queue), entries);
}

TEST(QueueListView, EmptyListDrawsNothing) {
  HeadlessImGui imgui;
  QueueList queue;
  EXPECT_TRUE(drawn_entries(imgui, queue).empty());
}

TEST(QueueListView, ShowsTheListLastSwappedIn) {
  HeadlessImGui imgui;
  QueueList queue;
  queue.replace({"old"});
  ASSERT_EQ(drawn_entries(imgui, queue), std::vector<std::string>{"old"});
  queue.replace({"new", "newer"});
  EXPECT_EQ(drawn_entries(imgui, queue), (std::vector<std::string>{"new", "newer"}));
  queue.replace({});
  EXPECT_TRUE(drawn_entries(imgui, queue).empty());
}

// Longer than ImGui's 3072-byte format buffer, and far wider than the window.
TEST(QueueListView, LongEntryIsWrappedAtThePanelWidthAndNeverCut) {
  HeadlessImGui imgui({320.0f, 4000.0f});  // tall enough that no line is clipped away
  std::string long_entry;
  while (long_entry.size() < 5000) long_entry += "0123456789";
  QueueList queue;
  queue.replace({long_entry, "after"});

  for (int frame = 0; frame < 3; ++frame)
    imgui.frame([&] {
      AccessibleFrame items({}, 0, 0);
      ShownCodepoints shown;
      draw_queue_list(queue, items, shown);
    });
  const auto lines = imgui.drawn_lines();

  ASSERT_GT(lines.size(), 10u);
  std::string joined;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    joined += lines[i].text;
    EXPECT_LE(lines[i].right, imgui.panel()->WorkRect.Max.x + 0.5f) << "line " << i;
  }
  EXPECT_EQ(joined, long_entry);
  EXPECT_EQ(lines.back().text, "after");
}

}  // namespace
}  // namespace pellowin
