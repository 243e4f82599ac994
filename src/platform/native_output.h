// The default audio output's own configuration, for audio drivers that cannot tell it: SDL's ALSA
// driver cannot, so without this the output would be opened in a format alsa-lib then converts
// (and resamples) on every period, silence included.
#pragma once

#include <SDL2/SDL_audio.h>

#include <cstdint>
#include <optional>

namespace pellowin {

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
