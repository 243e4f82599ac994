// Starts the live stream off the window thread, so that a slow or stalled service never freezes
// the window: one start at a time, on a thread of its own, cancelled by the next start, by Stop
// and by the starter's release.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <source_location>
#include <stop_token>
#include <thread>

#include "playback/audio_player.h"
#include "service/endpoints.h"
#include "service/service_client.h"

namespace pellowin {

class StreamStarter {
 public:
  // `player` must outlive the starter.
  StreamStarter(ServiceClient client, AudioPlayer& player);
  ~StreamStarter();  // cancels the start in progress and waits for its thread
  StreamStarter(const StreamStarter&) = delete;
  StreamStarter& operator=(const StreamStarter&) = delete;

  // Cancels a start in progress, then starts the stream for `quality`; a failure is logged as an
  // error record from `caller`'s call site. After a device loss the output is reopened first; when
  // that fails, nothing starts. Window thread.
  void start(StreamQuality quality, std::source_location caller = std::source_location::current());

  // Cancels the start in progress, if any; a stream already appended is the player's to stop.
  void cancel();

  // From start() until the stream has been appended, has failed or was cancelled.
  bool starting() const;

 private:
  struct Wanted {
    StreamQuality quality;
    std::source_location caller;
  };

  void run(std::stop_token ending);

  ServiceClient client_;
  AudioPlayer& player_;
  mutable std::mutex lock_;
  std::condition_variable_any wanted_changed_;
  std::optional<Wanted> wanted_;             // guarded by lock_: asked for, not yet begun
  std::optional<std::stop_source> current_;  // guarded by lock_: the start in progress
  std::jthread thread_;                      // last: it uses the members above
};

}  // namespace pellowin
