// A response head as a server may send it, line by line, then where its redirect leads: the
// head reader, the location field and redirect_target, all fed by the server.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/endpoints.h"
#include "service/response_head.h"
#include "service/urls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  pellowin::ResponseHeadReader reader;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto head = reader.take_line(line);
    if (!head) continue;
    if (head->status < 0 || head->status > 999) __builtin_trap();
    const auto target = pellowin::redirect_target(pellowin::PUSH_URL, *head);
    if (!target) continue;
    // Where a redirect leads is an address the client can print and send again.
    if (!pellowin::printed_url(*target) || !pellowin::url_authority(*target)) __builtin_trap();
    const pellowin::Request next = pellowin::redirected(
        {.method = "POST", .url = pellowin::PUSH_URL, .headers = {}, .body = "request"},
        head->status, *target);
    const bool kept = next.method == "POST" && next.body == "request";
    const bool turned_get = next.method == "GET" && !next.body;
    if (!(kept || turned_get) || next.url != *target) __builtin_trap();
  }
  return 0;
}
