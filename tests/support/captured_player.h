// A fixture base for tests that play through the real output: the default output opened on the
// shared capture device with a player attached, both released after each test. A test starts once
// the capture is quiet, so that nothing an earlier output left in the device is heard as its own.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "playback/audio_output.h"
#include "playback/audio_player.h"
#include "support/audio_capture.h"
#include "support/eventually.h"

namespace pellowin::test {

class CapturedPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    capture.route_this_process();
    auto opened = open_default_output();
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    output.emplace(std::move(*opened));
    player.emplace(attach_player(*output));
    ASSERT_TRUE(eventually([&] { return !first_audible(capture.record(0.05).left).has_value(); }));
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
