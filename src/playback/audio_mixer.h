// The mixing that the audio callback runs.
#pragma once

#include <span>

#include "playback/audio_output_shared.h"

namespace pellowin {

// Sums every input, converted to `shared.format`, into `out` (whole frames); drops inputs that
// have ended. The audio callback's whole work.
void mix_into(AudioOutput::Shared& shared, std::span<float> out);

}  // namespace pellowin
