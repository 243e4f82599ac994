// What the audio output needs from the system's audio layer beneath SDL (ALSA on Linux; nothing
// on Windows, where SDL tells all of it).
#pragma once

#include <SDL2/SDL_audio.h>

#include <cstdint>
#include <optional>

namespace pellowin {

// alsa-lib writes its own failures to standard error; the program's lines are the only ones
// wanted there.
void silence_audio_system_messages();

// The default output's own configuration, for when SDL cannot tell it: SDL's ALSA driver cannot,
// and without it the output would be opened in a format alsa-lib then converts (and resamples)
// on every period, silence included.
struct NativeOutputConfig {
  std::uint8_t channels = 0;
  int sample_rate = 0;
  // AUDIO_F32SYS, AUDIO_S32SYS or AUDIO_S16SYS; 0 when the device takes none of these, and the
  // samples are then handed over as floats for the system to convert.
  SDL_AudioFormat format = 0;
};

// ALSA's default device as it is configured, read without alsa-lib's automatic conversions.
// Where the device accepts a range, the choice nearest to stereo at 48000 Hz with the most
// precise of the formats above. std::nullopt where there is no such device, or no ALSA.
std::optional<NativeOutputConfig> native_default_output();

}  // namespace pellowin
