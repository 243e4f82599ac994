// The service's endpoints and the three plain requests made to it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/queue_list.h"
#include "service/service_client.h"

namespace pellowin {

inline constexpr const char* QUEUE_URL = "https://radio.pellowin.net/queue";
inline constexpr const char* PUSH_URL = "https://radio.pellowin.net/push";
inline constexpr const char* SHIFT_URL = "https://radio.pellowin.net/shift";
inline constexpr const char* STREAM_URL = "https://radio.pellowin.net/stream";
inline constexpr const char* STRAEM_URL = "https://radio.pellowin.net/straem";

// A strict RFC 8259 JSON text whose one value is an array of strings; nullopt-like failure.
std::expected<std::vector<std::string>, RequestError> decode_queue_document(std::string_view body);

// Fetches the queue and replaces the list; a failure is logged and empties the list.
void fetch_queue(const ServiceClient& client, const QueueList& queue);

std::expected<void, RequestError> push_request(const ServiceClient& client, std::string_view text);
std::expected<void, RequestError> shift_queue(const ServiceClient& client);

}  // namespace pellowin
