// The live stream: requested from the service, decoded, and handed over to the player.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <variant>

#include "playback/audio_player.h"
#include "playback/stream_decoder.h"
#include "service/endpoints.h"
#include "service/service_client.h"

namespace pellowin {

using StreamStartError = std::variant<RequestError, DecoderSetupError>;
std::string text(const StreamStartError& error);

// Opens the stream for `quality` and appends it to the player. `stop` is the stream's own: a stop
// requested on it ends the start at once (with an error that the caller, who asked for it, does
// not report) and, once the stream plays, ends it as the player's stop does. The start as a whole,
// from the request to the first decoded packet, takes at most the client's time limit.
std::expected<void, StreamStartError> play_stream(const ServiceClient& client, AudioPlayer& player,
                                                  StreamQuality quality,
                                                  std::stop_source stop = {});

}  // namespace pellowin
