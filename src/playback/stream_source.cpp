#include "playback/stream_source.h"

#include <utility>

#include "service/requests.h"

namespace pellowin {

namespace {

// The response body as the decoder's byte source; dropping it closes the connection.
class ResponseBytes final : public ByteSource {
 public:
  explicit ResponseBytes(Response response) : response_(std::move(response)) {}

  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into) override {
    return response_.read(into);
  }

 private:
  Response response_;
};

}  // namespace

std::string_view quality_text(StreamQuality quality) {
  return quality == StreamQuality::HQ ? "HQ" : "LQ";
}

const char* stream_url(StreamQuality quality) {
  return quality == StreamQuality::HQ ? STREAM_URL : STRAEM_URL;
}

std::string display_text(const StreamStartError& error) {
  if (const auto* request = std::get_if<RequestError>(&error)) return request->text;
  return std::get<DecoderSetupError>(error).display_text();
}

std::expected<void, StreamStartError> play_stream(const ServiceClient& client, AudioPlayer& player,
                                                  StreamQuality quality) {
  // Without in-band metadata the body is nothing but the encoded audio.
  auto response = client.send(Request{"GET", stream_url(quality), {{"Icy-MetaData", "0"}}, {}});
  if (!response) return std::unexpected(response.error());
  if (auto status = response->check_status(); !status) return std::unexpected(status.error());
  auto source = open_decoder(std::make_unique<ResponseBytes>(std::move(*response)));
  if (!source) return std::unexpected(source.error());
  player.enqueue_source(std::move(*source));
  return {};
}

}  // namespace pellowin
