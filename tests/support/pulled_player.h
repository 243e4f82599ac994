// The player on an output without a device: the test is the audio thread and pulls samples from
// the mixer itself, so every sample can be checked.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "playback/audio_mixer.h"
#include "playback/audio_player.h"

namespace pellowin::test {

class PulledPlayerTest : public testing::Test {
 protected:
  std::vector<float> pull(std::size_t samples) {
    std::vector<float> out(samples);
    mix_into(*output_shared, out);
    return out;
  }

  std::shared_ptr<AudioOutput::Shared> output_shared =
      std::make_shared<AudioOutput::Shared>(AudioFormat{2, 48000});
  AudioOutput output{output_shared};
  std::optional<AudioPlayer> player = attach_player(output);
};

}  // namespace pellowin::test
