#include "ui/keyboard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

namespace pellowin {
namespace {

bool is_down(ImGuiKey_ key) {
  const ImGuiIO& io = ImGui::GetIO();
  const int index = io.KeyMap[key];
  // A negative index means the key is unmapped, so it counts as up.
  return index >= 0 && io.KeysDown[index];
}

// The window thread's, as ImGui's context is: the stops of the frames laid out, in the order
// drawn, and where a press of Tab moves the focus.
struct TabOrder {
  std::vector<ImGuiID> last_frame;
  std::vector<ImGuiID> this_frame;
  ImGuiID target = 0;
};

TabOrder& tab_order() {
  static TabOrder order;
  return order;
}

// Before ImGui's NewFrame a key's duration is still the last frame's: negative while it was up.
// The key is let go of for ImGui, which then sees no press of its own; a repeat sets it again.
bool take_key_press(ImGuiKey_ key) {
  ImGuiIO& io = ImGui::GetIO();
  const int index = io.KeyMap[key];
  if (index < 0 || !io.KeysDown[index]) return false;
  io.KeysDown[index] = false;
  return io.KeysDownDuration[index] < 0.0f;
}

// The control that has the focus: the one the keyboard moved to, or the one being edited.
ImGuiID focused_control() {
  const ImGuiContext& context = *ImGui::GetCurrentContext();
  return context.ActiveId != 0 ? context.ActiveId : context.NavId;
}

// Where Tab (or Shift+Tab) moves the focus: the stop after (or before) the focused one; from none,
// the first (or the last). A focus that is not shown (ImGui gives the first control one when the
// window opens, a click gives it the control clicked) is shown first, where it is.
ImGuiID next_stop(const std::vector<ImGuiID>& stops, bool backwards) {
  if (stops.empty()) return 0;
  const ImGuiContext& context = *ImGui::GetCurrentContext();
  const ImGuiID focused = focused_control();
  const auto at = std::ranges::find(stops, focused);
  if (at == stops.end()) return backwards ? stops.back() : stops.front();
  if (context.ActiveId == 0 && context.NavDisableHighlight) return focused;
  const auto count = static_cast<std::ptrdiff_t>(stops.size());
  const std::ptrdiff_t index = at - stops.begin();
  return stops[static_cast<std::size_t>((index + (backwards ? count - 1 : 1)) % count)];
}

void focus(ImGuiID id, TabStop kind) {
  ImGuiContext& context = *ImGui::GetCurrentContext();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::ClosePopupsOverWindow(window, false);  // an open list closes as the focus leaves it
  if (context.ActiveId != 0 && context.ActiveId != id) ImGui::ClearActiveID();
  if (kind == TabStop::TextField) {
    ImGui::SetKeyboardFocusHere();
    return;
  }
  ImGui::SetFocusID(id, window);
  // Shown as focused, and activated by Space and Enter, as after an arrow key.
  context.NavDisableHighlight = false;
  context.NavDisableMouseHover = true;
}

}  // namespace

void map_enter_to_activate() {
  if (is_down(ImGuiKey_Enter) || is_down(ImGuiKey_KeyPadEnter)) {
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
  }
}

void take_tab_press() {
  TabOrder& order = tab_order();
  if (!order.this_frame.empty()) order.last_frame = std::move(order.this_frame);
  order.this_frame.clear();
  const ImGuiIO& io = ImGui::GetIO();
  if (take_key_press(ImGuiKey_Tab) && !io.KeyCtrl && !io.KeyAlt) {
    order.target = next_stop(order.last_frame, io.KeyShift);
  }
}

void tab_stop(const char* label, TabStop kind) {
  TabOrder& order = tab_order();
  const ImGuiID id = ImGui::GetID(label);
  order.this_frame.push_back(id);
  if (id != order.target) return;
  order.target = 0;
  focus(id, kind);
}

}  // namespace pellowin
