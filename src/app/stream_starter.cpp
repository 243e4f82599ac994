/*
 * Passes start requests from the caller's thread to one worker thread through a single slot.
 * start() fills wanted_ and wakes run(), which turns the request into current_ within one hold of
 * lock_, so starting() sees no gap between the two. cancel() empties the slot and requests the
 * stop of the start in progress, without waiting for it to end.
 */
#include "app/stream_starter.h"

#include <utility>

#include "app/thread_group.h"
#include "base/log.h"
#include "playback/stream_source.h"

namespace pellowin {

StreamStarter::StreamStarter(ServiceClient client, AudioPlayer& player)
    : client_(std::move(client)),
      player_(player),
      thread_(spawn_thread([this](std::stop_token ending) { run(std::move(ending)); })) {}

StreamStarter::~StreamStarter() { cancel(); }

void StreamStarter::start(StreamQuality quality, std::source_location caller) {
  cancel();
  if (!player_.restore_output()) return;
  {
    std::lock_guard guard(lock_);
    wanted_ = Wanted{quality, caller};
  }
  wanted_changed_.notify_all();
}

void StreamStarter::cancel() {
  std::optional<std::stop_source> in_progress;
  {
    std::lock_guard guard(lock_);
    wanted_.reset();
    // The copy shares its stop state with current_, so the stop can be requested after lock_ is
    // released; stop callbacks run inside request_stop() and would otherwise run under lock_.
    in_progress = current_;
  }
  // Ends the start's waits for the service and for the player.
  if (in_progress) in_progress->request_stop();
}

bool StreamStarter::starting() const {
  std::lock_guard guard(lock_);
  return wanted_ || current_;
}

void StreamStarter::run(std::stop_token ending) {
  std::unique_lock guard(lock_);
  while (wanted_changed_.wait(guard, ending, [this] { return wanted_.has_value(); })) {
    const Wanted wanted = *std::exchange(wanted_, std::nullopt);
    const std::stop_source stop;
    current_ = stop;
    guard.unlock();
    // The stream keeps the start's stop as its own: the player stops it from then on.
    auto played = play_stream(client_, player_, wanted.quality, stop);
    if (!played && !stop.stop_requested()) log_failure(played.error(), wanted.caller);
    guard.lock();
    current_.reset();
  }
}

}  // namespace pellowin
