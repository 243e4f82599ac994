// The default audio output device, opened once at start-up, and its mixer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "playback/device_samples.h"
#include "playback/source.h"

union SDL_Event;

namespace pellowin {

struct OutputOpenError {
  enum class Kind {
    PlayFailure,
    DefaultConfigFailure,
    BuildFailure,
    ConfigListingFailure,
    NoDevice,
    UnsupportedSampleFormat
  };
  Kind kind;
  std::string detail;  // the audio library's own words

  // What start-up prints after "Error: ".
  std::string text() const;
};
static_assert(ErrorValue<OutputOpenError>);

// How long the output keeps its device open without a user: an open stream playing silence
// keeps the sound server from suspending the card, so an idle program lets it go.
inline constexpr std::chrono::milliseconds IDLE_CLOSE_DELAY{3000};

// The sources that want to be heard, and since when there has been none.
class OutputUsers {
 public:
  OutputUsers();
  void add();
  void remove();  // any thread, the audio thread included: it waits for no other
  // Something is about to want the device: the idle time starts again.
  void touch();
  // No user for `delay` now.
  bool idle_for(std::chrono::milliseconds delay);
  // Waits until there has been no user for `delay` since a moment other than `handled`, and
  // gives that moment; std::nullopt when `stop` is requested first.
  std::optional<std::chrono::steady_clock::time_point> wait_idle(
      std::chrono::milliseconds delay, std::optional<std::chrono::steady_clock::time_point> handled,
      std::stop_token stop);

 private:
  std::atomic<std::size_t> count_{0};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::chrono::steady_clock::time_point idle_since_;  // guarded by mutex_
};

class AudioOutput {
 public:
  AudioFormat format() const;  // channel count and sample rate the device was opened with
  // The device's sample format; the mixer's float samples are converted to it.
  SampleFormat sample_format() const;

  // Hands a source to the mixer; the audio thread takes it up at its next pull.
  void add_to_mixer(std::shared_ptr<Source> source) const;

  // A source that wants to be heard: the device stays open while it has one, and closes
  // IDLE_CLOSE_DELAY after the last one went. Adding one opens the device again when it was closed
  // for idleness; the error when that fails, and the output then counts as lost.
  std::expected<void, OutputOpenError> add_user() const;
  // Where a user that ends says so (OutputUsers::remove), from any thread.
  std::shared_ptr<OutputUsers> users() const;
  // Something is about to be played (a Play): opens the device again if it was closed for
  // idleness, and restarts the idle time. Any thread but the audio thread.
  std::expected<void, OutputOpenError> wake() const;

  // True after the device went away under the program (not when the output closed it for
  // idleness).
  bool device_lost() const;

  // Opens the default device again after it went away, keeping the mixer's sources.
  std::expected<void, OutputOpenError> reopen() const;

  struct Shared;

 private:
  explicit AudioOutput(std::shared_ptr<Shared> shared);
  friend std::expected<AudioOutput, OutputOpenError> open_default_output();
  friend void close_output(AudioOutput& output);
  friend class PulledOutput;
  std::shared_ptr<Shared> shared_;
};

std::expected<AudioOutput, OutputOpenError> open_default_output();

// Device buffer size in frames for a sample rate: 1 below 40 Hz, else the power of two nearest to
// rate / 20 (a tie goes to the lower one), about 43 to 46 ms at the common rates.
std::uint32_t buffer_frames_for_rate(std::uint32_t sample_rate);

// The window's event loop passes every SDL event here: the removal of this output's device writes
// the "audio stream error: " line (once per device; device_lost() notices it without events too).
void handle_audio_event(const AudioOutput& output, const SDL_Event& event);

// Stops pulling, releases the device and writes the close notice line.
void close_output(AudioOutput& output);

}  // namespace pellowin
