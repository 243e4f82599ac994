// Keyboard handling that ImGui 1.86 leaves out: Enter activates like Space, and Tab visits every
// control.
#pragma once

namespace pellowin {

// Lets Enter (and keypad Enter) activate the focused button the way Space does; ImGui 1.86 maps
// Enter only to text input. Call after the platform backend's NewFrame (which clears the
// navigation inputs) and before ImGui::NewFrame.
void map_enter_to_activate();

// Tab and Shift+Tab move the keyboard focus forward and back through the controls in the order
// the window draws them, wrapping at either end; ImGui 1.86's own Tab visits only its text and
// number inputs. Call with map_enter_to_activate: a press of Tab is taken from ImGui there, and the
// focus moves when the control it goes to is drawn.
void take_tab_press();

enum class TabStop {
  Control,    // focused as the arrow keys focus it: Space or Enter then activates it
  TextField,  // focused for typing
};

// Call right before drawing each control that Tab stops at, with the control's label (its ID).
void tab_stop(const char* label, TabStop kind = TabStop::Control);

}  // namespace pellowin
