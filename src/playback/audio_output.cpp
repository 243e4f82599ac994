/*
 * Keeps one output device open while sources want to be heard, and lets a background thread close
 * it after a stretch without users. Adding a user or waking the output opens it again, while
 * reopening replaces a device that went away. `device_mutex` orders these openings and closings;
 * `pending_mutex` guards the hand-over of sources to the mixer and the `closed` flag.
 */
#include "playback/audio_output.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "platform/stderr_stream.h"
#include "playback/audio_device.h"
#include "playback/audio_output_shared.h"

namespace pellowin {
namespace {

using Kind = OutputOpenError::Kind;

// Closes the device when it is still unused; a Play that came meanwhile keeps it.
void close_if_idle(AudioOutput::Shared& shared, std::chrono::milliseconds delay) {
  std::lock_guard lock(shared.device_mutex);
  // Asked again under the lock: a wake() that came after the wait ended has restarted the idle
  // time, and the device stays open.
  if (shared.idle_closed || !shared.users->idle_for(delay)) return;
  shared.idle_closed = true;
  if (shared.device != 0) SDL_CloseAudioDevice(std::exchange(shared.device, 0));
}

}  // namespace

OutputUsers::OutputUsers() : idle_since_(std::chrono::steady_clock::now()) {}

void OutputUsers::add() {
  count_.fetch_add(1);
  { std::lock_guard lock(mutex_); }  // orders the wake-up after a waiter's check
  changed_.notify_all();
}

void OutputUsers::remove() {
  // fetch_sub gives the count before: only the step from 1 to 0 starts the idle time.
  if (count_.fetch_sub(1) != 1) return;
  {
    std::lock_guard lock(mutex_);
    idle_since_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void OutputUsers::touch() {
  {
    std::lock_guard lock(mutex_);
    idle_since_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

bool OutputUsers::idle_for(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  return count_.load() == 0 && std::chrono::steady_clock::now() - idle_since_ >= delay;
}

std::optional<std::chrono::steady_clock::time_point> OutputUsers::wait_idle(
    std::chrono::milliseconds delay, std::optional<std::chrono::steady_clock::time_point> handled,
    std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Without the comparison with `handled`, the closer would get the same idle moment again at once
  // and spin while nobody uses the output.
  const auto unused_since_new_moment = [&] { return count_.load() == 0 && idle_since_ != handled; };
  while (changed_.wait(lock, stop, unused_since_new_moment)) {
    const auto since = idle_since_;
    // With a delay of 3 s and the last user gone at 10 s, this waits until 13 s; a touch() at 12 s
    // moves the end to 15 s.
    const bool changed = changed_.wait_until(
        lock, stop, since + delay, [&] { return count_.load() != 0 || idle_since_ != since; });
    // A requested stop also ends the wait with `changed` false, which would otherwise pass for an
    // elapsed delay.
    if (stop.stop_requested()) break;
    if (!changed) return since;
  }
  return std::nullopt;
}

void start_idle_closer(AudioOutput::Shared& shared, std::chrono::milliseconds delay) {
  shared.idle_closer = std::jthread([&shared, delay](std::stop_token stop) {
    std::optional<std::chrono::steady_clock::time_point> handled;
    while ((handled = shared.users->wait_idle(delay, handled, stop))) close_if_idle(shared, delay);
  });
}

// Call it without `device_mutex`: the thread may be waiting for that lock in close_if_idle(), and
// the join would not return. A second call does nothing.
void stop_idle_closer(AudioOutput::Shared& shared) {
  shared.idle_closer.request_stop();
  if (shared.idle_closer.joinable()) shared.idle_closer.join();
}

AudioOutput::Shared::Shared(AudioFormat initial_format) : format(initial_format) {}

AudioOutput::Shared::~Shared() {
  // The thread uses this object, so it ends before anything is torn down.
  stop_idle_closer(*this);
  if (device != 0) SDL_CloseAudioDevice(device);
  if (sdl_audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

AudioOutput::AudioOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

AudioFormat AudioOutput::format() const { return shared_->format; }

SampleFormat AudioOutput::sample_format() const { return shared_->sample_format; }

void AudioOutput::add_to_mixer(std::shared_ptr<Source> source) const {
  std::lock_guard lock(shared_->pending_mutex);
  if (!shared_->closed) shared_->pending.push_back(std::move(source));
}

// The user stays counted even when opening the device fails.
std::expected<void, OutputOpenError> AudioOutput::add_user() const {
  // Counted before the device is looked at: an idle close from here on sees the user.
  shared_->users->add();
  return wake();
}

std::shared_ptr<OutputUsers> AudioOutput::users() const { return shared_->users; }

std::expected<void, OutputOpenError> AudioOutput::wake() const {
  std::lock_guard lock(shared_->device_mutex);
  shared_->users->touch();
  if (!shared_->idle_closed) return {};
  shared_->idle_closed = false;
  // An output without a device has nothing to open; a failed open leaves the output lost.
  if (!shared_->reopenable) return {};
  return open_device(*shared_);
}

bool AudioOutput::device_lost() const {
  std::lock_guard lock(shared_->device_mutex);
  // After a failed wake() `idle_closed` is false and the device is 0, which counts as lost; after
  // close_output() `reopenable` is false, so nothing does.
  const bool lost =
      shared_->reopenable && !shared_->idle_closed &&
      (shared_->device == 0 || SDL_GetAudioDeviceStatus(shared_->device) == SDL_AUDIO_STOPPED);
  if (lost) report_loss(*shared_);
  return lost;
}

std::expected<void, OutputOpenError> AudioOutput::reopen() const {
  std::lock_guard lock(shared_->device_mutex);
  {
    // close_output() sets `closed` before it takes `device_mutex`, so a device opened here past
    // this check is still closed by it.
    std::lock_guard pending_lock(shared_->pending_mutex);
    if (shared_->closed)
      return std::unexpected(OutputOpenError{Kind::NoDevice, "the output was closed"});
  }
  shared_->users->touch();
  shared_->idle_closed = false;
  if (shared_->device != 0) SDL_CloseAudioDevice(std::exchange(shared_->device, 0));
  if (!shared_->sdl_audio_started) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(sdl_error(Kind::NoDevice));
    shared_->sdl_audio_started = true;
  }
  return open_device(*shared_);
}

std::expected<AudioOutput, OutputOpenError> open_default_output() {
  quiet_library_messages();
  auto shared = std::make_shared<AudioOutput::Shared>(AudioFormat{});
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(sdl_error(Kind::NoDevice));
  // Set before the device is opened, so that a failure there still quits the subsystem when
  // `shared` goes.
  shared->sdl_audio_started = true;
  if (auto opened = open_device(*shared); !opened)
    return std::unexpected(std::move(opened.error()));
  start_idle_closer(*shared, IDLE_CLOSE_DELAY);
  return AudioOutput(std::move(shared));
}

void handle_audio_event(const AudioOutput& output, const SDL_Event& event) {
  // The event's device is not compared: device_lost() checks this output's own device and writes
  // the line itself.
  if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0) output.device_lost();
}

void close_output(AudioOutput& output) {
  AudioOutput::Shared& shared = *output.shared_;
  write_stderr_line("closing the audio output: audio playing through it will stop");
  std::vector<std::shared_ptr<Source>> pending;
  {
    std::lock_guard lock(shared.pending_mutex);
    shared.closed = true;
    // Swapped out so that these sources are released at the function's end, outside the lock.
    pending.swap(shared.pending);
  }
  stop_idle_closer(shared);
  {
    std::lock_guard lock(shared.device_mutex);
    shared.reopenable = false;
    if (shared.device != 0) SDL_CloseAudioDevice(std::exchange(shared.device, 0));
  }
  shared.inputs.clear();  // the audio thread is gone: its sources are released here
}

}  // namespace pellowin
