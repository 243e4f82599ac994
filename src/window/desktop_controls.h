// The desktop's media controls and the machine's sleep, connected to the controller: the media
// controls' commands are its intents, and each frame they are shown what the window shows; the
// machine stays awake while the radio plays, and the radio stops when the machine sleeps.
#pragma once

#include <optional>

#include "app/radio_controller.h"
#include "platform/media_controls.h"
#include "platform/power.h"

namespace pellowin {

class DesktopControls {
 public:
  explicit DesktopControls(RadioController& controller) : controller_(controller) {}

  // After each frame's panel, on the window's thread: offers the controls and watches the sleep
  // from the first call, when the window exists, and then shows them the controller's state.
  void follow();

 private:
  void open();

  RadioController& controller_;
  bool opened_ = false;
  std::optional<MediaControls> media_;
  std::optional<SleepWatch> sleep_;
};

}  // namespace pellowin
