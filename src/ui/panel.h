// The window's single panel, rebuilt every frame inside an ImGui window.
#pragma once

#include "app/queue_list.h"
#include "app/radio_app.h"

namespace pellowin {

// The playback row, the request row, then one wrapped label per queue entry.
void draw_panel(RadioApp& app);

// One label per entry, in list order, wrapped at the panel's width, under the list's lock.
void draw_queue_list(const QueueList& queue);

}  // namespace pellowin
