#include "ui/panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/accessible_item.h"
#include "ui/playback_row.h"
#include "ui/request_row.h"
#include "ui/shown_text.h"

namespace pellowin {

namespace {

// Right-to-left text, wrapped as ImGui wraps it, drawn line by line in the order it is read.
void draw_in_visual_order(std::string_view entry, float wrap_width, float height,
                          ShownCodepoints& shown) {
  const std::string_view lines = visual_lines(entry, wrap_width, height);
  shown.add(lines);
  ImGui::PushTextWrapPos(-1.0f);  // the lines are broken already
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  ImGui::PopTextWrapPos();
}

// The list reaches from its top to the panel's bottom edge, wherever its last entry ends.
void add_queue_items(AccessibleFrame& frame, ImVec2 top, std::vector<AccessibleNode> items) {
  const ImVec2 bottom_right = ImGui::GetWindowDrawList()->GetClipRectMax();
  frame.open(item_at(AccessibleRole::List, "queue", "Queue", top,
                     ImVec2(bottom_right.x - top.x, bottom_right.y - top.y)));
  for (AccessibleNode& item : items) frame.add(std::move(item));
  frame.close();
}

}  // namespace

void draw_panel(RadioController& controller, AccessibleFrame& frame, ShownCodepoints& shown) {
  const RadioSnapshot snapshot = controller.take_snapshot();
  draw_playback_row(controller, snapshot, frame);
  draw_request_row(controller, snapshot, frame, shown);
  draw_queue_list(controller.queue(), frame, shown);
}

void draw_queue_list(const QueueList& queue, AccessibleFrame& frame, ShownCodepoints& shown) {
  // Wrap at the panel's right edge; an entry is shown whole, never read as a format string.
  // The panel cannot scroll, so what lies below its bottom edge is never seen: those entries and
  // lines are left out, which keeps a frame cheap however long the queue or an entry is (and a
  // single long entry within ImGui's 16-bit vertex indices).
  ImGui::PushTextWrapPos(0.0f);
  const float bottom = ImGui::GetWindowDrawList()->GetClipRectMax().y;
  bool below_bottom = false;  // the rest of the list is too
  const ImVec2 list_top = ImGui::GetCursorScreenPos();
  std::vector<AccessibleNode> items;
  queue.for_each([&](std::string_view entry) {
    if (below_bottom) return;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    below_bottom = top.y >= bottom;
    if (below_bottom) return;
    const float wrap_width =
        ImGui::CalcWrapWidthForPos(top, ImGui::GetCurrentWindow()->DC.TextWrapPos);
    const char* begin = entry.data();
    const char* end = drawn_text_end(begin, begin + entry.size(), wrap_width, bottom - top.y);
    if (needs_visual_order({begin, end})) {
      draw_in_visual_order(entry, wrap_width, bottom - top.y, shown);
    } else {
      shown.add({begin, end});
      ImGui::TextUnformatted(begin, end);
    }
    items.push_back(last_item(AccessibleRole::ListItem, "queue/" + std::to_string(items.size()),
                              std::string(entry)));
  });
  ImGui::PopTextWrapPos();
  add_queue_items(frame, list_top, std::move(items));
}

}  // namespace pellowin
