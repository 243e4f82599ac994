// The output's state shared by the window thread and the audio thread, and the mixing that the
// audio callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "playback/audio_converter.h"
#include "playback/audio_output.h"
#include "playback/device_samples.h"
#include "playback/source.h"

namespace pellowin {

struct MixerInput {
  std::shared_ptr<Source> source;
  AudioConverter converter;
};

struct AudioOutput::Shared {
  // An output without a device yet; open_default_output() opens one for it. Without one it is
  // mixed only by whoever calls mix_into().
  explicit Shared(AudioFormat format);
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Window thread. `device` 0: none open. `format` changes only while no callback runs (device
  // closed, or opened and not yet started).
  std::uint32_t device = 0;
  AudioFormat format;
  SampleFormat sample_format = SampleFormat::F32;
  bool reopenable = false;  // opened from the system's devices and not closed
  bool sdl_audio_started = false;
  std::atomic<bool> loss_reported{false};

  // The hand-over to the audio thread; the callback holds the lock only to take the list.
  std::mutex pending_mutex;
  std::vector<std::shared_ptr<Source>> pending;  // guarded by pending_mutex
  bool closed = false;                           // guarded by pending_mutex

  // Audio thread only (or whoever mixes while no device is open).
  std::vector<MixerInput> inputs;
  std::vector<float> scratch;
  std::vector<float> device_mix;  // one device buffer, for a device that takes no floats
};

// Sums every input, converted to `shared.format`, into `out` (whole frames); drops inputs that
// have ended. The audio callback's whole work.
void mix_into(AudioOutput::Shared& shared, std::span<float> out);

}  // namespace pellowin
