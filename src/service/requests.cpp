#include "service/requests.h"

#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "service/endpoints.h"

namespace pellowin {
namespace {

RequestError decode_error(std::string detail) {
  return {RequestError::Kind::Decode, "error decoding response body", std::move(detail)};
}

std::string body_read_failure(BodyReadError error, std::chrono::milliseconds time_limit) {
  switch (error) {
    case BodyReadError::TimedOut:
      return "the body was not complete within " + std::to_string(time_limit.count()) + " ms";
    case BodyReadError::Broken:
      return "the body broke off before its end";
    case BodyReadError::TooLarge:
      return "the body is larger than " + std::to_string(QUEUE_DOCUMENT_LIMIT) + " bytes";
  }
  return {};
}

std::expected<void, RequestError> post(const ServiceClient& client, const char* url,
                                       std::string body, std::stop_token cancel) {
  auto response =
      client.send({.method = "POST", .url = url, .headers = {}, .body = std::move(body)}, cancel);
  if (!response) return std::unexpected(std::move(response.error()));
  // The body is of no interest; dropping the response ends the transfer.
  return response->check_status();
}

static_assert(QUEUE_DOCUMENT_LIMIT <= std::numeric_limits<QueueEntries::Offset>::max(),
              "an entry's end in the text is an offset");

// Unescapes each string of `array` straight into `text`, one after another, and notes where each
// ends. No entry is longer unescaped than in the document, so a buffer of the document's size
// plus the padding that the parser writes past a string's end takes them all.
simdjson::error_code unescape_entries(const simdjson::ondemand::parser& parser,
                                      simdjson::ondemand::array& array, std::size_t document_size,
                                      std::string& text, std::vector<QueueEntries::Offset>& ends) {
  simdjson::error_code error = simdjson::SUCCESS;
  text.resize_and_overwrite(
      document_size + simdjson::SIMDJSON_PADDING, [&](char* buffer, std::size_t) {
        auto* const start = reinterpret_cast<std::uint8_t*>(buffer);
        std::uint8_t* out = start;
        for (auto element : array) {
          simdjson::ondemand::raw_json_string raw;
          std::string_view entry;
          if ((error = element.get_raw_json_string().get(raw)) != simdjson::SUCCESS) break;
          if ((error = parser.unescape(raw, out).get(entry)) != simdjson::SUCCESS) break;
          ends.push_back(static_cast<QueueEntries::Offset>(out - start));
        }
        return error == simdjson::SUCCESS ? static_cast<std::size_t>(out - start) : 0;
      });
  return error;
}

// The On-Demand parser is strict RFC 8259 where the document is read: its first stage rejects
// invalid UTF-8 and unescaped control characters anywhere, and every element is read as a
// string, so a trailing comma or another type fails; a byte-order mark is no JSON value, and
// whatever follows the array is trailing content.
simdjson::error_code parse_entries(std::string body, std::string& text,
                                   std::vector<QueueEntries::Offset>& ends) {
  if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) {
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  }
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  simdjson::ondemand::array array;
  std::size_t count = 0;
  if (auto error = parser.iterate(body.data(), body.size(), body.capacity()).get(document)) {
    return error;
  }
  if (auto error = document.get_array().get(array)) return error;
  if (auto error = array.count_elements().get(count)) return error;
  ends.reserve(count);
  if (auto error = unescape_entries(parser, array, body.size(), text, ends)) return error;
  // At the end of the document there is no location left to point at.
  return document.current_location().error() == simdjson::OUT_OF_BOUNDS
             ? simdjson::SUCCESS
             : simdjson::TRAILING_CONTENT;
}

}  // namespace

std::expected<QueueEntries, RequestError> decode_queue_document(std::string body) {
  std::string text;
  std::vector<QueueEntries::Offset> ends;
  if (const auto error = parse_entries(std::move(body), text, ends); error != simdjson::SUCCESS) {
    return std::unexpected(decode_error(simdjson::error_message(error)));
  }
  // The buffer was sized for the whole document; the parser and the body are gone by now.
  text.shrink_to_fit();
  return QueueEntries(std::move(text), std::move(ends));
}

std::expected<QueueEntries, RequestError> fetch_queue_entries(const ServiceClient& client,
                                                              std::stop_token cancel) {
  auto response =
      client.send({.method = "GET", .url = QUEUE_URL, .headers = {}, .body = {}}, cancel);
  if (!response) return std::unexpected(std::move(response.error()));
  // Whatever the status, the body is the queue.
  auto body = response->read_all(QUEUE_DOCUMENT_LIMIT);
  if (!body) {
    return std::unexpected(decode_error(body_read_failure(body.error(), client.time_limit())));
  }
  return decode_queue_document(std::move(*body));
}

std::expected<void, RequestError> push_request(const ServiceClient& client, std::string_view text,
                                               std::stop_token cancel) {
  return post(client, PUSH_URL, std::string(text), std::move(cancel));
}

std::expected<void, RequestError> shift_queue(const ServiceClient& client, std::stop_token cancel) {
  return post(client, SHIFT_URL, {}, std::move(cancel));
}

}  // namespace pellowin
