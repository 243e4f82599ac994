// The second row: the quality selector, the request field, Push and Shift.
#pragma once

#include "app/radio_controller.h"
#include "ui/accessible_frame.h"
#include "ui/shown_text.h"

namespace pellowin {

inline constexpr float REQUEST_FIELD_WIDTH = 150.0f;

// The texts the row shows are added to `shown`.
void draw_request_row(RadioController& controller, const RadioSnapshot& snapshot,
                      AccessibleFrame& frame, ShownCodepoints& shown);

}  // namespace pellowin
