// What screen readers see of the window, and what they may do with it. ImGui keeps no tree of
// its widgets, so each frame the panel lists the items it drew (an AccessibleFrame) and the
// bridge exports that list to the system's accessibility service.
//
// Linux: AT-SPI2, through ATK and at-spi2-atk, on the accessibility bus that the desktop session
// provides. Windows: MSAA, through the window's answer to WM_GETOBJECT, which Windows hands on to
// UI Automation clients.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pellowin {

enum class AccessibleRole { Frame, PushButton, Slider, ComboBox, Entry, List, ListItem };

// Pixels, relative to the window's content area.
struct AccessibleRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct AccessibleNode {
  std::string id;  // stable from frame to frame: a request names its item by it
  AccessibleRole role = AccessibleRole::Frame;
  std::string name;
  std::string text;  // an entry's contents
  double value = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  AccessibleRect rect;
  bool focused = false;
  bool selected = false;   // the chosen item of a combo box's list
  bool pressable = false;  // a press does what a click does: buttons, a combo box's choices
};

// What a screen reader can ask of an item; the panel applies it as the matching input.
struct PressRequest {};
struct SetValueRequest {
  double value = 0.0;
};
struct SetTextRequest {
  std::string text;  // the whole new contents
};
using AccessibleRequest = std::variant<PressRequest, SetValueRequest, SetTextRequest>;
using AddressedRequest = std::pair<std::string, AccessibleRequest>;  // item id, request

// One frame's items in drawing order, each under the item last opened and not yet closed.
class AccessibleFrame {
 public:
  static constexpr std::size_t NO_PARENT = static_cast<std::size_t>(-1);

  struct Entry {
    AccessibleNode node;
    std::size_t parent = NO_PARENT;  // index into nodes()
  };

  // `requests` are applied during this frame; `window_x` and `window_y` place the window's
  // content area on the screen.
  AccessibleFrame(std::vector<AddressedRequest> requests, int window_x, int window_y);

  void add(AccessibleNode node);
  void open(AccessibleNode node);  // the items added until close() are its children
  void close();

  // The requests for `id` that came since the last frame; each is handed out once. Of several
  // values or texts, the last one asked counts.
  bool take_press(std::string_view id);
  std::optional<double> take_value(std::string_view id);
  std::optional<std::string> take_text(std::string_view id);

  const std::vector<Entry>& entries() const { return entries_; }
  int window_x() const { return window_x_; }
  int window_y() const { return window_y_; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::size_t> open_;
  std::vector<AddressedRequest> requests_;
  int window_x_;
  int window_y_;
};

struct AccessibilityError {
  std::string text;
};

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
