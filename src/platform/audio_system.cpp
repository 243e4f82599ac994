/*
 * Outside Windows, opens ALSA's default playback device briefly to read which sample format,
 * channel count and rate it takes, then closes it without playing anything. A failure at any step
 * gives nullopt, while a device with none of the listed formats still yields a configuration, with
 * format 0. On Windows both functions do nothing.
 */
#include "platform/audio_system.h"

#ifndef _WIN32
#include <alsa/asoundlib.h>
#endif

#include <array>
#include <utility>

namespace pellowin {

#ifdef _WIN32

void silence_audio_system_messages() {}

std::optional<NativeOutputConfig> native_default_output() { return std::nullopt; }

#else

namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

constexpr unsigned PREFERRED_CHANNELS = 2;
constexpr unsigned PREFERRED_RATE = 48000;

// Best first: the formats the mixer's floats can be converted to, in the machine's byte order.
constexpr std::array<std::pair<snd_pcm_format_t, SDL_AudioFormat>, 3> FORMATS{{
    {SND_PCM_FORMAT_FLOAT, AUDIO_F32SYS},
    {SND_PCM_FORMAT_S32, AUDIO_S32SYS},
    {SND_PCM_FORMAT_S16, AUDIO_S16SYS},
}};

SDL_AudioFormat chosen_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  for (const auto& [alsa_format, sdl_format] : FORMATS) {
    // Only tests the format and leaves params as they are, so the choice does not narrow the
    // channels and rates still on offer.
    if (snd_pcm_hw_params_test_format(pcm, params, alsa_format) == 0) return sdl_format;
  }
  return 0;
}

std::optional<NativeOutputConfig> read_configuration(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* params = nullptr;
  // Allocated on this function's stack: it needs no free, but must not outlive the call.
  snd_pcm_hw_params_alloca(&params);
  if (snd_pcm_hw_params_any(pcm, params) < 0) return std::nullopt;
  NativeOutputConfig config;
  config.format = chosen_format(pcm, params);
  unsigned channels = PREFERRED_CHANNELS;
  unsigned rate = PREFERRED_RATE;
  // Each call writes back the nearest value the device takes and narrows params to it, so a device
  // fixed at 44100 Hz turns rate from 48000 into 44100. Counts above 255 would not fit the
  // channels field.
  if (snd_pcm_hw_params_set_channels_near(pcm, params, &channels) < 0 ||
      snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr) < 0 || channels > 255) {
    return std::nullopt;
  }
  config.channels = static_cast<std::uint8_t>(channels);
  config.sample_rate = static_cast<int>(rate);
  return config;
}

}  // namespace

void silence_audio_system_messages() { snd_lib_error_set_handler(ignore_alsa_message); }

std::optional<NativeOutputConfig> native_default_output() {
  snd_pcm_t* pcm = nullptr;
  // Without these, a plug device accepts every configuration and converts it to its own.
  constexpr int AS_CONFIGURED =
      SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
  // Non-blocking, so a busy device fails at once instead of holding up the caller.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK | AS_CONFIGURED) <
      0) {
    return std::nullopt;
  }
  std::optional<NativeOutputConfig> config = read_configuration(pcm);
  snd_pcm_close(pcm);
  return config;
}

#endif

}  // namespace pellowin
