#include "app/radio_controller.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "service/requests.h"

namespace pellowin {

RadioController::RadioController(ServiceClient client, AudioPlayer player, QueueList queue,
                                 Delay poll_interval)
    : app_{std::move(player), std::move(client), std::string(), std::move(queue),
           StreamQuality::HQ},
      poller_(spawn_thread(
          [client = app_.client, queue = app_.queue, poll_interval](std::stop_token stop) {
            queue_poller(client, queue, std::move(stop), poll_interval);
          })),
      sender_(spawn_thread([this, client = app_.client, queue = app_.queue](std::stop_token stop) {
        send_commands(client, queue, std::move(stop));
      })) {}

RadioController::~RadioController() {
  // Every wait below ends at its stop, so the joins are short.
  starter_.cancel();
  sender_.request_stop();
  poller_.request_stop();
  sender_.join();  // before the refreshes: it starts them
  refreshes_.stop_and_join();
  poller_.join();
}

void RadioController::play() {
  if (playback_state() != PlaybackState::Stopped) return;
  starter_.start(app_.quality);
}

void RadioController::stop() {
  if (playback_state() == PlaybackState::Stopped) return;
  // Also ends a start still connecting.
  starter_.cancel();
  app_.player.request_stop();
}

void RadioController::choose_quality(StreamQuality quality) {
  if (quality == app_.quality) return;
  app_.quality = quality;
  app_.player.request_stop();
  starter_.start(quality);  // cancels a start still connecting
}

void RadioController::set_volume(float volume) {
  app_.player.set_volume(std::clamp(volume, 0.0f, 1.0f));
}

void RadioController::push() { send({Command::Kind::Push, app_.request_text}); }

void RadioController::shift() { send({Command::Kind::Shift, {}}); }

RadioSnapshot RadioController::take_snapshot() {
  std::vector<std::string> taken;
  RadioSnapshot snapshot;
  {
    std::lock_guard guard(commands_lock_);
    taken.swap(taken_);
    snapshot.push_in_flight = in_flight(Command::Kind::Push);
    snapshot.shift_in_flight = in_flight(Command::Kind::Shift);
  }
  // A field edited since its text was sent keeps what the listener typed.
  for (const std::string& text : taken) {
    if (app_.request_text == text) app_.request_text.clear();
  }
  snapshot.playback = playback_state();
  snapshot.quality = app_.quality;
  snapshot.volume = app_.player.get_volume();
  return snapshot;
}

// Whatever is still queued after a device loss never plays: the stream counts as stopped.
PlaybackState RadioController::playback_state() const {
  if (starter_.starting()) return PlaybackState::Starting;
  if (app_.player.queued_count() != 0 && !app_.player.output_lost()) {
    return PlaybackState::Playing;
  }
  return PlaybackState::Stopped;
}

bool RadioController::in_flight(Command::Kind kind) const {
  const auto of_kind = [kind](const Command& command) { return command.kind == kind; };
  return (on_its_way_ && of_kind(*on_its_way_)) || std::ranges::any_of(waiting_, of_kind);
}

void RadioController::send(Command command) {
  {
    std::lock_guard guard(commands_lock_);
    const auto same_push = [&](const Command& other) {
      return other.kind == Command::Kind::Push && other.text == command.text;
    };
    // A second press on Push while its text is on its way would send it twice.
    if (command.kind == Command::Kind::Push &&
        ((on_its_way_ && same_push(*on_its_way_)) || std::ranges::any_of(waiting_, same_push))) {
      return;
    }
    waiting_.push_back(std::move(command));
  }
  commands_changed_.notify_one();
}

void RadioController::send_commands(const ServiceClient& client, const QueueList& queue,
                                    std::stop_token stop) {
  std::unique_lock guard(commands_lock_);
  while (commands_changed_.wait(guard, stop, [this] { return !waiting_.empty(); })) {
    on_its_way_ = std::move(waiting_.front());
    waiting_.pop_front();
    const Command command = *on_its_way_;
    guard.unlock();
    answer(command, client, queue, stop);
    guard.lock();
    on_its_way_.reset();
  }
}

// Sends one command and starts the refresh that follows its answer, whatever the answer. A
// command cancelled by the controller's end is no failure and refreshes nothing.
void RadioController::answer(const Command& command, const ServiceClient& client,
                             const QueueList& queue, std::stop_token stop) {
  const bool push = command.kind == Command::Kind::Push;
  auto answered = push ? push_request(client, command.text, stop) : shift_queue(client, stop);
  if (stop.stop_requested()) return;
  if (!answered) {
    log_failure(answered.error());  // a failed push keeps its text in the field
  } else if (push) {
    std::lock_guard guard(commands_lock_);
    taken_.push_back(command.text);
  }
  spawn_delayed_refresh(refreshes_, client, queue, REFRESH_DELAY);
}

}  // namespace pellowin
