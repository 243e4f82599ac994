// The output's device: which one is opened, in which configuration, and how its loss is told.
#pragma once

#include <expected>

#include "playback/audio_output.h"
#include "playback/audio_output_shared.h"

namespace pellowin {

// Keeps the audio libraries' own messages off standard error; once per process.
void quiet_library_messages();

// A failure of `kind` in SDL's own words.
OutputOpenError sdl_error(OutputOpenError::Kind kind);

// Opens the default device at its default configuration, or else any other output device that
// works, and starts it for `shared`; the default device's error when none opens. Under
// `shared.device_mutex`.
std::expected<void, OutputOpenError> open_device(AudioOutput::Shared& shared);

// Writes the "audio stream error: " line for the device's loss, once per device.
void report_loss(AudioOutput::Shared& shared);

}  // namespace pellowin
