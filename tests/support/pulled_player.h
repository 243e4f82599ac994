// The player on an output without a device: the test is the audio thread and pulls samples from
// the mixer itself, so every sample can be checked.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "playback/audio_player.h"
#include "playback/pulled_output.h"

namespace pellowin::test {

class PulledPlayerTest : public testing::Test {
 protected:
  std::vector<float> pull(std::size_t samples) {
    std::vector<float> out(samples);
    pulled.pull(out);
    return out;
  }

  PulledOutput pulled{AudioFormat{2, 48000}};
  std::optional<AudioPlayer> player = attach_player(pulled.output());
};

}  // namespace pellowin::test
