/*
 * Feeds pending events to a handler one by one and reports which condition ended the batch.
 */
#include "window/event_batch.h"

namespace pellowin {
namespace {

bool is_close_request(const SDL_Event& event, Uint32 window_id) {
  return event.type == SDL_QUIT ||
         (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
          event.window.windowID == window_id);
}

bool needs_frame_before_next_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return true;
    default:
      return false;
  }
}

}  // namespace

BatchEnd take_event_batch(const std::function<std::optional<SDL_Event>()>& next,
                          const std::function<void(const SDL_Event&)>& handle, Uint32 window_id) {
  while (const std::optional<SDL_Event> event = next()) {
    handle(*event);
    // Checked after the handler, so it sees the closing event too.
    if (is_close_request(*event, window_id)) return BatchEnd::CloseRequested;
    // Later events are not fetched yet: of motion, key down, key up, the first call handles two
    // and returns FrameNeeded, and the next starts at key up.
    if (needs_frame_before_next_event(*event)) return BatchEnd::FrameNeeded;
  }
  return BatchEnd::NoMoreEvents;
}

}  // namespace pellowin
