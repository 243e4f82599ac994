// How the window's loop hands pending input to ImGui between two frames.
#pragma once

#include <SDL.h>

#include <functional>
#include <optional>

namespace pellowin {

enum class BatchEnd {
  NoMoreEvents,   // draw a frame, then wait for more
  FrameNeeded,    // a key or mouse button: draw a frame before the next event
  CloseRequested  // the user asked to close the window
};

// Hands events from `next` (the next pending one, or nothing) to `handle` until none is left,
// one needs a frame before the next (ImGui's SDL backend keeps only a key's or button's latest
// state, so a press and its release in one batch would never be seen) or one asks to close the
// window `window_id`.
BatchEnd take_event_batch(const std::function<std::optional<SDL_Event>()>& next,
                          const std::function<void(const SDL_Event&)>& handle, Uint32 window_id);

}  // namespace pellowin
