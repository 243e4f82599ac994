#include "playback/container_detect.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

namespace pellowin {

namespace {

constexpr std::size_t ID3_HEADER_SIZE = 10;
constexpr std::size_t ADTS_HEADER_SIZE = 7;
constexpr std::size_t MAGIC_SIZE = 4;  // the longest leading bytes of a container
constexpr std::size_t SCAN_BLOCK_SIZE = 4096;

const DecoderSetupError UNRECOGNISED{DecoderSetupError::Kind::Unrecognised, {}};

static_assert(std::ranges::all_of(CONTAINER_FORMATS, [](const ContainerFormat& format) {
  return !format.leading.empty() && format.leading.size() <= MAGIC_SIZE;
}));

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view leading) {
  return std::ranges::equal(bytes.first(leading.size()), leading, {}, {},
                            [](char byte) { return static_cast<std::uint8_t>(byte); });
}

// Random access to the stream's first bytes through the ring.
class Lookahead {
 public:
  explicit Lookahead(ByteRing& ring) : ring_(ring) {}

  // Copies the bytes at `offset` into `into`; false when the data ends or fails first.
  bool copy(std::uint64_t offset, std::span<std::uint8_t> into) {
    auto reached = ring_.seek(offset);
    if (!reached || !*reached) return false;
    for (std::size_t filled = 0; filled < into.size();) {
      auto got = ring_.read(into.subspan(filled));
      if (!got || *got == 0) return false;
      filled += *got;
    }
    return true;
  }

 private:
  ByteRing& ring_;
};

// The size of an ID3v2 tag starting at `header`, or nullopt when it is not one.
std::optional<std::uint64_t> id3v2_tag_size(std::span<const std::uint8_t, ID3_HEADER_SIZE> header) {
  if (std::memcmp(header.data(), "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF) {
    return std::nullopt;
  }
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < ID3_HEADER_SIZE; ++i) {
    if (header[i] & 0x80) return std::nullopt;  // sizes are synchsafe: 7 bits per byte
    size = (size << 7) | header[i];
  }
  const bool has_footer = header[5] & 0x10;
  return ID3_HEADER_SIZE + size + (has_footer ? ID3_HEADER_SIZE : 0);
}

struct MpegHeader {
  unsigned version_bits;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
  unsigned layer;         // 1, 2 or 3
  unsigned rate_index;
  std::size_t frame_length;

  bool same_stream(const MpegHeader& other) const {
    return version_bits == other.version_bits && layer == other.layer &&
           rate_index == other.rate_index;
  }
};

constexpr std::array<std::array<unsigned, 15>, 5> MPEG_KBITS = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2, 2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2, 2.5 II, III
}};
constexpr std::array<unsigned, 3> MPEG1_RATES = {44100, 48000, 32000};

// Parses an MPEG audio frame header; nullopt for anything with a reserved or free-format field.
std::optional<MpegHeader> mpeg_header(std::span<const std::uint8_t, MAGIC_SIZE> b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version_bits = (b[1] >> 3) & 3;
  const unsigned layer_bits = (b[1] >> 1) & 3;
  const unsigned bitrate_index = b[2] >> 4;
  const unsigned rate_index = (b[2] >> 2) & 3;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    return std::nullopt;
  }
  const unsigned layer = 4 - layer_bits;
  const bool mpeg1 = version_bits == 3;
  const unsigned table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const std::size_t bitrate = MPEG_KBITS[table][bitrate_index] * 1000;
  const std::size_t rate = MPEG1_RATES[rate_index] >> (mpeg1 ? 0 : (version_bits == 2 ? 1 : 2));
  const std::size_t padding = (b[2] >> 1) & 1;
  std::size_t length = 0;
  if (layer == 1) {
    length = (12 * bitrate / rate + padding) * 4;
  } else if (layer == 3 && !mpeg1) {
    length = 72 * bitrate / rate + padding;
  } else {
    length = 144 * bitrate / rate + padding;
  }
  return MpegHeader{version_bits, layer, rate_index, length};
}

struct AdtsHeader {
  unsigned rate_index;
  std::size_t frame_length;
};

// Parses an ADTS header, with or without CRC, MPEG-4 or MPEG-2 identifier.
std::optional<AdtsHeader> adts_header(std::span<const std::uint8_t, ADTS_HEADER_SIZE> b) {
  if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return std::nullopt;
  const unsigned rate_index = (b[2] >> 2) & 0xF;
  const std::size_t length = ((b[3] & 3u) << 11) | (b[4] << 3) | (b[5] >> 5);
  const std::size_t header_size = (b[1] & 1) ? ADTS_HEADER_SIZE : ADTS_HEADER_SIZE + 2;
  if (rate_index > 12 || length < header_size) return std::nullopt;
  return AdtsHeader{rate_index, length};
}

using Detection = std::expected<DetectedContainer, DecoderSetupError>;

class Scanner {
 public:
  explicit Scanner(ByteRing& ring) : ring_(ring), bytes_(ring) {}

  Detection run() {
    const std::uint64_t start = skip_id3v2_tags();
    for (auto at = next_possible_start(start); at; at = next_possible_start(*at + 1)) {
      std::array<std::uint8_t, MAGIC_SIZE> head;
      if (!bytes_.copy(*at, head)) break;
      if (auto detection = classify(*at, head, *at - start)) {
        if (*detection) ring_.rewind((*detection)->offset);
        return *detection;
      }
    }
    return std::unexpected(UNRECOGNISED);
  }

 private:
  // The offset after the ID3v2 tags at the start. Tags count against the limit, so that a
  // broken tag size cannot make the detection read far into the body.
  std::uint64_t skip_id3v2_tags() {
    std::uint64_t at = 0;
    while (at < DETECTION_LIMIT) {
      std::array<std::uint8_t, ID3_HEADER_SIZE> header;
      if (!bytes_.copy(at, header)) return at;
      const auto size = id3v2_tag_size(header);
      if (!size) return at;
      at += *size;
    }
    return at;
  }

  // The offset of the next byte from `from` on that can start a container's leading bytes,
  // read a block at a time: a page of HTML is passed over without looking at each byte's
  // neighbours.
  std::optional<std::uint64_t> next_possible_start(std::uint64_t from) {
    static constexpr std::array<bool, 256> CAN_START = [] {
      std::array<bool, 256> table{};
      for (const auto& format : CONTAINER_FORMATS) {
        table[static_cast<std::uint8_t>(format.leading.front())] = true;
      }
      return table;
    }();
    std::array<std::uint8_t, SCAN_BLOCK_SIZE> block;
    while (from < DETECTION_LIMIT) {
      const auto reached = ring_.seek(from);
      if (!reached || !*reached) return std::nullopt;
      const auto got = ring_.read(
          std::span(block).first(std::min<std::uint64_t>(block.size(), DETECTION_LIMIT - from)));
      if (!got || *got == 0) return std::nullopt;
      const auto* found = std::find_if(block.data(), block.data() + *got,
                                       [](std::uint8_t byte) { return CAN_START[byte]; });
      if (found != block.data() + *got) return from + (found - block.data());
      from += *got;
    }
    return std::nullopt;
  }

  // What starts at `at`: nothing known (nullopt), a container, or a refusal. `room_before` is how
  // many bytes after the ID3v2 tags come before `at`.
  std::optional<Detection> classify(std::uint64_t at,
                                    std::span<const std::uint8_t, MAGIC_SIZE> head,
                                    std::uint64_t room_before) {
    for (const auto& format : CONTAINER_FORMATS) {
      if (format.leading_at > room_before || !starts_with(head, format.leading)) continue;
      if (auto recognised = recognise(format, at)) return recognised;
    }
    return std::nullopt;
  }

  // Whether the container whose leading bytes are at `at` is there: nullopt when it is not, a
  // refusal for MPEG audio layers I and II, which have no decoder here.
  std::optional<Detection> recognise(const ContainerFormat& format, std::uint64_t at) {
    const DetectedContainer found{format.container, at - format.leading_at};
    switch (format.recognition) {
      case Recognition::Magic:
        return found;
      case Recognition::AdtsFrames:
        if (!is_adts_stream(at)) return std::nullopt;
        return found;
      case Recognition::MpegFrames: {
        const auto layer = mpeg_stream_layer(at);
        if (!layer) return std::nullopt;
        if (*layer != 3) return std::unexpected(UNRECOGNISED);
        return found;
      }
    }
    return std::nullopt;
  }

  // A sync word alone also occurs inside frame data: a frame counts only when its header is
  // valid and the next frame's header follows exactly one frame later.
  std::optional<unsigned> mpeg_stream_layer(std::uint64_t at) {
    std::array<std::uint8_t, MAGIC_SIZE> raw;
    if (!bytes_.copy(at, raw)) return std::nullopt;
    const auto first = mpeg_header(raw);
    if (!first || !bytes_.copy(at + first->frame_length, raw)) return std::nullopt;
    const auto next = mpeg_header(raw);
    if (!next || !first->same_stream(*next)) return std::nullopt;
    return first->layer;
  }

  bool is_adts_stream(std::uint64_t at) {
    std::array<std::uint8_t, ADTS_HEADER_SIZE> raw;
    if (!bytes_.copy(at, raw)) return false;
    const auto first = adts_header(raw);
    if (!first || !bytes_.copy(at + first->frame_length, raw)) return false;
    const auto next = adts_header(raw);
    return next && next->rate_index == first->rate_index;
  }

  ByteRing& ring_;
  Lookahead bytes_;
};

}  // namespace

std::expected<DetectedContainer, DecoderSetupError> detect_container(ByteRing& ring) {
  return Scanner(ring).run();
}

}  // namespace pellowin
