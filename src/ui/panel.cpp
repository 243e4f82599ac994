#include "ui/panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/accessible_item.h"
#include "ui/playback_row.h"
#include "ui/request_row.h"

namespace pellowin {

namespace {

// Where the visible part of a wrapped label ends: after the line that reaches `height` below its
// top, or at its end. Steps through the text as ImFont::RenderText does (the same wrap points,
// the same blank skipping after a wrap, the same explicit line breaks), so the lines drawn from
// the shortened text are exactly the first lines of the whole one.
const char* visible_end(const char* text, const char* end, float wrap_width, float height) {
  const ImFont& font = *ImGui::GetFont();
  const float line_height = ImGui::GetFontSize();
  const float scale = line_height / font.FontSize;
  float y = 0.0f;
  const char* line_end = nullptr;
  const char* s = text;
  while (s < end && y < height) {
    if (line_end == nullptr) {
      line_end = font.CalcWordWrapPositionA(scale, s, end, wrap_width);
      if (line_end == s) ++line_end;  // too narrow for anything: one character per line
    }
    if (s >= line_end) {
      y += line_height;
      line_end = nullptr;
      while (s < end && ImCharIsBlankA(*s)) ++s;
      if (s < end && *s == '\n') ++s;
      continue;
    }
    unsigned int c = static_cast<unsigned char>(*s);
    if (c < 0x80) {
      ++s;
    } else {
      s += ImTextCharFromUtf8(&c, s, end);
      if (c == 0) return s;  // ImGui stops drawing there
    }
    if (c == '\n') y += line_height;
  }
  return s;
}

// The list reaches from its top to the panel's bottom edge, wherever its last entry ends.
void add_queue_items(AccessibleFrame& frame, ImVec2 top, std::vector<AccessibleNode> shown) {
  const ImVec2 bottom_right = ImGui::GetWindowDrawList()->GetClipRectMax();
  frame.open(item_at(AccessibleRole::List, "queue", "Queue", top,
                     ImVec2(bottom_right.x - top.x, bottom_right.y - top.y)));
  for (AccessibleNode& item : shown) frame.add(std::move(item));
  frame.close();
}

}  // namespace

void draw_panel(RadioApp& app, AccessibleFrame& frame) {
  draw_playback_row(app.player, app.starter, app.quality, frame);
  draw_request_row(app.quality, app.player, app.starter, app.client, app.request_text, app.queue,
                   frame);
  draw_queue_list(app.queue, frame);
}

void draw_queue_list(const QueueList& queue, AccessibleFrame& frame) {
  // Wrap at the panel's right edge; an entry is shown whole, never read as a format string.
  // The panel cannot scroll, so what lies below its bottom edge is never seen: those entries and
  // lines are left out, which keeps a frame cheap however long the queue or an entry is (and a
  // single long entry within ImGui's 16-bit vertex indices).
  ImGui::PushTextWrapPos(0.0f);
  const float bottom = ImGui::GetWindowDrawList()->GetClipRectMax().y;
  bool below_bottom = false;  // the rest of the list is too
  const ImVec2 list_top = ImGui::GetCursorScreenPos();
  std::vector<AccessibleNode> shown;
  queue.for_each([&](const std::string& entry) {
    if (below_bottom) return;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    below_bottom = top.y >= bottom;
    if (below_bottom) return;
    const float wrap_width =
        ImGui::CalcWrapWidthForPos(top, ImGui::GetCurrentWindow()->DC.TextWrapPos);
    const char* begin = entry.data();
    ImGui::TextUnformatted(begin,
                           visible_end(begin, begin + entry.size(), wrap_width, bottom - top.y));
    shown.push_back(
        last_item(AccessibleRole::ListItem, "queue/" + std::to_string(shown.size()), entry));
  });
  ImGui::PopTextWrapPos();
  add_queue_items(frame, list_top, std::move(shown));
}

}  // namespace pellowin
