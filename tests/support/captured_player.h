// A fixture base for tests that play through the real output: the default output opened on the
// shared capture device with a player attached, both released after each test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "playback/audio_output.h"
#include "playback/audio_player.h"
#include "support/audio_capture.h"

namespace pellowin::test {

class CapturedPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    capture.route_this_process();
    auto opened = open_default_output();
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    output.emplace(std::move(*opened));
    player.emplace(attach_player(*output));
  }

  void TearDown() override {
    player.reset();
    if (output) close_output(*output);
  }

  AudioCapture& capture = AudioCapture::shared();
  std::optional<AudioOutput> output;
  std::optional<AudioPlayer> player;
};

}  // namespace pellowin::test
