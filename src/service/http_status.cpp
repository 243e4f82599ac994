/*
 * Turns a status code and the phrase a server sent with it into the text that failure messages
 * carry. status_text looks the code up in a constant table and decides which phrase to show. Only
 * a phrase from the server goes through the escaping, since the table's own are plain literals. No
 * state is kept between calls.
 */
#include "service/http_status.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace pellowin {
namespace {

// The registered reason phrases (RFC 9110 and the IANA status code registry).
constexpr std::array<std::pair<int, std::string_view>, 61> STANDARD_REASONS{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// An unlisted code gives an empty view, which status_text takes as having no standard phrase. The
// view points at a string literal and so stays valid after the call.
std::string_view standard_reason(int code) {
  const auto* found =
      std::ranges::find(STANDARD_REASONS, code, &std::pair<int, std::string_view>::first);
  return found == STANDARD_REASONS.end() ? std::string_view{} : found->second;
}

// A server's phrase is arbitrary bytes; escape what could garble a log line.
std::string escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    // Doubling the backslash keeps the escapes unambiguous: the four characters \x0a come out as
    // \\x0a, a real line feed as \x0a.
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      // Room for a backslash, an x, two hex digits and the null. Because the byte is unsigned it
      // never needs more: 0xe9 gives \xe9.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    }
  }
  return text;
}

}  // namespace

std::string status_text(int code, std::string_view server_reason) {
  const std::string_view standard = standard_reason(code);
  std::string text = std::to_string(code) + ' ';
  // The comparison is exact, so 404 with "not found" keeps the server's spelling. An empty phrase,
  // as over HTTP/2, falls through to the standard one.
  if (!server_reason.empty() && server_reason != standard) return text + escaped(server_reason);
  return text.append(standard.empty() ? "<unknown status code>" : standard);
}

}  // namespace pellowin
