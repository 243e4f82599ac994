// The output's state shared by the window thread, the audio thread and the idle closer, the
// device's and the mixer's alike.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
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

  // Opening, closing and looking at the device, from the window thread, a thread that appends a
  // source and the idle closer. Held across the device's open and close (a local call to the
  // sound server, never the network), so that an idle close and a Play never interleave.
  std::mutex device_mutex;
  // Guarded by device_mutex. `device` 0: none open. `format` changes only while no callback runs
  // (device closed, or opened and not yet started).
  std::uint32_t device = 0;
  AudioFormat format;
  SampleFormat sample_format = SampleFormat::F32;
  bool reopenable = false;  // opened from the system's devices and not closed
  bool sdl_audio_started = false;
  // Closed for want of a user; the next one opens it again. Read by an output without a device
  // as its one sign of being closed.
  std::atomic<bool> idle_closed{false};
  std::atomic<bool> loss_reported{false};

  const std::shared_ptr<OutputUsers> users = std::make_shared<OutputUsers>();

  // The hand-over to the audio thread; the callback holds the lock only to take the list.
  std::mutex pending_mutex;
  std::vector<std::shared_ptr<Source>> pending;  // guarded by pending_mutex
  bool closed = false;                           // guarded by pending_mutex

  // Audio thread only (or whoever mixes while no device is open).
  std::vector<MixerInput> inputs;
  std::vector<float> scratch;
  std::vector<float> device_mix;  // one device buffer, for a device that takes no floats

  // Closes the device once it has had no user for its delay; stopped before the device goes.
  std::jthread idle_closer;
};

// Starts the thread that closes the device of `shared` after `delay` without a user.
void start_idle_closer(AudioOutput::Shared& shared, std::chrono::milliseconds delay);

// Stops and joins it; the device stays as it is.
void stop_idle_closer(AudioOutput::Shared& shared);

}  // namespace pellowin
