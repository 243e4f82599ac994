// The default audio output device, opened once at start-up, and its mixer.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "playback/source.h"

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
  std::string debug_description() const;
};

class AudioOutput {
 public:
  AudioFormat format() const;  // channel count and sample rate the device was opened with

  // Hands a source to the mixer; the audio thread takes it up at its next pull.
  void add_to_mixer(std::shared_ptr<Source> source) const;

  // True after the device went away under the program.
  bool device_lost() const;

  // Opens the default device again after it went away, keeping the mixer's sources.
  std::expected<void, OutputOpenError> reopen() const;

  struct Shared;
  explicit AudioOutput(std::shared_ptr<Shared> shared);

 private:
  std::shared_ptr<Shared> shared_;
};

std::expected<AudioOutput, OutputOpenError> open_default_output();

// Stops pulling, releases the device and writes the close notice line.
void close_output(AudioOutput& output);

}  // namespace pellowin
