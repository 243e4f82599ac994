// The second row: the quality selector, the request field, Push and Shift.
#pragma once

#include "app/radio_controller.h"
#include "ui/accessible_frame.h"

namespace pellowin {

inline constexpr float REQUEST_FIELD_WIDTH = 150.0f;

void draw_request_row(RadioController& controller, const RadioSnapshot& shown,
                      AccessibleFrame& frame);

}  // namespace pellowin
