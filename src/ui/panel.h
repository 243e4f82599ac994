// The window's single panel, rebuilt every frame inside an ImGui window.
#pragma once

#include "app/queue_list.h"
#include "app/radio_controller.h"
#include "ui/accessible_frame.h"
#include "ui/shown_text.h"

namespace pellowin {

// The playback row, the request row, then one wrapped label per queue entry; each item drawn is
// added to `frame`, and the screen reader's requests in it are applied. The text from outside
// the program that the frame shows (queue entries, the request) is added to `shown`, so that the
// window can give the font the glyphs it needs.
void draw_panel(RadioController& controller, AccessibleFrame& frame, ShownCodepoints& shown);

// One label per entry, in list order, wrapped at the panel's width, under the list's lock. The
// entries shown are the items of the list "Queue" in `frame`, and their text is added to `shown`.
void draw_queue_list(const QueueList& queue, AccessibleFrame& frame, ShownCodepoints& shown);

}  // namespace pellowin
