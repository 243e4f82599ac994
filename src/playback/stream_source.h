// The live stream: request, container detection, decoding, and hand-over to the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "playback/audio_player.h"
#include "playback/source.h"
#include "service/service_client.h"

namespace pellowin {

enum class StreamQuality { HQ, LQ };

inline constexpr std::size_t STREAM_BUFFER_SIZE = 65536;

std::string_view quality_text(StreamQuality quality);  // "HQ" or "LQ"
const char* stream_url(StreamQuality quality);         // "/stream" or "/straem" address

struct DecoderSetupError {
  enum class Kind { Unrecognised, Io, Malformed, Limit, ResetRequired, NoStreams };
  Kind kind;
  std::string detail;  // the decoder's own words, for Malformed and Limit

  std::string display_text() const;
};

using StreamStartError = std::variant<RequestError, DecoderSetupError>;
std::string display_text(const StreamStartError& error);

// Where the encoded bytes come from: the response body, or anything else in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Next bytes; 0 at the end of data.
  virtual std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into) = 0;
};

// Detects the container from the leading bytes and decodes until one packet gives samples.
std::expected<std::unique_ptr<Source>, DecoderSetupError> open_decoder(
    std::unique_ptr<ByteSource> bytes);

// Opens the stream for `quality` and appends it to the player. `stop` is the stream's own: a stop
// requested on it ends the start at once (with an error that the caller, who asked for it, does
// not report) and, once the stream plays, ends it as the player's stop does. The start as a whole,
// from the request to the first decoded packet, takes at most the client's time limit.
std::expected<void, StreamStartError> play_stream(const ServiceClient& client, AudioPlayer& player,
                                                  StreamQuality quality,
                                                  std::stop_source stop = {});

}  // namespace pellowin
