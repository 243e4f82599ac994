// The whole stream path: detection, the demuxer over the non-seekable reader, the decoder, and
// the player's conversion into an output that the fuzzer pulls as the audio thread would. Whatever
// the body, the player's queue stays with the mixer and its count of queued sources returns to 0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "memory_bytes.h"
#include "playback/audio_player.h"
#include "playback/pulled_output.h"
#include "playback/stream_decoder.h"

namespace {

// About 43 s of audio at the output's rate, pulled in device-sized blocks.
constexpr int MAX_PULLS = 1000;
constexpr std::size_t PULL_SAMPLES = 2 * 1024;

void check(bool invariant) {
  if (!invariant) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellowin;
  auto decoded = open_decoder(std::make_unique<fuzz::MemoryBytes>(std::span(data, size)));
  if (!decoded) return 0;

  PulledOutput pulled(AudioFormat{2, 48000});
  AudioPlayer player = attach_player(pulled.output());
  player.enqueue_source(std::move(*decoded));
  std::vector<float> out(PULL_SAMPLES);
  for (int pull = 0; pull < MAX_PULLS && player.queued_count() != 0; ++pull) {
    pulled.pull(out);
    check(pulled.mixed_count() == 1);
  }
  // A stream still playing stops at its next control refresh: within one pull at common rates,
  // but a source at a few Hz is resampled from what the converter holds for a while before the
  // next sample is read.
  player.request_stop();
  for (int pull = 0; pull < MAX_PULLS && player.queued_count() != 0; ++pull) {
    pulled.pull(out);
    check(pulled.mixed_count() == 1);
  }
  check(player.queued_count() == 0);
  return 0;
}
