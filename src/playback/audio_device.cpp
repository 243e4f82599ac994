#include "playback/audio_device.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "platform/audio_session.h"
#include "platform/audio_system.h"
#include "platform/stderr_stream.h"
#include "playback/audio_mixer.h"

namespace pellowin {
namespace {

using Kind = OutputOpenError::Kind;

// What the default device is asked for when neither the driver nor the system can tell its default
// configuration: the device may change rate and channels, and the obtained ones are the output's.
constexpr int PREFERRED_RATE = 48000;
constexpr int PREFERRED_CHANNELS = 2;

// SDL cannot list a device's supported configuration ranges (it converts to whatever the device
// takes), so the fallback tries these stand-ins, best first: stereo, then mono, each from 8000 to
// 48000 Hz.
struct RateRange {
  std::uint8_t channels;
  int lowest;
  int highest;
};
constexpr std::array<RateRange, 2> FALLBACK_RANGES{{{2, 8000, 48000}, {1, 8000, 48000}}};

// SDL_AudioSpec::samples is 16-bit; the buffer rule stays far below this for real rates.
constexpr std::uint32_t MAX_BUFFER_FRAMES = 32768;

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::PlayFailure:
      return "PlayFailure";
    case Kind::DefaultConfigFailure:
      return "DefaultConfigFailure";
    case Kind::BuildFailure:
      return "BuildFailure";
    case Kind::ConfigListingFailure:
      return "ConfigListingFailure";
    case Kind::NoDevice:
      return "NoDevice";
    case Kind::UnsupportedSampleFormat:
      return "UnsupportedSampleFormat";
  }
  return "Unknown";
}

void audio_callback(void* userdata, Uint8* stream, int length) {
  auto& shared = *static_cast<AudioOutput::Shared*>(userdata);
  const std::span device_buffer(reinterpret_cast<std::byte*>(stream),
                                static_cast<std::size_t>(length));
  if (shared.sample_format == SampleFormat::F32) {
    mix_into(shared, {reinterpret_cast<float*>(stream), device_buffer.size() / sizeof(float)});
    return;
  }
  // Sized when the device was opened: the callback allocates nothing.
  shared.device_mix.resize(device_buffer.size() / bytes_per_sample(shared.sample_format));
  mix_into(shared, shared.device_mix);
  write_device_samples(shared.device_mix, shared.sample_format, device_buffer);
}

// The sample formats the mixer's floats can be converted to.
std::optional<SampleFormat> sample_format_of(SDL_AudioFormat format) {
  switch (format) {
    case AUDIO_F32SYS:
      return SampleFormat::F32;
    case AUDIO_S32SYS:
      return SampleFormat::S32;
    case AUDIO_S16SYS:
      return SampleFormat::S16;
    default:
      return std::nullopt;
  }
}

// A device's own sample format when the mixer can produce it, else floats for SDL to convert.
SDL_AudioFormat producible(SDL_AudioFormat device_format) {
  return sample_format_of(device_format) ? device_format : AUDIO_F32SYS;
}

struct DeviceRequest {
  const char* name;  // nullptr: the system's default device
  int sample_rate;
  std::uint8_t channels;
  SDL_AudioFormat format;
  std::uint32_t buffer_frames;  // 0: the library's default size
  int allowed_changes;
};

// Opens and starts one device for `shared`; on success it is the output's device and format.
std::optional<OutputOpenError> open_and_start(AudioOutput::Shared& shared, DeviceRequest request) {
  SDL_AudioSpec wanted{};
  wanted.freq = request.sample_rate;
  wanted.format = request.format;
  wanted.channels = request.channels;
  wanted.samples = static_cast<Uint16>(std::min(request.buffer_frames, MAX_BUFFER_FRAMES));
  wanted.callback = audio_callback;
  wanted.userdata = &shared;
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(request.name, 0, &wanted, &obtained, request.allowed_changes);
  if (device == 0) return sdl_error(Kind::BuildFailure);
  const std::optional<SampleFormat> sample_format = sample_format_of(obtained.format);
  if (!sample_format) {
    SDL_CloseAudioDevice(device);
    return OutputOpenError{Kind::UnsupportedSampleFormat,
                           "the device was opened with a sample format other than 32-bit float, "
                           "32-bit or 16-bit integer"};
  }
  // The callback starts only after unpausing, so it sees this format.
  shared.format = {obtained.channels, static_cast<std::uint32_t>(obtained.freq)};
  shared.sample_format = *sample_format;
  shared.device_mix.resize(obtained.size / bytes_per_sample(*sample_format));
  shared.device = device;
  SDL_PauseAudioDevice(device, 0);
  if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
    OutputOpenError error = sdl_error(Kind::PlayFailure);
    SDL_CloseAudioDevice(device);
    shared.device = 0;
    return error;
  }
  shared.reopenable = true;
  shared.loss_reported = false;
  return std::nullopt;
}

DeviceRequest buffer_rule_request(const char* name, int sample_rate, std::uint8_t channels,
                                  SDL_AudioFormat format, int allowed_changes) {
  return {name,
          sample_rate,
          channels,
          producible(format),
          buffer_frames_for_rate(static_cast<std::uint32_t>(sample_rate)),
          allowed_changes};
}

// The default device's configuration as the audio driver, or else the system, tells it.
std::optional<DeviceRequest> default_configuration_request() {
  SDL_AudioSpec spec{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
    SDL_free(name);
    return buffer_rule_request(nullptr, spec.freq, spec.channels, spec.format, 0);
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr || std::string_view(driver) != "alsa") return std::nullopt;
  const std::optional<NativeOutputConfig> native = native_default_output();
  if (!native) return std::nullopt;
  return buffer_rule_request(nullptr, native->sample_rate, native->channels, native->format, 0);
}

// The default device at its default configuration; the error is kept for when the fallback fails.
std::optional<OutputOpenError> open_default_device(AudioOutput::Shared& shared) {
  if (const std::optional<DeviceRequest> request = default_configuration_request()) {
    return open_and_start(shared, *request);
  }
  // The configuration cannot be had: opening the device is the only way to learn whether there
  // is one.
  std::optional<OutputOpenError> error = open_and_start(
      shared,
      buffer_rule_request(nullptr, PREFERRED_RATE, PREFERRED_CHANNELS, AUDIO_F32SYS,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE));
  if (error && error->kind == Kind::BuildFailure) error->kind = Kind::NoDevice;
  return error;
}

// The system's mixer shows the program under the name it gives its audio (SDL's hint, which
// start-up sets) rather than under the executable's; without it the name stays the system's choice.
void name_session() {
  const char* name = SDL_GetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME);
  if (name == nullptr) return;
  if (auto named = name_audio_session(name); !named) {
    log_debug("the audio session keeps the system's name for it: " + named.error());
  }
}

bool is_null_device(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.contains("null") || lower.contains("dummy") || lower.contains("discard");
}

// One listed device: its default configuration with the buffer rule, then the rate ranges.
bool open_listed_device(AudioOutput::Shared& shared, int index, const char* name) {
  SDL_AudioSpec spec{};
  const bool known = SDL_GetAudioDeviceSpec(index, 0, &spec) == 0 && spec.freq > 0;
  const DeviceRequest default_request =
      known
          ? buffer_rule_request(name, spec.freq, spec.channels, spec.format, 0)
          : buffer_rule_request(name, PREFERRED_RATE, PREFERRED_CHANNELS, AUDIO_F32SYS,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (!open_and_start(shared, default_request)) return true;
  for (const RateRange& range : FALLBACK_RANGES) {
    std::vector<int> rates{range.highest};
    if (range.lowest < 44100 && 44100 < range.highest) rates.push_back(44100);
    rates.push_back(range.lowest);
    for (int rate : rates) {
      if (!open_and_start(shared, {name, rate, range.channels, AUDIO_F32SYS, 0, 0})) return true;
    }
  }
  return false;
}

// Any other output device that works; false also when the list cannot be had.
bool open_fallback_device(AudioOutput::Shared& shared) {
  const int count = SDL_GetNumAudioDevices(0);
  if (count < 0) {
    write_stderr_line(std::string("error getting list of output devices: ") + SDL_GetError());
    return false;
  }
  for (int index = 0; index < count; ++index) {
    const char* listed = SDL_GetAudioDeviceName(index, 0);
    if (listed == nullptr || is_null_device(listed)) continue;
    const std::string name = listed;  // SDL may replace its copy while devices change
    if (open_listed_device(shared, index, name.c_str())) return true;
  }
  return false;
}

}  // namespace

OutputOpenError sdl_error(Kind kind) { return {kind, SDL_GetError()}; }

void quiet_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    silence_audio_system_messages();
    // SDL logs a failed device write itself; the removal is reported as "audio stream error: ".
    SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_CRITICAL);
  });
}

std::expected<void, OutputOpenError> open_device(AudioOutput::Shared& shared) {
  std::optional<OutputOpenError> error = open_default_device(shared);
  if (!error) {
    name_session();
    return {};
  }
  // Another device's session keeps the system's name: that endpoint is not the default one.
  if (open_fallback_device(shared)) return {};
  return std::unexpected(std::move(*error));
}

void report_loss(AudioOutput::Shared& shared) {
  if (shared.loss_reported.exchange(true)) return;
  write_stderr_line("audio stream error: the output device was removed or stopped working");
}

std::string OutputOpenError::text() const {
  return std::string(kind_name(kind)) + "(\"" + detail + "\")";
}

std::uint32_t buffer_frames_for_rate(std::uint32_t sample_rate) {
  if (sample_rate < 40) return 1;
  const std::uint32_t target = sample_rate / 20;
  const std::uint32_t lower = std::bit_floor(target);
  const std::uint32_t upper = lower * 2;
  return target - lower <= upper - target ? lower : upper;
}

}  // namespace pellowin
