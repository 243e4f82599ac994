// Start-up and shutdown: builds every long-lived object once, runs the window, then closes the
// audio output. Command-line arguments are ignored.
#include <SDL.h>

#include <expected>
#include <string>
#include <utility>

#include "app/queue_list.h"
#include "app/radio_controller.h"
#include "base/fatal.h"
#include "base/log.h"
#include "platform/heap.h"
#include "platform/std_streams.h"
#include "platform/stderr_stream.h"
#include "playback/audio_output.h"
#include "playback/audio_player.h"
#include "service/service_client.h"
#include "ui/panel.h"
#include "window/desktop_controls.h"
#include "window/desktop_identity.h"
#include "window/window.h"

namespace pellowin {
namespace {

constexpr const char* APP_NAME = "Pellowin Radio";
constexpr WindowSize WINDOW_SIZE{320.0f, 240.0f};

ServiceClient create_client() {
  auto client = ServiceClient::create();
  if (!client) fatal_error("cannot create the HTTP client: " + client.error().text());
  return std::move(*client);
}

WindowOptions window_options(std::string startup_id) {
  WindowOptions options;
  options.startup_id = std::move(startup_id);
  options.inner_size = WINDOW_SIZE;
  options.min_inner_size = WINDOW_SIZE;
  options.max_inner_size = WINDOW_SIZE;
  return options;
}

// Runs the window until the user closes it. The controller goes before this returns: its
// threads are stopped and joined, the start in progress and the playing stream's network waits
// cancelled, so closing the output afterwards waits for no read.
std::expected<void, WindowError> run_controlled_window(const ServiceClient& client,
                                                       const AudioOutput& output,
                                                       std::string startup_id) {
  RadioController controller(client, attach_player(output), QueueList());
  DesktopControls desktop(controller);
  // The screensaver and the screen lock come as with any program, also while the radio plays.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  return run_window(
      APP_NAME, window_options(std::move(startup_id)),
      [&controller, &desktop](AccessibleFrame& frame, ShownCodepoints& shown) {
        draw_panel(controller, frame, shown);
        desktop.follow();
      },
      [&output](const SDL_Event& event) { handle_audio_event(output, event); });
}

// Runs the program; a failure it returns has released everything start-up created.
std::expected<void, std::string> run() {
  std::string startup_id = prepare_desktop_identity(APP_NAME);
  log_init();
  const ServiceClient client = create_client();
  auto output = open_default_output();
  if (!output) return std::unexpected(output.error().text());
  auto ran = run_controlled_window(client, *output, std::move(startup_id));
  close_output(*output);
  if (!ran) return std::unexpected(ran.error().text());
  return {};
}

}  // namespace
}  // namespace pellowin

int main(int, char**) {
  pellowin::map_large_blocks();
  pellowin::prepare_standard_streams();
  const auto outcome = pellowin::run();
  if (!outcome) {
    pellowin::write_stderr_line("Error: " + outcome.error());
    return 1;
  }
  return 0;
}
