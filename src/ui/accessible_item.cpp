/*
 * Builds accessibility nodes from ImGui geometry, turning float screen positions into whole pixels
 * relative to the main viewport. `last_item` reads the rectangle of the latest item and leaves the
 * rest to `item_at`, so it must be called before another item is drawn.
 */
#include "ui/accessible_item.h"

#include <cmath>
#include <utility>

namespace pellowin {
namespace {

int pixels(float points) { return static_cast<int>(std::lround(points)); }

}  // namespace

AccessibleNode last_item(AccessibleRole role, std::string id, std::string name) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  AccessibleNode node =
      item_at(role, std::move(id), std::move(name), min, ImVec2(max.x - min.x, max.y - min.y));
  node.focused = ImGui::IsItemFocused();
  return node;
}

AccessibleNode item_at(AccessibleRole role, std::string id, std::string name, ImVec2 corner,
                       ImVec2 size) {
  AccessibleNode node;
  node.role = role;
  node.id = std::move(id);
  node.name = std::move(name);
  node.pressable = role == AccessibleRole::PushButton;
  // ImGui's screen positions are the window's own: the main viewport starts at its corner.
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  // With the viewport at (100, 50), a corner at (112.4, 60) becomes (12, 10); the size needs no
  // shift.
  node.rect = {pixels(corner.x - origin.x), pixels(corner.y - origin.y), pixels(size.x),
               pixels(size.y)};
  return node;
}

}  // namespace pellowin
