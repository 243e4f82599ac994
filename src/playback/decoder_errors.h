// How FFmpeg's error codes become the decoder's setup and playback errors.
#pragma once

#include <string>

#include "playback/stream_decoder.h"

namespace pellowin {

std::string av_error_text(int code);

// The kind for an FFmpeg error code, with FFmpeg's own words as the detail.
DecoderSetupError setup_error_from_av(int code);

}  // namespace pellowin
