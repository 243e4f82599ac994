// What a stream may announce and how far into the body opening it may read: absurd rates and
// channel counts are refused before anything is built for them, a stream that decodes nothing
// announces nothing, and a stream without audio within the first mebibyte is malformed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <string>

#include "playback/stream_decoder.h"
#include "support/captured_player.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "ui/heard_tone.h"

namespace pellowin {
namespace {

using test::MemoryBytes;

const std::string UNRECOGNISED = "The format of the data has not been recognized.";
const std::string NOTHING_DECODABLE =
    "The stream contained malformed data and could not be decoded or demuxed: no decodable audio "
    "within the first 1048576 bytes";

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// 16-bit PCM WAV: a 440 Hz tone on the first two channels, 1000 Hz on every other one.
std::vector<std::uint8_t> wave(std::uint16_t channels, std::uint32_t rate, std::size_t frames) {
  const std::size_t data_size = frames * channels * 2;
  std::vector<std::uint8_t> out;
  put_text(out, "RIFF");
  put_le(out, 36 + data_size, 4);
  put_text(out, "WAVEfmt ");
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, static_cast<std::uint64_t>(rate) * channels * 2, 4);
  put_le(out, channels * 2u, 2);
  put_le(out, 16, 2);
  put_text(out, "data");
  put_le(out, data_size, 4);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::uint16_t channel = 0; channel < channels; ++channel) {
      const double frequency = channel < 2 ? 440.0 : 1000.0;
      const double value = 0.25 * std::sin(2 * std::numbers::pi * frequency * frame / rate);
      put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32767)), 2);
    }
  }
  return out;
}

// A Matroska file whose one audio track announces `channels`: the Channels element (ID 9F, a
// one-byte size, the value) of a mono fixture, rewritten.
std::vector<std::uint8_t> matroska_announcing(std::uint8_t channels) {
  auto bytes = test::fixture_bytes("s24be.mkv");
  const std::array<std::uint8_t, 3> mono = {0x9F, 0x81, 0x01};
  const auto found = std::search(bytes.begin(), bytes.end(), mono.begin(), mono.end());
  EXPECT_NE(found, bytes.end());
  if (found != bytes.end()) found[2] = channels;
  return bytes;
}

// A FLAC file cut where its first audio frame starts: every header, but no audio.
std::vector<std::uint8_t> flac_headers_only() {
  auto bytes = test::fixture_bytes("tone.flac");
  for (std::size_t at = 4; at + 1 < bytes.size(); ++at) {
    if (bytes[at] == 0xFF && (bytes[at + 1] & 0xFE) == 0xF8) {
      bytes.resize(at);
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame in the FLAC fixture";
  return bytes;
}

std::size_t bytes_read(const test::ReadLog& log) {
  return std::accumulate(log.requested.begin(), log.requested.end(), std::size_t{0});
}

long peak_resident_kilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Announcement {
  std::string name;
  std::function<std::vector<std::uint8_t>()> body;
};

void PrintTo(const Announcement& a, std::ostream* out) { *out << a.name; }

class AbsurdAnnouncements : public testing::TestWithParam<Announcement> {};

// Refused from the header alone: the body is read no further than its first blocks, and nothing
// is built for the announced format.
TEST_P(AbsurdAnnouncements, AreRefusedAsUnrecognisedAtOnce) {
  const long resident_before = peak_resident_kilobytes();
  auto bytes = std::make_unique<MemoryBytes>(GetParam().body());
  const auto log = bytes->log();
  const auto opened = open_decoder(std::move(bytes));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), UNRECOGNISED);
  EXPECT_LE(bytes_read(*log), 128u * 1024) << "the header alone, not the body";
  EXPECT_LT(peak_resident_kilobytes() - resident_before, 32 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, AbsurdAnnouncements,
    testing::Values(Announcement{"wave_65_channels", [] { return wave(65, 48000, 4800); }},
                    Announcement{"wave_33_channels", [] { return wave(33, 48000, 4800); }},
                    Announcement{"matroska_44_channels", [] { return matroska_announcing(44); }},
                    Announcement{"wave_768001_hz", [] { return wave(2, 768001, 48000); }},
                    Announcement{"wave_200000001_hz", [] { return wave(2, 200000001, 48000); }},
                    Announcement{"wave_400000001_hz", [] { return wave(2, 400000001, 48000); }}),
    [](const testing::TestParamInfo<Announcement>& info) { return info.param.name; });

TEST(DecoderLimits, TheWidestPlayableFormatsOpen) {
  for (const auto& [channels, rate] :
       {std::pair<std::uint16_t, std::uint32_t>{32, 48000}, {10, 48000}, {2, 768000}}) {
    SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    auto opened = open_decoder(std::make_unique<MemoryBytes>(wave(channels, rate, 4800)));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_EQ((*opened)->format(), (AudioFormat{channels, rate}));
  }
}

TEST(DecoderLimits, AStreamThatDecodesNothingAnnouncesNothingAndEndsAtOnce) {
  auto opened = open_decoder(std::make_unique<MemoryBytes>(flac_headers_only()));
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ((*opened)->format(), AudioFormat{});
  std::vector<float> out(64);
  EXPECT_EQ((*opened)->read(out), 0u);
}

// Found by the stream fuzz target: a header whose table size made FFmpeg allocate 1.3 GB before
// reading the table.
TEST(DecoderLimits, AHeaderAnnouncingAHugeTableIsRefusedWithoutTheAllocation) {
  const long resident_before = peak_resident_kilobytes();
  const auto opened = open_decoder(std::make_unique<MemoryBytes>(
      test::read_file_bytes(test::source_dir() / "tests/playback/header-announces-1-3-gigabytes")));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(),
            "A default or user-defined limit was reached while decoding or demuxing the stream: "
            "Cannot allocate memory");
  EXPECT_LT(peak_resident_kilobytes() - resident_before, 128 * 1024);
}

// A short file served in a loop: after its data chunk come the next copy's headers, which the
// WAV reader skips as unknown chunks while it holds the first packet back to look for S/PDIF
// data in it.
std::vector<std::uint8_t> looped(const std::vector<std::uint8_t>& file, std::size_t total) {
  std::vector<std::uint8_t> out;
  while (out.size() < total) out.insert(out.end(), file.begin(), file.end());
  return out;
}

TEST(DecoderLimits, AStreamWithoutAudioWithinTheFirstMebibyteIsMalformed) {
  const auto short_wave = wave(1, 8000, 400);
  auto bytes = std::make_unique<MemoryBytes>(looped(short_wave, 5 << 20));
  const auto log = bytes->log();
  const auto opened = open_decoder(std::move(bytes));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), NOTHING_DECODABLE);
  EXPECT_LE(bytes_read(*log), (1u << 20) + 64 * 1024) << "read within the bound";

  // The same file served once opens and plays its 400 frames.
  auto once = open_decoder(std::make_unique<MemoryBytes>(short_wave));
  ASSERT_TRUE(once.has_value()) << once.error().text();
  EXPECT_EQ(test::decode_all(**once).frames(), 400u);
}

// Each stream that used to end playback until a restart, then a healthy stream, through the real
// output: the bad one is refused or ends by itself, the healthy one is heard.
class TriggerThenHealthyStream : public test::CapturedPlayerTest {
 protected:
  std::unique_ptr<Source> healthy_stream() {
    const auto mp3 = test::fixture_bytes("plain.mp3");
    auto opened = open_decoder(std::make_unique<MemoryBytes>(looped(mp3, mp3.size() * 8)));
    EXPECT_TRUE(opened.has_value());
    return opened ? std::move(*opened) : nullptr;
  }
};

TEST_F(TriggerThenHealthyStream, IsHeard) {
  using namespace std::chrono_literals;
  const double healthy = test::tone("plain.mp3").frequency;
  const struct {
    std::string name;
    std::function<std::vector<std::uint8_t>()> body;
    std::optional<std::string> refusal;
    std::optional<double> heard;  // what the trigger itself plays, if anything
  } cases[] = {
      {"flac_headers_only", flac_headers_only, {}, {}},
      {"wave_65_channels", [] { return wave(65, 48000, 48000); }, UNRECOGNISED, {}},
      {"matroska_44_channels", [] { return matroska_announcing(44); }, UNRECOGNISED, {}},
      {"wave_10_channels", [] { return wave(10, 48000, 3 * 48000); }, {}, 440.0},
      {"wave_400000001_hz", [] { return wave(2, 400000001, 48000); }, UNRECOGNISED, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_decoder(std::make_unique<MemoryBytes>(c.body()));
    if (c.refusal) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().text(), *c.refusal);
    } else {
      ASSERT_TRUE(opened.has_value()) << opened.error().text();
      player->enqueue_source(std::move(*opened));
      if (c.heard) {
        EXPECT_EQ(test::heard_tone({*c.heard, 1000.0, healthy}), c.heard)
            << "the first two of its channels";
        player->request_stop();
      }
      EXPECT_TRUE(test::eventually([&] { return player->queued_count() == 0; }));
    }

    player->enqueue_source(healthy_stream());
    EXPECT_EQ(test::heard_tone({healthy, 440.0, 1000.0}), healthy);
    EXPECT_EQ(player->queued_count(), 1u);
    player->request_stop();
    EXPECT_TRUE(test::eventually([&] { return player->queued_count() == 0; }));
  }
}

}  // namespace
}  // namespace pellowin
