// Start-up and shutdown: builds every long-lived object once, runs the window, then closes the
// audio output. Command-line arguments are ignored.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "app/queue_list.h"
#include "app/radio_app.h"
#include "app/refresh.h"
#include "base/fatal.h"
#include "base/log.h"
#include "main/window.h"
#include "platform/std_streams.h"
#include "platform/stderr_stream.h"
#include "playback/audio_output.h"
#include "playback/audio_player.h"
#include "service/service_client.h"
#include "ui/panel.h"

namespace pellowin {
namespace {

constexpr const char* APP_NAME = "Pellowin Radio";
constexpr WindowSize WINDOW_SIZE{320.0f, 240.0f};

ServiceClient create_client() {
  auto client = ServiceClient::create();
  if (!client) fatal_error("cannot create the HTTP client: " + client.error().text());
  return std::move(*client);
}

WindowOptions window_options() {
  WindowOptions options;
  options.inner_size = WINDOW_SIZE;
  options.min_inner_size = WINDOW_SIZE;
  options.max_inner_size = WINDOW_SIZE;
  return options;
}

// Runs the program; a failure it returns has released everything start-up created.
std::expected<void, std::string> run() {
  log_init();
  ServiceClient client = create_client();
  auto output = open_default_output();
  if (!output) return std::unexpected(output.error().text());
  AudioPlayer player = attach_player(*output);
  QueueList queue;
  start_queue_poller(client, queue);
  const WindowOptions options = window_options();
  auto app = std::make_unique<RadioApp>(std::move(player), client, std::string(), queue,
                                        StreamQuality::HQ);

  // Releasing the app cancels the start in progress and the playing stream's network waits, so
  // closing the output waits for no read. Nothing else is aborted: the poller's request in
  // flight ends with the process and logs nothing.
  auto ran = run_window(
      APP_NAME, options,
      [app = std::move(app)](AccessibleFrame& frame) { draw_panel(*app, frame); },
      [&output = *output](const SDL_Event& event) { handle_audio_event(output, event); });
  close_output(*output);
  if (!ran) return std::unexpected(ran.error().text());
  return {};
}

}  // namespace
}  // namespace pellowin

// The poller, the HTTP worker and the libraries' own threads are still running: end the process
// without running static destructors and exit handlers (OpenSSL's, LLVM's) under their feet.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

int main(int, char**) {
  pellowin::prepare_standard_streams();
  const auto outcome = pellowin::run();
  if (!outcome) {
    pellowin::write_stderr_line("Error: " + outcome.error());
    end_process(1);
  }
  end_process(0);
}
