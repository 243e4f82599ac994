/*
 * Fills one device buffer per call: sources waiting in `pending` move to `inputs`, then each input
 * is pulled through its own converter and summed, and an input that comes up short leaves the
 * list.
 */
#include "playback/audio_mixer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pellowin {

void mix_into(AudioOutput::Shared& shared, std::span<float> out) {
  std::vector<std::shared_ptr<Source>> arrived;
  {
    std::lock_guard lock(shared.pending_mutex);
    arrived.swap(shared.pending);
  }
  for (auto& source : arrived) shared.inputs.push_back({std::move(source), AudioConverter{}});

  // The first input is pulled straight into `out`, the usual single one without a sum.
  bool pulled_one = false;
  shared.scratch.resize(out.size());
  std::erase_if(shared.inputs, [&](MixerInput& input) {
    if (!pulled_one) {
      pulled_one = true;
      const std::size_t got = input.converter.pull(*input.source, shared.format, out);
      // With 1024 samples wanted and 600 pulled, samples 600 to 1023 become silence, so later
      // inputs add to zeros instead of leftovers.
      std::ranges::fill(out.subspan(got), 0.0f);
      return got < out.size();
    }
    const std::size_t got = input.converter.pull(*input.source, shared.format, shared.scratch);
    for (std::size_t i = 0; i < got; ++i) out[i] += shared.scratch[i];
    return got < out.size();
  });
  if (!pulled_one) std::ranges::fill(out, 0.0f);
}

}  // namespace pellowin
