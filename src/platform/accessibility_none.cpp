// Systems without an accessibility bridge: the window runs without one.
#include "platform/accessibility.h"

namespace pellowin {

// Empty, yet it must be a complete type before the destructor and move assignment below, where
// unique_ptr deletes it.
struct AccessibilityBridge::State {};

std::expected<AccessibilityBridge, AccessibilityError> AccessibilityBridge::open(
    std::string, std::function<void()>) {
  // Both arguments are dropped, so the wake callback is never called; the caller gets an error
  // instead of a bridge and has to carry on without one.
  return std::unexpected(AccessibilityError{"no accessibility bridge on this system"});
}

AccessibilityBridge::AccessibilityBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}
AccessibilityBridge::AccessibilityBridge(AccessibilityBridge&&) noexcept = default;
AccessibilityBridge& AccessibilityBridge::operator=(AccessibilityBridge&&) noexcept = default;
AccessibilityBridge::~AccessibilityBridge() = default;

std::vector<AddressedRequest> AccessibilityBridge::serve() { return {}; }

void AccessibilityBridge::publish(const AccessibleFrame&) {}

}  // namespace pellowin
