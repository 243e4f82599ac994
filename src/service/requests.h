// The three plain requests made to the service: the queue, a push and a shift.
#pragma once

#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "service/queue_entries.h"
#include "service/service_client.h"

namespace pellowin {

// The largest queue document taken: a larger one is a decoding failure, read no further, so that
// no service can make the listener's program hold more than this of it.
inline constexpr std::size_t QUEUE_DOCUMENT_LIMIT = 16 << 20;

// The entries of a strict RFC 8259 JSON text whose one value is an array of strings. The body's
// spare capacity serves the parser as padding, so no copy of it is made, and it is released
// before the entries' buffer is trimmed to their size.
std::expected<QueueEntries, RequestError> decode_queue_document(std::string body);

// The queue's entries, or why they could not be had. A stop requested on `cancel` ends the
// request at once, as a failure.
std::expected<QueueEntries, RequestError> fetch_queue_entries(const ServiceClient& client,
                                                              std::stop_token cancel = {});

// A stop requested on `cancel` ends either request at once, as a failure.
std::expected<void, RequestError> push_request(const ServiceClient& client, std::string_view text,
                                               std::stop_token cancel = {});
std::expected<void, RequestError> shift_queue(const ServiceClient& client,
                                              std::stop_token cancel = {});

}  // namespace pellowin
