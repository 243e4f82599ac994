// Decoding every supported container and codec, the refusals with their texts, and how a stream
// ends when its body ends, fails or stalls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <string>

#include "playback/stream_decoder.h"
#include "support/fixtures.h"

namespace pellowin {
namespace {

using test::MemoryBytes;
using test::ToneFixture;

// Opens a body that is expected to be playable; `failure` says how the body ends after its last
// byte, nullopt being a plain end. A gtest ASSERT cannot be used in a function that returns a
// value, so a refusal is recorded here and gives null, which callers must check before using the
// source.
std::unique_ptr<Source> open_bytes(std::vector<std::uint8_t> bytes,
                                   std::optional<BodyReadError> failure = std::nullopt) {
  auto source = open_decoder(std::make_unique<MemoryBytes>(std::move(bytes), failure));
  EXPECT_TRUE(source.has_value()) << source.error().text();
  return source ? std::move(*source) : nullptr;
}

class DecoderFormats : public testing::TestWithParam<ToneFixture> {};

TEST_P(DecoderFormats, DecodesTheToneAtItsPitchRateAndChannels) {
  const ToneFixture& tone = GetParam();
  auto source = open_bytes(test::fixture_bytes(tone));
  ASSERT_TRUE(source);
  const AudioFormat expected{tone.channels, tone.sample_rate};
  EXPECT_EQ(source->format(), expected);
  const auto audio = test::decode_all(*source);
  // Exactly one format over the whole stream: a second entry would mean that the decoder announced
  // a change midway.
  ASSERT_THAT(audio.formats, testing::ElementsAre(expected));
  // Codecs that work in whole frames may add up to two frames of priming and padding, which
  // the container does not always say how to trim.
  const double expected_frames = test::TONE_SECONDS * tone.sample_rate;
  EXPECT_GE(audio.frames(), expected_frames * 0.98);
  EXPECT_LE(audio.frames(), expected_frames * 1.02 + 2048);
  // Each channel is measured by itself, so a channel that is silent or holds another tone cannot
  // hide behind a good one.
  for (std::uint16_t channel = 0; channel < tone.channels; ++channel) {
    EXPECT_NEAR(test::tone_frequency(audio, channel), tone.frequency, tone.frequency * 0.02)
        << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(DecoderTones, DecoderFormats, testing::ValuesIn(test::playable_tones()),
                         [](const testing::TestParamInfo<ToneFixture>& info) {
                           // gtest takes only letters, digits and underscores in these names, so
                           // "plain.mp3" becomes "plain_mp3". The names must also stay distinct:
                           // two files that differ only in punctuation would collide.
                           std::string name = info.param.file;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The seed is fixed and the standard defines this generator's sequence, so each run gets the same
// bytes and a failure can be repeated.
std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The length must not exceed the fixture's size, as resize would then pad with zeros instead of
// cutting.
std::vector<std::uint8_t> cut(std::string_view fixture, std::size_t length) {
  auto bytes = test::fixture_bytes(fixture);
  bytes.resize(length);
  return bytes;
}

std::vector<std::uint8_t> html_page() {
  std::string page = "<!DOCTYPE html>\n<html><head><title>Pellowin Radio</title></head><body>\n";
  for (int i = 0; i < 400; ++i) page += "<p>The stream is resting. Please come back later.</p>\n";
  return bytes_of(page + "</body></html>\n");
}

// An ISO media file whose movie box has no track, followed by media data.
std::vector<std::uint8_t> movie_without_tracks() {
  // A box is a four-byte big-endian size, a four-letter type and the payload, and the size counts
  // its own eight header bytes. The 100-byte mvhd payload gives 108, stored as 00 00 00 6C, and
  // the moov box around it gives 116.
  const auto box = [](std::string_view type, const std::vector<std::uint8_t>& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size() + 8);
    std::vector<std::uint8_t> out(size);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    std::copy(type.begin(), type.end(), out.begin() + 4);
    std::copy(payload.begin(), payload.end(), out.begin() + 8);
    return out;
  };
  // The explicit length of 12 keeps the zero bytes: without it the text would end after the first
  // "isom".
  auto file = box("ftyp", bytes_of(std::string_view("isom\0\0\2\0isom", 12)));
  for (const auto& next : {box("moov", box("mvhd", std::vector<std::uint8_t>(100))),
                           box("mdat", random_bytes(65536, 3))}) {
    file.insert(file.end(), next.begin(), next.end());
  }
  return file;
}

const std::string UNRECOGNISED = "The format of the data has not been recognized.";
const std::string IO = "An IO error occurred while reading, writing, or seeking the stream.";
const std::string MALFORMED_INVALID_DATA =
    "The stream contained malformed data and could not be decoded or demuxed: Invalid data found "
    "when processing input";

// One body that must not open, with the exact text of its refusal. The body is a function, so
// fixtures are read when the test runs and not while the parameters are being registered.
struct Refusal {
  std::string name;
  std::function<std::vector<std::uint8_t>()> body;
  std::optional<BodyReadError> failure;  // how the body ends, if not by its end
  std::string text;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class DecoderRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(DecoderRefusals, GiveTheirDisplayText) {
  const Refusal& refusal = GetParam();
  auto bytes = std::make_unique<MemoryBytes>(refusal.body(), refusal.failure);
  // Taken before the move below, which leaves `bytes` empty; the count of failed reads is checked
  // after the opening is over.
  const auto log = bytes->log();
  const auto opened = open_decoder(std::move(bytes));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), refusal.text);
  // A failed read is never repeated: a time-out would wait all over again.
  EXPECT_LE(log->failures, 1u);
}

// The text depends on how far the opening got. A body in which no supported format is found is
// unrecognised, even if it stalls before its first byte. Once a container is recognised, a body
// that stops within its headers is an IO error, whether it ended, broke or timed out. Junk after a
// valid magic number is malformed data, and a readable file without a track has a text of its own.
INSTANTIATE_TEST_SUITE_P(
    DecoderBodies, DecoderRefusals,
    testing::Values(
        Refusal{"html_page", html_page, {}, UNRECOGNISED},
        Refusal{"random_bytes", [] { return random_bytes(256 * 1024, 1); }, {}, UNRECOGNISED},
        Refusal{"empty_body", [] { return std::vector<std::uint8_t>{}; }, {}, UNRECOGNISED},
        Refusal{"stall_before_any_byte", [] { return std::vector<std::uint8_t>{}; },
                BodyReadError::TimedOut, UNRECOGNISED},
        Refusal{"ogg_opus", [] { return test::fixture_bytes("opus.ogg"); }, {}, UNRECOGNISED},
        Refusal{"mpeg_layer_2", [] { return test::fixture_bytes("layer2.mp2"); }, {}, UNRECOGNISED},
        Refusal{"wave_ends_in_header", [] { return cut("s16le.wav", 20); }, {}, IO},
        Refusal{"wave_breaks_in_header", [] { return cut("s16le.wav", 20); }, BodyReadError::Broken,
                IO},
        Refusal{"m4a_ends_in_movie_box", [] { return cut("moov-first.m4a", 400); }, {}, IO},
        Refusal{"ogg_stalls_in_vorbis_headers", [] { return cut("vorbis.ogg", 2000); },
                BodyReadError::TimedOut, IO},
        Refusal{"flac_ends_in_metadata", [] { return cut("tone.flac", 100); }, {}, IO},
        Refusal{"matroska_ends_in_header", [] { return cut("aac.mkv", 200); }, {}, IO},
        Refusal{"riff_then_junk",
                [] { return bytes_of("RIFF" + std::string(4096, 'x')); },
                {},
                MALFORMED_INVALID_DATA},
        Refusal{"matroska_magic_then_junk",
                [] { return bytes_of("\x1A\x45\xDF\xA3" + std::string(4096, 'x')); },
                {},
                MALFORMED_INVALID_DATA},
        Refusal{"movie_without_tracks",
                movie_without_tracks,
                {},
                "No streams were found by the decoder."}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Reads a source to its end and checks that it stays ended.
test::DecodedAudio drain(Source& source) {
  // The extra read matters because a caller may ask again after the end: it must get 0 once more,
  // not an error or repeated samples.
  auto audio = test::decode_all(source);
  std::vector<float> more(64);
  EXPECT_EQ(source.read(more), 0u);
  return audio;
}

// The parameter is how the body stops after its last byte, nullopt being a plain end. The
// parameterised tests run under the prefix DecoderFailures/, so the plain tests of the same name
// further down form a separate suite and do not use this class.
class DecoderEnds : public testing::TestWithParam<std::optional<BodyReadError>> {};

TEST_P(DecoderEnds, WhenTheBodyEndsOrFailsMidStream) {
  const auto& tone = test::tone("plain.mp3");
  auto half = test::fixture_bytes(tone);
  half.resize(half.size() / 2);
  auto bytes = std::make_unique<MemoryBytes>(half, GetParam());
  const auto log = bytes->log();
  auto source = open_decoder(std::move(bytes));
  ASSERT_TRUE(source.has_value());
  const auto audio = drain(**source);
  // Half the bytes should give half the duration, within a tenth of a second for the frame that
  // was cut and the codec's padding.
  EXPECT_NEAR(static_cast<double>(audio.frames()), tone.sample_rate * test::TONE_SECONDS / 2,
              tone.sample_rate * 0.1);
  EXPECT_NEAR(test::tone_frequency(audio, 0), tone.frequency, tone.frequency * 0.02);
  // Exactly one failed read, although drain() reads again after the end: once the body has failed,
  // it is not asked any more.
  EXPECT_EQ(log->failures, GetParam() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(DecoderFailures, DecoderEnds,
                         testing::Values(std::nullopt, BodyReadError::TimedOut,
                                         BodyReadError::Broken),
                         [](const testing::TestParamInfo<std::optional<BodyReadError>>& info) {
                           // Has to come first, since the line below dereferences the parameter.
                           if (!info.param) return std::string("end_of_body");
                           return std::string(*info.param == BodyReadError::TimedOut ? "time_out"
                                                                                     : "broken");
                         });

// Unlike a body cut inside its header, which is refused, this one has a complete header, so it
// opens and simply has nothing to play.
TEST(DecoderEnds, AtTheFirstPullWhenTheBodyEndsBeforeTheFirstPacket) {
  const auto& tone = test::tone("s16le.wav");
  auto bytes = test::fixture_bytes(tone);
  const std::string_view data_chunk = "data";
  const auto data = std::search(bytes.begin(), bytes.end(), data_chunk.begin(), data_chunk.end());
  ASSERT_NE(data, bytes.end());
  // Eight bytes are the chunk's name and its size. The size stays as it was, so the header still
  // promises samples that never come.
  bytes.erase(data + 8, bytes.end());  // the header of the data chunk, but no sample
  auto source = open_bytes(bytes);
  ASSERT_TRUE(source);
  // Nothing decoded, so nothing is announced: the output builds nothing for it.
  EXPECT_EQ(source->format(), AudioFormat{});
  std::vector<float> out(64);
  EXPECT_EQ(source->read(out), 0u);
}

// The frames from `from` to `to`, as fractions of the whole.
test::DecodedAudio part(const test::DecodedAudio& audio, double from, double to) {
  // The samples are interleaved, so a position must be a whole frame times the channel count. Of
  // 1001 stereo frames, 0.7 is 700.7, cut to frame 700 and thus sample 1400; multiplying before
  // cutting would give 1401 and swap the channels. The last format is applied to all samples, so
  // the audio needs at least one format and should not change it midway.
  const std::size_t channels = audio.formats.back().channels;
  const auto frame_at = [&](double fraction) {
    return static_cast<std::ptrdiff_t>(audio.frames() * fraction) * channels;
  };
  return {audio.formats,
          {audio.samples.begin() + frame_at(from), audio.samples.begin() + frame_at(to)}};
}

// Garbage over a stretch in the middle, sync words and headers included: the bad packets are
// lost (or decode to noise), the rest plays to the end.
TEST(DecoderEnds, NotAtBadPacketsWhichAreSkipped) {
  for (const auto* file : {"plain.mp3", "tone.aac"}) {
    const auto& tone = test::tone(file);
    auto bytes = test::fixture_bytes(tone);
    // A tenth of the file, written from its middle on, so roughly 50 to 60 percent of the stream
    // is damaged. The part measured below starts at 70 percent, clear of the damage and of the
    // frames that depend on it.
    const auto garbage = random_bytes(bytes.size() / 10, 7);
    std::copy(garbage.begin(), garbage.end(), bytes.begin() + bytes.size() / 2);
    auto source = open_bytes(bytes);
    ASSERT_TRUE(source);
    const auto audio = drain(*source);
    // The lost tenth and its neighbours leave more than 80 percent; a decoder that stopped at the
    // first bad packet would give only about half.
    EXPECT_GT(audio.frames(), tone.sample_rate * test::TONE_SECONDS * 0.8) << file;
    const auto after_garbage = part(audio, 0.7, 1.0);
    EXPECT_NEAR(test::tone_frequency(after_garbage, 0), tone.frequency, tone.frequency * 0.02)
        << file;
  }
}

// The frame length field of the ADTS header at the start of `frame`.
std::size_t adts_frame_length(std::span<const std::uint8_t> frame) {
  // The length has 13 bits: the low two of byte 3, all of byte 4 and the top three of byte 5, and
  // it includes the header. With low bits 0, then 0x2E and 0x7F, it is 46 * 8 + 3 = 371. The frame
  // must hold at least six bytes.
  return ((frame[3] & 3u) << 11) | (frame[4] << 3) | (frame[5] >> 5);
}

// A stream that starts with a damaged ADTS frame, as a live stream joined mid-way may: the frame
// is lost, the good frames after it play.
TEST(DecoderEnds, NotAtADamagedFirstAdtsFrame) {
  const struct {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"garbled payload",
       [](std::vector<std::uint8_t>& bytes) {
         // Only the payload after the seven-byte header is replaced. The header and its length
         // stay valid, so the decoder can still find the next frame.
         const auto garbage = random_bytes(adts_frame_length(bytes) - 7, 11);
         std::copy(garbage.begin(), garbage.end(), bytes.begin() + 7);
       }},
      {"wrong CRC",
       [](std::vector<std::uint8_t>& bytes) {
         // Read before the header is changed; the two more bytes are the CRC inserted below.
         const std::size_t length = adts_frame_length(bytes) + 2;
         bytes[1] &= 0xFE;  // protection_absent 0: a CRC follows the header
         bytes.insert(bytes.begin() + 7, {0x12, 0x34});
         // The new length must go back into all three bytes without touching the fields that share
         // them, or the next frame would be looked for two bytes too early. A length of 373 gives
         // 0 in byte 3, 46 in byte 4 and 5 in the top three bits of byte 5.
         bytes[3] = static_cast<std::uint8_t>((bytes[3] & 0xFC) | (length >> 11));
         bytes[4] = static_cast<std::uint8_t>(length >> 3);
         bytes[5] = static_cast<std::uint8_t>((bytes[5] & 0x1F) | ((length & 7) << 5));
       }},
  };
  const auto& tone = test::tone("tone.aac");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = test::fixture_bytes(tone);
    ASSERT_EQ(bytes[0], 0xFF);
    // The mask covers the last four sync bits and the two layer bits, and leaves out the MPEG
    // version and the CRC flag.
    ASSERT_EQ(bytes[1] & 0xF6, 0xF0) << "the file starts with an ADTS frame";
    c.damage(bytes);
    auto source = open_bytes(bytes);
    ASSERT_TRUE(source);
    const auto audio = drain(*source);
    // Losing the first frame costs little, so more than 90 percent must remain; a decoder that
    // gave up on it would return next to nothing.
    EXPECT_GT(audio.frames(), tone.sample_rate * test::TONE_SECONDS * 0.9);
    EXPECT_NEAR(test::tone_frequency(audio, 0), tone.frequency, tone.frequency * 0.02);
  }
}

}  // namespace
}  // namespace pellowin
