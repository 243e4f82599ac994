// The first row: Play/Stop and the volume slider.
#pragma once

#include "app/radio_controller.h"
#include "ui/accessible_frame.h"

namespace pellowin {

void draw_playback_row(RadioController& controller, const RadioSnapshot& shown,
                       AccessibleFrame& frame);

}  // namespace pellowin
