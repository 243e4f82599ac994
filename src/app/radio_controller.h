// The one place every input of the program calls: the window's rows (pointer and keyboard), the
// screen reader's requests and the desktop's media controls. It owns the listener's intents and
// all the background work behind them: the stream start, the queue poller, Push and Shift, and
// the refreshes that follow them. Every thread it starts is stopped and joined when it goes.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/queue_list.h"
#include "app/radio_app.h"
#include "app/refresh.h"
#include "app/stream_starter.h"
#include "app/thread_group.h"
#include "playback/audio_player.h"
#include "service/endpoints.h"
#include "service/service_client.h"

namespace pellowin {

enum class PlaybackState {
  Stopped,
  Starting,  // the stream is being requested and its decoder prepared
  Playing,
};

// What the rows draw from, taken once per frame.
struct RadioSnapshot {
  PlaybackState playback = PlaybackState::Stopped;
  StreamQuality quality = StreamQuality::HQ;
  float volume = 1.0f;
  bool push_in_flight = false;   // sent or waiting to be sent, not yet answered
  bool shift_in_flight = false;  // likewise
};

class RadioController {
 public:
  // Builds the application record from these handles (an empty request text, HQ) and starts the
  // queue poller, which refreshes at once and then `poll_interval` after each refresh.
  RadioController(ServiceClient client, AudioPlayer player, QueueList queue,
                  Delay poll_interval = QUEUE_POLL_INTERVAL);
  // Stops every thread it started and waits for them: requests in flight and the stream start
  // are cancelled, so this takes no longer than their cancellation. Then the player stops.
  ~RadioController();
  RadioController(const RadioController&) = delete;
  RadioController& operator=(const RadioController&) = delete;

  // The intents, all called on the window thread. None of them waits for the network.
  void play();  // starts the stream of the current quality; nothing while starting or playing
  void stop();  // stops it, or the start in progress; nothing while stopped
  // Another quality (re)starts the stream on it, playing or not; the current one does nothing.
  void choose_quality(StreamQuality quality);
  void set_volume(float volume);  // clamped to 0..1
  // Sends the request text. A Push of the text already on its way sends nothing more; another
  // text waits behind it. Once the service has taken it, the field empties unless it has been
  // edited since; a failure keeps it. A refresh follows each answer half a second later.
  void push();
  void shift();  // one shift of the queue per call, in order with the pushes

  // The request field's text, which the field edits in place. Window thread.
  std::string& request_text() { return app_.request_text; }
  const QueueList& queue() const { return app_.queue; }

  // Applies the answers that came meanwhile (an answered push empties the field), then says what
  // to draw. Window thread, once per frame.
  RadioSnapshot take_snapshot();

 private:
  struct Command {
    enum class Kind { Push, Shift };
    Kind kind;
    std::string text;  // what a push sends
  };

  PlaybackState playback_state() const;
  void send(Command command);
  // The sender thread, with handles of its own.
  void send_commands(const ServiceClient& client, const QueueList& queue, std::stop_token stop);
  void answer(const Command& command, const ServiceClient& client, const QueueList& queue,
              std::stop_token stop);

  RadioApp app_;
  StreamStarter starter_{app_.client, app_.player};

  bool in_flight(Command::Kind kind) const;  // under commands_lock_

  mutable std::mutex commands_lock_;  // guards the three below
  std::condition_variable_any commands_changed_;
  std::deque<Command> waiting_;
  std::optional<Command> on_its_way_;
  std::vector<std::string> taken_;  // pushed texts the service took, not yet applied to the field

  ThreadGroup refreshes_;
  std::jthread poller_;
  std::jthread sender_;  // last: it uses the members above
};

}  // namespace pellowin
