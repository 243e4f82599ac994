// The whole stream path: detection, the demuxer over the non-seekable reader, the decoder, the
// player's conversion into an output that the fuzzer pulls as the audio thread would, and the
// conversion into the device's sample format. Whatever the body, the player's queue stays with
// the mixer and its count of queued sources returns to 0 once it is stopped.
//
// The input's first PARAMETER_BYTES bytes say how the stream is served and played; the rest is
// the body, served `repeats` times over (so that a short input also makes the read-ahead ring
// wrap):
//   0      device sample format: F32, S32, S16 (byte % 3)
//   1      device channels: 1 + byte % 8
//   2-4    device rate: 8000 + (24-bit little-endian value) % 184001 Hz
//   5-6    frames per pull: 1 + (16-bit value) % 8192
//   7-8    the pull before which the player is stopped (16-bit value); past the pulls played, it
//          is stopped once the stream has ended or those pulls are done
//   9      repeats of the body: 1 + byte
//   10-13  the read sizes: 0 for whole reads; otherwise the seed of a generator that limits each
//          read to 1 byte to 1 MiB, each power of two as likely
//   14-15  the read that fails (16-bit value, counted from 1); 0: none fails
//   16     how it fails: timed out, broken, too large (byte % 3)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "playback/audio_player.h"
#include "playback/byte_source.h"
#include "playback/device_samples.h"
#include "playback/pulled_output.h"
#include "playback/stream_decoder.h"

namespace {

using namespace pellowin;

constexpr std::size_t PARAMETER_BYTES = 17;
// Before the stop: about 43 s of stereo audio at 48 kHz, and at most this many pulls, so that
// tiny pulls of a long stream stay quick.
constexpr std::size_t PLAYING_SAMPLES = 2'000'000;
constexpr std::size_t PLAYING_PULLS = 4096;
// After the stop, in seconds of output: a source at a few Hz plays on from what its converter
// holds (its filter's delay: some ten of its samples, 5 s at 2 Hz) before the next sample is read.
constexpr std::size_t STOPPING_SECONDS = 20;

void check(bool invariant) {
  if (!invariant) __builtin_trap();
}

struct Parameters {
  SampleFormat sample_format;
  AudioFormat device;
  std::size_t pull_frames;
  std::size_t stop_before_pull;
  std::size_t repeats;
  std::uint32_t read_seed;
  std::size_t failing_read;
  BodyReadError failure;
};

std::uint32_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

Parameters parameters_from(std::span<const std::uint8_t, PARAMETER_BYTES> bytes) {
  constexpr SampleFormat FORMATS[] = {SampleFormat::F32, SampleFormat::S32, SampleFormat::S16};
  constexpr BodyReadError FAILURES[] = {BodyReadError::TimedOut, BodyReadError::Broken,
                                        BodyReadError::TooLarge};
  return {
      .sample_format = FORMATS[bytes[0] % 3],
      .device = {static_cast<std::uint16_t>(1 + bytes[1] % 8),
                 8000 + little_endian(bytes.subspan(2, 3)) % 184001},
      .pull_frames = 1 + little_endian(bytes.subspan(5, 2)) % 8192,
      .stop_before_pull = little_endian(bytes.subspan(7, 2)),
      .repeats = 1 + std::size_t{bytes[9]},
      .read_seed = little_endian(bytes.subspan(10, 4)),
      .failing_read = little_endian(bytes.subspan(14, 2)),
      .failure = FAILURES[bytes[16] % 3],
  };
}

// The body as a network response hands it out: in reads of varying sizes, possibly ending in a
// failure, which then stays.
class ServedBytes final : public ByteSource {
 public:
  ServedBytes(std::span<const std::uint8_t> body, const Parameters& parameters)
      : body_(body),
        rest_(body.size() * parameters.repeats),
        random_(parameters.read_seed),
        failing_read_(parameters.failing_read),
        failure_(parameters.failure) {}

  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into) override {
    if (failing_read_ != 0 && ++reads_ >= failing_read_) return std::unexpected(failure_);
    std::size_t count = std::min({into.size(), rest_, read_limit()});
    const std::size_t served = count;
    for (std::uint8_t* out = into.data(); count > 0;) {
      const std::size_t offset = offset_ % body_.size();
      const std::size_t run = std::min(count, body_.size() - offset);
      std::copy_n(body_.data() + offset, run, out);
      out += run;
      offset_ += run;
      count -= run;
    }
    rest_ -= served;
    return served;
  }

 private:
  // 1 byte to 1 MiB, each power of two as likely; no limit without a seed.
  std::size_t read_limit() {
    if (random_ == 0) return SIZE_MAX;
    const std::uint32_t bits = next_random() % 21;
    return 1 + (next_random() & ((std::uint32_t{1} << bits) - 1));
  }

  std::uint32_t next_random() {  // xorshift32: a fixed sequence for each seed
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
  }

  std::span<const std::uint8_t> body_;
  std::size_t offset_ = 0;
  std::size_t rest_;
  std::uint32_t random_;
  std::size_t failing_read_;
  std::size_t reads_ = 0;
  BodyReadError failure_;
};

// Pulls one device buffer through the mixer and converts it as the audio callback does.
class Device {
 public:
  Device(PulledOutput& pulled, const Parameters& parameters)
      : pulled_(pulled),
        sample_format_(parameters.sample_format),
        rate_(parameters.device.sample_rate),
        pull_frames_(parameters.pull_frames),
        mix_(parameters.pull_frames * parameters.device.channels),
        converted_(mix_.size() * bytes_per_sample(sample_format_)) {}

  void pull() {
    check(pulled_.pull(mix_));
    write_device_samples(mix_, sample_format_, converted_);
    check(pulled_.mixed_count() == 1);
  }

  std::size_t playing_pulls() const {
    return std::min(PLAYING_SAMPLES / mix_.size() + 1, PLAYING_PULLS);
  }
  std::size_t stopping_pulls() const { return STOPPING_SECONDS * rate_ / pull_frames_ + 1; }

 private:
  PulledOutput& pulled_;
  SampleFormat sample_format_;
  std::size_t rate_;
  std::size_t pull_frames_;
  std::vector<float> mix_;
  std::vector<std::byte> converted_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size <= PARAMETER_BYTES) return 0;
  const Parameters parameters =
      parameters_from(std::span<const std::uint8_t, PARAMETER_BYTES>(data, PARAMETER_BYTES));
  const std::span body(data + PARAMETER_BYTES, size - PARAMETER_BYTES);
  auto decoded = open_decoder(std::make_unique<ServedBytes>(body, parameters));
  if (!decoded) return 0;

  PulledOutput pulled(parameters.device);
  AudioPlayer player = attach_player(pulled.output());
  player.enqueue_source(std::move(*decoded));
  Device device(pulled, parameters);
  for (std::size_t pull = 0; pull < device.playing_pulls() && player.queued_count() != 0; ++pull) {
    if (pull == parameters.stop_before_pull) player.request_stop();
    device.pull();
  }
  // A stream still playing stops at its next control refresh: within one pull at common rates.
  player.request_stop();
  for (std::size_t pull = 0; pull < device.stopping_pulls() && player.queued_count() != 0; ++pull) {
    device.pull();
  }
  check(player.queued_count() == 0);
  return 0;
}
