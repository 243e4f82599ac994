// Addresses: how they print, whom they name, and where a redirect sends the request next
// (redirects are followed here, not by libcurl).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/service_client.h"
#include "service/transfer.h"

namespace pellowin {

// The address as the URL parser prints it, or nothing when it does not parse.
std::optional<std::string> printed_url(std::string_view url);

// "host" or "host:port" for the host field; the port only when it is not the default.
std::optional<std::string> url_authority(std::string_view url);

// The next address when the response is a redirect to follow (301, 302, 303, 307, 308 with a
// location that resolves against `from`); nothing when it is final.
std::optional<std::string> redirect_target(const std::string& from, const ResponseHead& head);

// The request for the next hop: 303, and 301/302 after a POST, become a GET without body; 307
// and 308 keep method and body.
Request redirected(Request request, int status, std::string target);

}  // namespace pellowin
