// Finds where a known container starts in the first bytes of the stream.
#pragma once

#include <cstdint>
#include <expected>

#include "playback/byte_ring.h"
#include "playback/stream_decoder.h"
#include "playback/stream_formats.h"

namespace pellowin {

struct DetectedContainer {
  Container container;
  std::uint64_t offset;  // where its demuxer starts reading
};

// How far into the body, leading ID3v2 tags included, the detection looks before it gives up.
inline constexpr std::uint64_t DETECTION_LIMIT = 1048576;

// Scans from the ring's start. On success the ring stands at the container's offset. MPEG
// layers I and II count as unrecognised: they have no decoder here.
std::expected<DetectedContainer, DecoderSetupError> detect_container(ByteRing& ring);

}  // namespace pellowin
