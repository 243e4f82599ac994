// The head of a response as libcurl hands it over, line by line: the status line, the location
// field, and where the head ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellowin {

struct ResponseHead {
  int status = 0;
  std::string reason;                   // the server's phrase, as sent; empty over HTTP/2
  std::optional<std::string> location;  // the location field, if any
};

// "HTTP/1.1 404 Not Found" or "HTTP/2 200 ": the code and the phrase after it.
std::optional<ResponseHead> parse_status_line(std::string_view line);

// Reads the lines of a response's heads, without their line ends. Informational (1xx) heads are
// skipped; the first final head is handed out at its blank line, and every line after it (the
// trailers) is ignored.
class ResponseHeadReader {
 public:
  std::optional<ResponseHead> take_line(std::string_view line);

 private:
  ResponseHead head_;
  bool delivered_ = false;
};

}  // namespace pellowin
