// Keyboard activation that ImGui 1.86 leaves out.
#pragma once

namespace pellowin {

// Lets Enter (and keypad Enter) activate the focused button the way Space does; ImGui 1.86 maps
// Enter only to text input. Call after the platform backend's NewFrame (which clears the
// navigation inputs) and before ImGui::NewFrame.
void map_enter_to_activate();

}  // namespace pellowin
