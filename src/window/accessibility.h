// The bridge that exports each frame's accessible items (ui/accessible_frame.h) to the system's
// accessibility service, and hands the service's requests back to the next frame.
//
// Linux: AT-SPI2, through ATK and at-spi2-atk, on the accessibility bus that the desktop session
// provides. Windows: MSAA, through the window's answer to WM_GETOBJECT, which Windows hands on to
// UI Automation clients.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "ui/accessible_frame.h"

namespace pellowin {

// Why screen readers cannot see the window.
struct AccessibilityError {
  enum class Kind {
    TurnedOff,
    NoSessionBus,
    AlreadyOpen,
    BusUnreachable,
    NoWindow,
    NoComApartment
  };
  Kind kind;
  std::string detail;  // the system's words, where it gave any

  std::string text() const;
};
static_assert(ErrorValue<AccessibilityError>);

class AccessibilityBridge {
 public:
  // Registers the program as `application_name` with the accessibility service; called on the
  // window's thread, once the window exists. `wake` is called, from any thread, when the service
  // has work for serve(): it must wake the window's loop (and do nothing else). On Linux the
  // service's calls come through GLib's main context, which wakes the loop itself
  // (platform/main_context.h). Fails when there is no accessibility bus.
  static std::expected<AccessibilityBridge, AccessibilityError> open(std::string application_name,
                                                                     std::function<void()> wake);

  AccessibilityBridge(AccessibilityBridge&&) noexcept;
  AccessibilityBridge& operator=(AccessibilityBridge&&) noexcept;
  ~AccessibilityBridge();

  // Answers the service's pending calls without waiting, and returns the requests they made
  // since the last call, for the next frame.
  std::vector<AddressedRequest> serve();

  // Makes `frame` what the service sees, announcing what changed since the last one.
  void publish(const AccessibleFrame& frame);

  struct State;

 private:
  explicit AccessibilityBridge(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellowin
