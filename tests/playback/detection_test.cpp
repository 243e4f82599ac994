// Container detection: where each container is found, that a sync word inside frame data is not
// taken for a frame, ID3v2 tags, the scan limit, and the read-ahead ring under it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string_view>

#include "playback/byte_ring.h"
#include "playback/container_detect.h"
#include "support/fixtures.h"

namespace pellowin {
namespace {

using test::MemoryBytes;

std::expected<DetectedContainer, DecoderSetupError> detect(std::vector<std::uint8_t> bytes) {
  ByteRing ring(std::make_unique<MemoryBytes>(std::move(bytes)));
  auto detected = detect_container(ring);
  if (detected) {
    EXPECT_EQ(ring.position(), detected->offset);
  }
  return detected;
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> text_bytes(std::size_t count) {
  const std::string_view text = "not audio yet. ";
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = text[i % text.size()];
  return bytes;
}

// The tone the bytes decode to, in Hz.
double decoded_frequency(std::vector<std::uint8_t> bytes) {
  auto source = open_decoder(std::make_unique<MemoryBytes>(std::move(bytes)));
  if (!source) {
    ADD_FAILURE() << source.error().text();
    return 0;
  }
  return test::tone_frequency(test::decode_all(**source), 0);
}

// Frame streams with nothing before their first frame: MPEG 1 layer III, the MPEG 2 and 2.5
// layer III streams of the low rates at constant and variable bit rates, and ADTS.
const std::pair<const char*, Container> FRAME_STREAMS[] = {
    {"plain.mp3", Container::MpegAudio},     {"22050-cbr.mp3", Container::MpegAudio},
    {"22050-vbr.mp3", Container::MpegAudio}, {"16000-cbr.mp3", Container::MpegAudio},
    {"16000-vbr.mp3", Container::MpegAudio}, {"11025-cbr.mp3", Container::MpegAudio},
    {"12000-vbr.mp3", Container::MpegAudio}, {"tone.aac", Container::Adts},
};

// Every way of joining a frame stream in the middle: the detection finds the first whole frame
// that has a successor, as ffprobe counts frames, and nothing inside frame data.
TEST(DetectionCuts, FindTheFirstFrameAtEveryCutOffset) {
  for (const auto& [file, container] : FRAME_STREAMS) {
    const auto path = test::fixture_path(test::tone(file));
    const auto bytes = test::read_file_bytes(path);
    const auto frames = test::packet_offsets(path);
    ASSERT_GT(frames.size(), 10u) << file;
    std::size_t wrong = 0;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      const auto next = std::ranges::lower_bound(frames, cut);
      const auto detected = detect({bytes.begin() + cut, bytes.end()});
      if (next + 1 >= frames.end()) {
        if (detected) ++wrong;
      } else if (!detected || detected->container != container || detected->offset != *next - cut) {
        if (wrong++ < 5) ADD_FAILURE() << file << " cut at " << cut;
      }
    }
    EXPECT_EQ(wrong, 0u) << file << " of " << bytes.size() << " cut offsets";
  }
}

// The shortest stream there is: a frame and the one after it, which confirms it.
TEST(DetectionCuts, FindsATwoFrameBodyAtItsFirstFrame) {
  for (const auto& [file, container] : FRAME_STREAMS) {
    const auto path = test::fixture_path(test::tone(file));
    const auto bytes = test::read_file_bytes(path);
    const auto frames = test::packet_offsets(path);
    ASSERT_GT(frames.size(), 2u) << file;
    ASSERT_EQ(frames[0], 0u) << file;
    const auto detected = detect({bytes.begin(), bytes.begin() + frames[2]});
    if (!detected) {
      ADD_FAILURE() << file << ": not recognised";
      continue;
    }
    EXPECT_EQ(detected->container, container) << file;
    EXPECT_EQ(detected->offset, 0u) << file;
  }
}

// The variable bit rate streams above are what their names say: frames of several sizes.
TEST(DetectionCuts, VariableBitRateStreamsHaveFramesOfSeveralSizes) {
  for (const char* file : {"22050-vbr.mp3", "16000-vbr.mp3", "12000-vbr.mp3"}) {
    const auto path = test::fixture_path(test::tone(file));
    auto frames = test::packet_offsets(path);
    frames.push_back(test::read_file_bytes(path).size());
    std::vector<std::uint64_t> lengths;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i)
      lengths.push_back(frames[i + 1] - frames[i]);
    std::ranges::sort(lengths);
    EXPECT_GE(std::ranges::distance(lengths.begin(), std::ranges::unique(lengths).begin()), 3)
        << file;
  }
}

TEST(DetectionCuts, AStreamJoinedMidFramePlays) {
  const auto& tone = test::tone("plain.mp3");
  const auto bytes = test::fixture_bytes(tone);
  const auto frames = test::packet_offsets(test::fixture_path(tone));
  const std::size_t cut = frames[3] + 100;
  EXPECT_NEAR(decoded_frequency({bytes.begin() + cut, bytes.end()}), tone.frequency,
              tone.frequency * 0.02);
}

// Two valid frame headers one frame apart that disagree on the version, layer or sample rate are
// not one stream: a lone frame of another stream before a stream is passed over.
TEST(DetectionCuts, AFrameFollowedByAnotherStreamsHeaderIsNotAStream) {
  // MPEG 1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes.
  const std::vector<std::uint8_t> lone{0xFF, 0xFB, 0x90, 0x00};
  const struct {
    const char* name;
    std::vector<std::uint8_t> next;  // the header of the stream after the lone frame
    std::size_t next_length;
    std::optional<Container> found;  // at the stream after the lone frame; none: refused
  } cases[] = {
      {"48 kHz", {0xFF, 0xFB, 0x94, 0x00}, 384, Container::MpegAudio},
      {"MPEG 2", {0xFF, 0xF3, 0x90, 0x00}, 261, Container::MpegAudio},
      {"layer II", {0xFF, 0xFD, 0x90, 0x00}, 522, std::nullopt},
  };
  const auto frame = [](const std::vector<std::uint8_t>& header, std::size_t length) {
    auto bytes = header;
    bytes.resize(length);  // the frame data: zeros, which hold no sync word
    return bytes;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = frame(lone, 417);
    for (int i = 0; i < 3; ++i) append(bytes, frame(c.next, c.next_length));
    const auto detected = detect(bytes);
    if (!c.found) {
      ASSERT_FALSE(detected) << "found at " << detected->offset;
      EXPECT_EQ(detected.error().kind, DecoderSetupError::Kind::Unrecognised);
      continue;
    }
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->container, *c.found);
    EXPECT_EQ(detected->offset, 417u);
  }
}

// ADTS headers as other encoders write them: with a CRC (protection_absent 0) and with the
// MPEG-2 identifier.
std::vector<std::uint8_t> rewrite_adts(bool mpeg2, bool crc) {
  const auto path = test::fixture_path(test::tone("tone.aac"));
  const auto bytes = test::read_file_bytes(path);
  auto frames = test::packet_offsets(path);
  frames.push_back(bytes.size());
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    std::vector<std::uint8_t> frame(bytes.begin() + frames[i], bytes.begin() + frames[i + 1]);
    if (mpeg2) frame[1] |= 0x08;
    if (crc) {
      frame[1] &= ~0x01;
      frame.insert(frame.begin() + 7, {0x12, 0x34});
      const std::size_t length = frame.size();
      frame[3] = (frame[3] & 0xFC) | (length >> 11);
      frame[4] = (length >> 3) & 0xFF;
      frame[5] = (frame[5] & 0x1F) | ((length & 7) << 5);
    }
    append(out, frame);
  }
  return out;
}

TEST(DetectionAdts, AcceptsEveryHeaderVariant) {
  for (const bool mpeg2 : {false, true}) {
    for (const bool crc : {false, true}) {
      auto bytes = text_bytes(50);
      append(bytes, rewrite_adts(mpeg2, crc));
      const auto detected = detect(bytes);
      ASSERT_TRUE(detected) << "mpeg2 " << mpeg2 << " crc " << crc;
      EXPECT_EQ(detected->container, Container::Adts);
      EXPECT_EQ(detected->offset, 50u);
    }
  }
  const auto& tone = test::tone("tone.aac");
  EXPECT_NEAR(decoded_frequency(rewrite_adts(true, false)), tone.frequency, tone.frequency * 0.02);
}

// The container that a fixture's muxer writes.
std::optional<Container> written_container(const test::ToneFixture& tone) {
  static const std::map<std::string_view, Container> MUXERS = {
      {"mp3", Container::MpegAudio}, {"adts", Container::Adts},
      {"ogg", Container::Ogg},       {"flac", Container::Flac},
      {"wav", Container::Wave},      {"mp4", Container::IsoMedia},
      {"mov", Container::IsoMedia},  {"matroska", Container::Matroska},
      {"webm", Container::Matroska},
  };
  const auto option = std::ranges::find(tone.encoding, "-f");
  if (option == tone.encoding.end() || option + 1 == tone.encoding.end()) return std::nullopt;
  const auto found = MUXERS.find(*(option + 1));
  if (found == MUXERS.end()) return std::nullopt;
  return found->second;
}

// Every playable fixture after junk, so that each container of the format table is found where
// it starts and plays; ISO media starts with its box size, four bytes before "ftyp". An ID3v2
// tag counts as one only at the start of the body, so the fixtures that start with one are left
// out (DetectionTags has them).
TEST(DetectionOffsets, EveryContainerIsFoundAfterLeadingJunkAndPlays) {
  std::map<Container, std::size_t> played;
  for (const auto& tone : test::playable_tones()) {
    const auto fixture = test::fixture_bytes(tone);
    if (std::string_view(reinterpret_cast<const char*>(fixture.data()), 3) == "ID3") continue;
    const auto container = written_container(tone);
    ASSERT_TRUE(container) << tone.file << ": a muxer of no known container";
    auto bytes = text_bytes(100);
    append(bytes, fixture);
    const auto detected = detect(bytes);
    ASSERT_TRUE(detected) << tone.file;
    EXPECT_EQ(detected->container, *container) << tone.file;
    EXPECT_EQ(detected->offset, 100u) << tone.file;
    EXPECT_NEAR(decoded_frequency(bytes), tone.frequency, tone.frequency * 0.02) << tone.file;
    ++played[*container];
  }
  for (const auto& format : CONTAINER_FORMATS) {
    EXPECT_GT(played[format.container], 0u) << "no fixture for " << format.demuxer.name;
  }
}

// An ID3v2 tag of `payload`; `footer` sets the footer flag and appends the footer.
std::vector<std::uint8_t> id3v2_tag(const std::vector<std::uint8_t>& payload, bool footer) {
  const std::size_t size = payload.size();
  const std::uint8_t flags = footer ? 0x10 : 0x00;
  std::vector<std::uint8_t> header{'I', 'D', '3', 4, 0, flags};
  for (int shift : {21, 14, 7, 0}) header.push_back((size >> shift) & 0x7F);
  std::vector<std::uint8_t> tag = header;
  append(tag, payload);
  if (footer) {
    header[0] = '3';
    header[1] = 'D';
    header[2] = 'I';
    append(tag, header);
  }
  return tag;
}

// The tags hold a whole MP3 of another tone: the scan must jump over them, not look inside.
TEST(DetectionTags, SkipsId3v2TagsWithAndWithoutFooter) {
  const auto& tone = test::tone("plain.mp3");
  const auto hidden = test::fixture_bytes("tone.mp3");
  for (const auto& tags : {id3v2_tag(hidden, false), id3v2_tag(hidden, true), [&] {
                             auto two = id3v2_tag(hidden, true);
                             append(two, id3v2_tag(hidden, false));
                             return two;
                           }()}) {
    auto bytes = tags;
    append(bytes, test::fixture_bytes(tone));
    const auto detected = detect(bytes);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->container, Container::MpegAudio);
    EXPECT_EQ(detected->offset, tags.size());
    EXPECT_NEAR(decoded_frequency(bytes), tone.frequency, tone.frequency * 0.02);
  }
}

std::size_t requested_bytes(const test::ReadLog& log) {
  std::size_t total = 0;
  for (const std::size_t size : log.requested) total += size;
  return total;
}

// A frame stream that starts within the first DETECTION_LIMIT bytes is found, tags or not.
TEST(DetectionLimit, FindsAStreamStartingWithinOneMebibyte) {
  const auto mp3 = test::fixture_bytes("plain.mp3");
  const auto tag = id3v2_tag(std::vector<std::uint8_t>(200000), false);
  for (const bool tagged : {false, true}) {
    auto bytes = tagged ? tag : std::vector<std::uint8_t>{};
    append(bytes, std::vector<std::uint8_t>(DETECTION_LIMIT - 8192 - bytes.size()));
    append(bytes, mp3);
    const auto detected = detect(bytes);
    ASSERT_TRUE(detected) << "tagged " << tagged;
    EXPECT_EQ(detected->offset, DETECTION_LIMIT - 8192);
  }
}

// Beyond it the detection gives up without reading the rest of the body, also when a tag's size
// points far beyond.
TEST(DetectionLimit, GivesUpAfterOneMebibyteWithoutReadingOn) {
  const auto mp3 = test::fixture_bytes("plain.mp3");
  const std::vector<std::uint8_t> huge_tag_header{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  for (const auto& lead : {std::vector<std::uint8_t>(2 * DETECTION_LIMIT), huge_tag_header}) {
    auto body = lead;
    append(body, std::vector<std::uint8_t>(2 * DETECTION_LIMIT));
    append(body, mp3);
    auto bytes = std::make_unique<MemoryBytes>(body);
    const auto log = bytes->log();
    ByteRing ring(std::move(bytes));
    const auto detected = detect_container(ring);
    ASSERT_FALSE(detected);
    EXPECT_EQ(detected.error().kind, DecoderSetupError::Kind::Unrecognised);
    EXPECT_LT(requested_bytes(*log), DETECTION_LIMIT + 2 * LARGEST_BLOCK_LENGTH);
  }
}

// Reads of the body start at 1024 bytes and double up to 32768. A read that would wrap around
// the ring's end is cut short there: the seventh, which aligns the reads after it, and the last,
// which finds the end of the body.
TEST(DetectionRing, ReadSizesGrowFrom1024To32768) {
  auto bytes = std::make_unique<MemoryBytes>(test::fixture_bytes("s16le.wav"));
  const auto log = bytes->log();
  auto source = open_decoder(std::move(bytes));
  ASSERT_TRUE(source.has_value());
  test::decode_all(**source);
  ASSERT_GT(log->requested.size(), 8u);
  EXPECT_THAT(std::vector(log->requested.begin(), log->requested.begin() + 8),
              testing::ElementsAre(1024, 2048, 4096, 8192, 16384, 32768, 1024, 32768));
  EXPECT_THAT(std::vector(log->requested.begin() + 8, log->requested.end() - 1),
              testing::Each(32768));
  EXPECT_LE(log->requested.back(), 32768u);
}

TEST(DetectionRing, StepsBackOverWhatItHolds) {
  std::vector<std::uint8_t> body(200000);
  std::mt19937 generator(5);
  for (auto& byte : body) byte = static_cast<std::uint8_t>(generator());
  ByteRing ring(std::make_unique<MemoryBytes>(body));
  std::vector<std::uint8_t> chunk(3000);
  while (ring.position() < 150000) ASSERT_TRUE(ring.read(chunk).has_value());
  const std::uint64_t back = ring.held_from();
  EXPECT_GE(ring.position() - back, STREAM_BUFFER_SIZE - LARGEST_BLOCK_LENGTH);
  ring.rewind(back);
  std::vector<std::uint8_t> again;
  while (again.size() < 60000) {
    const auto got = ring.read(chunk);
    ASSERT_TRUE(got.has_value());
    again.insert(again.end(), chunk.begin(), chunk.begin() + *got);
  }
  EXPECT_TRUE(std::equal(again.begin(), again.end(), body.begin() + back));
}

}  // namespace
}  // namespace pellowin
