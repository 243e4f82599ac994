// A queue of sources played one after the other through the output, with a stop flag and a
// volume that the window thread writes and the audio thread applies every CONTROL_PERIOD.
#pragma once

#include <cstddef>
#include <memory>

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
  ~AudioPlayer();  // keep-alive off and `stopped` set: whatever plays ends at its next refresh

  // Appends behind whatever is queued; after a stop it first waits (bounded) for the end of the
  // stopped source.
  void enqueue_source(std::unique_ptr<Source> source);
  void request_stop();
  std::size_t queued_count() const;
  bool stopped() const;
  float get_volume() const;
  void set_volume(float volume);

  struct Shared;

 private:
  friend AudioPlayer attach_player(const AudioOutput& output);
  explicit AudioPlayer(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

AudioPlayer attach_player(const AudioOutput& output);

}  // namespace pellowin
