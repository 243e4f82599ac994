// What the panel tells screen readers about the items it draws (see platform/accessibility.h).
#pragma once

#include <imgui.h>

#include <string>

#include "ui/accessible_frame.h"

namespace pellowin {

// The item ImGui drew last as `role`: where it is and whether it has the keyboard focus.
AccessibleNode last_item(AccessibleRole role, std::string id, std::string name);

// An item at `corner` (screen position, as ImGui gives it) of `size`, without the focus.
AccessibleNode item_at(AccessibleRole role, std::string id, std::string name, ImVec2 corner,
                       ImVec2 size);

}  // namespace pellowin
