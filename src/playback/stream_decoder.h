// The decoder of the live stream: detects the container from the leading bytes, then decodes.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "playback/byte_source.h"
#include "playback/source.h"

namespace pellowin {

struct DecoderSetupError {
  enum class Kind { Unrecognised, Io, Malformed, Limit, ResetRequired, NoStreams };
  Kind kind;
  std::string detail;  // the decoder's own words, for Malformed and Limit

  std::string text() const;
};
static_assert(ErrorValue<DecoderSetupError>);

// Detects the container from the leading bytes and decodes until one packet gives samples.
std::expected<std::unique_ptr<Source>, DecoderSetupError> open_decoder(
    std::unique_ptr<ByteSource> bytes);

}  // namespace pellowin
