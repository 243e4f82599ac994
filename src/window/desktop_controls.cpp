/*
 * Links the radio controller with the desktop's media controls and the sleep watch. Each frame a
 * snapshot of the controller becomes a MediaState and informs both; commands come back through
 * callbacks that call the controller or, for the window, SDL. The first frame sets up both links.
 */
#include "window/desktop_controls.h"

#include <SDL.h>

#include <cmath>
#include <string>
#include <utility>

#include "base/log.h"

namespace pellowin {
namespace {

MediaState media_state(const RadioSnapshot& snapshot) {
  return {snapshot.playback != PlaybackState::Stopped, std::string(quality_text(snapshot.quality)),
          snapshot.volume};
}

// The window whose frame is being drawn.
void raise_window() {
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  if (window == nullptr) return;
  SDL_RestoreWindow(window);
  SDL_RaiseWindow(window);
}

// As the window's close button does.
void close_window() {
  SDL_Event event{};
  event.type = SDL_QUIT;
  SDL_PushEvent(&event);
}

}  // namespace

void DesktopControls::follow() {
  if (!opened_) open();
  const MediaState state = media_state(controller_.take_snapshot());
  if (media_) media_->show(state);
  // Needs no check, unlike media_: open() fills sleep_ whether or not the media controls open.
  sleep_->keep_awake(state.playing);
}

void DesktopControls::open() {
  // Set before the attempt, so a failure is logged once and not retried every frame.
  opened_ = true;
  // The callbacks hold this reference, not the DesktopControls, so the controller must outlive
  // them.
  RadioController& controller = controller_;
  MediaCommands commands{
      .play = [&controller] { controller.play(); },
      .stop = [&controller] { controller.stop(); },
      .toggle =
          [&controller] {
            if (controller.take_snapshot().playback == PlaybackState::Stopped) {
              controller.play();
            } else {
              controller.stop();
            }
          },
      .set_volume =
          [&controller](double volume) {
            // NaN would survive the cast to float, so it is dropped here.
            if (!std::isnan(volume)) controller.set_volume(static_cast<float>(volume));
          },
      .raise = raise_window,
      .quit = close_window,
  };
  // After waking, the window offers Play: a stream cut off by the sleep would not come back.
  sleep_.emplace([&controller] { controller.stop(); });
  auto media = MediaControls::open(std::move(commands), media_state(controller_.take_snapshot()));
  if (media) {
    media_ = std::move(*media);
  } else if (media.error().kind != MediaControlsError::Kind::NoDesktop) {
    log_write(LogLevel::Warn, CLIENT_TARGET, CLIENT_TARGET, __FILE__, __LINE__,
              "the desktop's media controls cannot reach the program: " + media.error().text);
  }
}

}  // namespace pellowin
