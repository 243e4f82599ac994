// The desktop's media controls, connected to the controller: their commands are its intents, and
// each frame they are shown what the window shows.
#pragma once

#include <optional>

#include "app/radio_controller.h"
#include "platform/media_controls.h"

namespace pellowin {

class DesktopControls {
 public:
  explicit DesktopControls(RadioController& controller) : controller_(controller) {}

  // After each frame's panel, on the window's thread: offers the controls at the first call, when
  // the window exists, and then shows them the controller's state.
  void follow();

 private:
  void open();

  RadioController& controller_;
  bool opened_ = false;
  std::optional<MediaControls> media_;
};

}  // namespace pellowin
