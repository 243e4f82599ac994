/*
 * Passes a held Enter key to ImGui's navigation as its activate input, which otherwise stays as it
 * was.
 */
#include "ui/keyboard.h"

#include <imgui.h>

namespace pellowin {
namespace {

bool is_down(ImGuiKey_ key) {
  const ImGuiIO& io = ImGui::GetIO();
  const int index = io.KeyMap[key];
  // A negative index means the key is unmapped, so it counts as up.
  return index >= 0 && io.KeysDown[index];
}

}  // namespace

void map_enter_to_activate() {
  if (is_down(ImGuiKey_Enter) || is_down(ImGuiKey_KeyPadEnter)) {
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
  }
}

}  // namespace pellowin
