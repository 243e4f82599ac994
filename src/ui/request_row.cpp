#include "ui/request_row.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/accessible_item.h"
#include "ui/keyboard.h"
#include "ui/shown_text.h"

namespace pellowin {
namespace {

// As wide as its text and the drop-down arrow, no wider.
float selector_width(const std::string& text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  return ImGui::CalcTextSize(text.c_str()).x + style.FramePadding.x * 2.0f +
         ImGui::GetFrameHeight();
}

// A choice of the quality list as screen readers see it, which they can press to choose it as a
// click does. Says whether one did.
bool add_quality_choice(AccessibleFrame& frame, AccessibleNode item, bool selected) {
  item.role = AccessibleRole::ListItem;
  item.selected = selected;
  item.pressable = true;
  const bool pressed = frame.take_press(item.id);
  frame.add(std::move(item));
  return pressed;
}

std::string choice_id(StreamQuality choice) {
  return "quality/" + std::string(quality_text(choice));
}

// The choices are listed to screen readers also while the list is closed, in the selector's place.
void add_closed_quality_selector(AccessibleFrame& frame, StreamQuality& quality) {
  const AccessibleNode selector = last_item(AccessibleRole::ComboBox, "quality", "Quality");
  frame.open(selector);
  std::optional<StreamQuality> pressed;
  for (const StreamQualityInfo& choice : STREAM_QUALITIES) {
    AccessibleNode item = selector;
    item.id = choice_id(choice.quality);
    item.name = choice.label;
    item.focused = false;
    const bool selected = choice.quality == quality;
    if (add_quality_choice(frame, std::move(item), selected)) pressed = choice.quality;
  }
  frame.close();
  if (pressed) quality = *pressed;
}

void draw_quality_selector(StreamQuality& quality, AccessibleFrame& frame) {
  const std::string shown(quality_text(quality));
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const ImVec2 size(selector_width(shown), ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(size.x);
  tab_stop("##quality");
  if (!ImGui::BeginCombo("##quality", shown.c_str())) {
    add_closed_quality_selector(frame, quality);
    return;
  }
  // The open list is a window of its own, which has the focus.
  frame.open(item_at(AccessibleRole::ComboBox, "quality", "Quality", corner, size));
  std::optional<StreamQuality> chosen;
  for (const StreamQualityInfo& choice : STREAM_QUALITIES) {
    const std::string text(choice.label);
    const bool selected = choice.quality == quality;
    const bool clicked = ImGui::Selectable(text.c_str(), selected);
    const bool pressed = add_quality_choice(
        frame, last_item(AccessibleRole::ListItem, choice_id(choice.quality), text), selected);
    if (clicked || pressed) chosen = choice.quality;
  }
  frame.close();
  ImGui::EndCombo();
  if (chosen) quality = *chosen;
}

// `line` where the field just drawn shows its text, cut at the field's inner edges.
void draw_over_field(std::string_view line, ShownCodepoints& shown) {
  shown.add(line);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList& draw_list = *ImGui::GetWindowDrawList();
  draw_list.PushClipRect(ImVec2(min.x + padding.x, min.y), ImVec2(max.x - padding.x, max.y), true);
  draw_list.AddText(ImVec2(min.x + padding.x, min.y + padding.y), ImGui::GetColorU32(ImGuiCol_Text),
                    line.data(), line.data() + line.size());
  draw_list.PopClipRect();
}

// ImGui edits and draws the field's text in stored order. While the field is not being edited, a
// request in a right-to-left script (or Arabic, whose letters join) is drawn over the field's own
// text, made invisible, in the order it is read, as the queue shows it.
void draw_request_field(std::string& request_text, ShownCodepoints& shown) {
  const bool editing = ImGui::GetActiveID() == ImGui::GetID("##request");
  const bool in_visual_order = !editing && needs_visual_order(request_text);
  if (in_visual_order) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  tab_stop("##request", TabStop::TextField);
  ImGui::InputTextWithHint("##request", "Request", &request_text);
  shown.add(request_text);  // shown while edited
  if (!in_visual_order) return;
  ImGui::PopStyleColor();
  draw_over_field(visual_lines(request_text, FLT_MAX, ImGui::GetFontSize()), shown);
}

}  // namespace

void draw_request_row(RadioController& controller, const RadioSnapshot& snapshot,
                      AccessibleFrame& frame, ShownCodepoints& shown) {
  StreamQuality quality = snapshot.quality;
  draw_quality_selector(quality, frame);
  controller.choose_quality(quality);

  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::min(REQUEST_FIELD_WIDTH, ImGui::GetContentRegionAvail().x));
  // Enter and leaving the field send nothing: only "Push" does. A screen reader's edit shows in
  // the field as if typed.
  std::string& request_text = controller.request_text();
  if (auto edited = frame.take_text("request")) request_text = std::move(*edited);
  draw_request_field(request_text, shown);
  AccessibleNode field = last_item(AccessibleRole::Entry, "request", "Request");
  field.text = request_text;
  frame.add(std::move(field));

  ImGui::SameLine();
  tab_stop("Push");
  const bool pushed = ImGui::Button("Push");
  frame.add(last_item(AccessibleRole::PushButton, "push", "Push"));
  if (pushed || frame.take_press("push")) controller.push();
  ImGui::SameLine();
  tab_stop("Shift");
  const bool shifted = ImGui::Button("Shift");
  frame.add(last_item(AccessibleRole::PushButton, "shift", "Shift"));
  if (shifted || frame.take_press("shift")) controller.shift();
}

}  // namespace pellowin
