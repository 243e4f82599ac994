// The live stream: requested from the service, decoded, and handed over to the player.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "playback/audio_player.h"
#include "playback/stream_decoder.h"
#include "service/endpoints.h"
#include "service/service_client.h"

namespace pellowin {

// Why the live stream did not start: its request failed, or its decoder could not start.
struct StreamStartError {
  enum class Kind { Request, Decoder };
  // Implicit, so that either part's error is returned as it is.
  StreamStartError(const RequestError& error)
      : kind(Kind::Request), detail(error.detail), text_(error.text()) {}
  StreamStartError(const DecoderSetupError& error)
      : kind(Kind::Decoder), detail(error.detail), text_(error.text()) {}

  Kind kind;
  std::string detail;  // the failed part's own
  // The failed part's display text.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};
static_assert(ErrorValue<StreamStartError>);

// Opens the stream for `quality` and appends it to the player. `stop` is the stream's own: a stop
// requested on it ends the start at once (with an error that the caller, who asked for it, does
// not report) and, once the stream plays, ends it as the player's stop does. The start as a whole,
// from the request to the first decoded packet, takes at most the client's time limit.
std::expected<void, StreamStartError> play_stream(const ServiceClient& client, AudioPlayer& player,
                                                  StreamQuality quality,
                                                  std::stop_source stop = {});

}  // namespace pellowin
