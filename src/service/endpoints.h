// The service's fixed addresses and the two qualities of its live stream.
#pragma once

#include <string_view>

namespace pellowin {

inline constexpr const char* QUEUE_URL = "https://radio.pellowin.net/queue";
inline constexpr const char* PUSH_URL = "https://radio.pellowin.net/push";
inline constexpr const char* SHIFT_URL = "https://radio.pellowin.net/shift";
inline constexpr const char* STREAM_URL = "https://radio.pellowin.net/stream";
inline constexpr const char* STRAEM_URL = "https://radio.pellowin.net/straem";

enum class StreamQuality { HQ, LQ };

std::string_view quality_text(StreamQuality quality);  // "HQ" or "LQ"
const char* stream_url(StreamQuality quality);         // "/stream" or "/straem" address

}  // namespace pellowin
