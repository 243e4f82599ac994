/*
 * Maps a stream quality to its label and address; anything but HQ counts as LQ.
 */
#include "service/endpoints.h"

namespace pellowin {

std::string_view quality_text(StreamQuality quality) {
  return quality == StreamQuality::HQ ? "HQ" : "LQ";
}

const char* stream_url(StreamQuality quality) {
  return quality == StreamQuality::HQ ? STREAM_URL : STRAEM_URL;
}

}  // namespace pellowin
