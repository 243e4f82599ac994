// The window's single panel, rebuilt every frame inside an ImGui window.
#pragma once

#include "app/queue_list.h"
#include "app/radio_controller.h"
#include "ui/accessible_frame.h"

namespace pellowin {

// The playback row, the request row, then one wrapped label per queue entry; each item drawn is
// added to `frame`, and the screen reader's requests in it are applied.
void draw_panel(RadioController& controller, AccessibleFrame& frame);

// One label per entry, in list order, wrapped at the panel's width, under the list's lock. The
// entries shown are the items of the list "Queue" in `frame`.
void draw_queue_list(const QueueList& queue, AccessibleFrame& frame);

}  // namespace pellowin
