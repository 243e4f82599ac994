// The queue document decoder over arbitrary response bodies, checked against simdjson's DOM
// parser, which reads the whole text strictly: both take the same bodies, with the same entries.
#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/requests.h"

namespace {

std::optional<std::vector<std::string_view>> strict_reading(simdjson::dom::parser& parser,
                                                            const std::string& body) {
  simdjson::dom::array array;
  if (parser.parse(simdjson::padded_string(body)).get_array().get(array)) return std::nullopt;
  std::vector<std::string_view> entries;
  for (simdjson::dom::element element : array) {
    std::string_view text;
    if (element.get_string().get(text)) return std::nullopt;
    entries.push_back(text);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto entries = pellowin::decode_queue_document(body);
  simdjson::dom::parser parser;
  const auto expected = strict_reading(parser, body);
  if (entries.has_value() != expected.has_value()) __builtin_trap();
  if (!entries) return 0;
  if (!std::ranges::equal(*entries, *expected)) __builtin_trap();
  // Little more than the body: its text and an offset for each entry of at least three bytes.
  if (entries->memory_bytes() > 3 * size) __builtin_trap();
  return 0;
}
