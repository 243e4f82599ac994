/*
 * Mixes on the caller's thread, over the same kind of shared state an audio output holds, and
 * refuses while that state is marked idle-closed.
 */
#include "playback/pulled_output.h"

#include <memory>

#include "playback/audio_mixer.h"

namespace pellowin {

PulledOutput::PulledOutput(AudioFormat format,
                           std::optional<std::chrono::milliseconds> idle_close_delay)
    : output_(std::make_shared<AudioOutput::Shared>(format)) {
  // Without a delay, no closer is started here.
  if (idle_close_delay) start_idle_closer(*output_.shared_, *idle_close_delay);
}

bool PulledOutput::pull(std::span<float> out) {
  if (output_.shared_->idle_closed) return false;
  mix_into(*output_.shared_, out);
  return true;
}

std::size_t PulledOutput::mixed_count() const { return output_.shared_->inputs.size(); }

}  // namespace pellowin
