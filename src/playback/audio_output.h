// The default audio output device, opened once at start-up, and its mixer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

class AudioOutput {
 public:
  AudioFormat format() const;  // channel count and sample rate the device was opened with
  // The device's sample format; the mixer's float samples are converted to it.
  SampleFormat sample_format() const;

  // Hands a source to the mixer; the audio thread takes it up at its next pull.
  void add_to_mixer(std::shared_ptr<Source> source) const;

  // True after the device went away under the program.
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
