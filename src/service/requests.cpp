#include "service/requests.h"

#include <simdjson.h>

#include <chrono>
#include <string>
#include <utility>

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

}  // namespace

std::expected<std::vector<std::string>, RequestError> decode_queue_document(std::string_view body) {
  // The DOM parser is strict RFC 8259: it rejects a byte-order mark, trailing values, trailing
  // commas, invalid UTF-8 and unescaped control characters.
  simdjson::dom::parser parser;
  simdjson::dom::array array;
  if (const auto parsed = parser.parse(simdjson::padded_string(body)).get_array().get(array);
      parsed != simdjson::SUCCESS) {
    return std::unexpected(decode_error(simdjson::error_message(parsed)));
  }
  std::vector<std::string> entries;
  for (simdjson::dom::element element : array) {
    std::string_view text;
    if (const auto got = element.get_string().get(text); got != simdjson::SUCCESS) {
      return std::unexpected(decode_error(simdjson::error_message(got)));
    }
    entries.emplace_back(text);
  }
  return entries;
}

std::expected<std::vector<std::string>, RequestError> fetch_queue_entries(
    const ServiceClient& client, std::stop_token cancel) {
  auto response =
      client.send({.method = "GET", .url = QUEUE_URL, .headers = {}, .body = {}}, cancel);
  if (!response) return std::unexpected(std::move(response.error()));
  // Whatever the status, the body is the queue.
  const auto body = response->read_all(QUEUE_DOCUMENT_LIMIT);
  if (!body) {
    return std::unexpected(decode_error(body_read_failure(body.error(), client.time_limit())));
  }
  return decode_queue_document(*body);
}

std::expected<void, RequestError> push_request(const ServiceClient& client, std::string_view text,
                                               std::stop_token cancel) {
  return post(client, PUSH_URL, std::string(text), std::move(cancel));
}

std::expected<void, RequestError> shift_queue(const ServiceClient& client, std::stop_token cancel) {
  return post(client, SHIFT_URL, {}, std::move(cancel));
}

}  // namespace pellowin
