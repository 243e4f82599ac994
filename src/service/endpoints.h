// The service's fixed addresses and the qualities of its live stream.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pellowin {

inline constexpr const char* QUEUE_URL = "https://radio.pellowin.net/queue";
inline constexpr const char* PUSH_URL = "https://radio.pellowin.net/push";
inline constexpr const char* SHIFT_URL = "https://radio.pellowin.net/shift";
inline constexpr const char* STREAM_URL = "https://radio.pellowin.net/stream";
inline constexpr const char* STRAEM_URL = "https://radio.pellowin.net/straem";

enum class StreamQuality { HQ, LQ };

struct StreamQualityInfo {
  StreamQuality quality;
  std::string_view label;  // what the quality selector shows
  const char* url;         // the stream it plays
};

// Every quality, in the selector's order, each at its own value's index.
inline constexpr std::array STREAM_QUALITIES = {
    StreamQualityInfo{StreamQuality::HQ, "HQ", STREAM_URL},
    StreamQualityInfo{StreamQuality::LQ, "LQ", STRAEM_URL},
};

constexpr const StreamQualityInfo& quality_info(StreamQuality quality) {
  // Names every quality: one without a case here (and an entry above) fails the build.
  switch (quality) {
    case StreamQuality::HQ:
    case StreamQuality::LQ:
      break;
  }
  return STREAM_QUALITIES[static_cast<std::size_t>(quality)];
}

static_assert([] {
  for (std::size_t i = 0; i < STREAM_QUALITIES.size(); ++i) {
    if (static_cast<std::size_t>(STREAM_QUALITIES[i].quality) != i) return false;
  }
  return true;
}());

constexpr std::string_view quality_text(StreamQuality quality) {
  return quality_info(quality).label;
}
constexpr const char* stream_url(StreamQuality quality) { return quality_info(quality).url; }

}  // namespace pellowin
