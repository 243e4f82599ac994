// A queue of sources played one after the other through the output, with a stop and a volume
// that other threads request and the audio thread applies every CONTROL_PERIOD.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>

#include "playback/audio_output.h"
#include "playback/source.h"

namespace pellowin {

inline constexpr float CONTROL_PERIOD_SECONDS = 0.005f;

// Samples of a source between two control refreshes: 5 ms of its audio, at least 1.
std::size_t control_period(AudioFormat format);

class AudioPlayer {
 public:
  AudioPlayer(AudioPlayer&&) noexcept;
  AudioPlayer& operator=(AudioPlayer&&) noexcept;
  ~AudioPlayer();  // keep-alive off and a stop: whatever plays ends at its next refresh

  // Appends behind whatever is queued. `stop` ends this source at its next control refresh: the
  // player requests it at the next stop, and its owner may too (the live stream's reads wait on
  // it, so that a stop also ends a read that waits for the network). A source whose stop was
  // requested before it could be appended is dropped. After a stop, first waits until the
  // stopped sources have ended (one device buffer, as their waits end too), or `stop` is
  // requested. Opens the output's device again if it was closed for idleness. Any thread but the
  // audio thread.
  void enqueue_source(std::unique_ptr<Source> source, std::stop_source stop = {});
  // Requests the stop of every source appended so far; none of them plays past its next control
  // refresh, whatever waits follow. Any thread.
  void request_stop();
  std::size_t queued_count() const;
  bool stopped() const;  // a stop was requested after the last append
  float get_volume() const;
  void set_volume(float volume);

  // True while the output's device is gone: nothing pulls, so queued sources never end. Window
  // thread.
  bool output_lost() const;
  // What a Play does first. After a device loss: stops whatever is queued and opens the output
  // again; after an idle close: opens it again, before the stream is there to be played. False,
  // with an "audio stream error: " line, when it cannot be reopened. Window thread.
  bool restore_output();

  struct Shared;

 private:
  friend AudioPlayer attach_player(const AudioOutput& output);
  explicit AudioPlayer(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

AudioPlayer attach_player(const AudioOutput& output);

}  // namespace pellowin
