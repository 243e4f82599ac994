/*
 * Builds an AudioOutput around fresh shared state and runs the mixer on that same state in the
 * caller's thread.
 */
#include "playback/pulled_output.h"

#include <memory>

#include "playback/audio_mixer.h"

namespace pellowin {

PulledOutput::PulledOutput(AudioFormat format)
    : output_(std::make_shared<AudioOutput::Shared>(format)) {}

void PulledOutput::pull(std::span<float> out) { mix_into(*output_.shared_, out); }

std::size_t PulledOutput::mixed_count() const { return output_.shared_->inputs.size(); }

}  // namespace pellowin
