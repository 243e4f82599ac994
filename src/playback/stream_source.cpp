#include "playback/stream_source.h"

#include <chrono>
#include <optional>
#include <utility>

#include "service/endpoints.h"

namespace pellowin {

namespace {

// The response body as the decoder's byte source; dropping it closes the connection. Until the
// start is over, every read shares the start's deadline; then each read waits the time limit.
class ResponseBytes final : public ByteSource {
 public:
  ResponseBytes(Response response, std::chrono::steady_clock::time_point start_deadline)
      : response_(std::move(response)), start_deadline_(start_deadline) {}

  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into) override {
    return start_deadline_ ? response_.read(into, *start_deadline_) : response_.read(into);
  }

  void end_start() { start_deadline_.reset(); }

 private:
  Response response_;
  std::optional<std::chrono::steady_clock::time_point> start_deadline_;
};

}  // namespace

std::expected<void, StreamStartError> play_stream(const ServiceClient& client, AudioPlayer& player,
                                                  StreamQuality quality, std::stop_source stop) {
  const auto start_deadline = std::chrono::steady_clock::now() + client.time_limit();
  // Without in-band metadata the body is nothing but the encoded audio.
  auto response = client.send(Request{"GET", stream_url(quality), {{"Icy-MetaData", "0"}}, {}},
                              stop.get_token());
  if (!response) return std::unexpected(response.error());
  if (auto status = response->check_status(); !status) return std::unexpected(status.error());
  auto bytes = std::make_unique<ResponseBytes>(std::move(*response), start_deadline);
  ResponseBytes& body = *bytes;  // owned by the decoded stream from here on
  auto source = open_decoder(std::move(bytes));
  if (!source) return std::unexpected(source.error());
  body.end_start();
  player.enqueue_source(std::move(*source), std::move(stop));
  return {};
}

}  // namespace pellowin
