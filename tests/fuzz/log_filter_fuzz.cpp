// The log filter variable's text, with its message pattern, applied to a record. The input's
// first line is the filter text; the second, the record's target; the rest, its message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/log_filter.h"

namespace {

std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view filter_text = next_line(input);
  const std::string_view target = next_line(input);
  const auto parsed = pellowin::parse_log_filter(filter_text);
  for (int level = 1; level <= 5; ++level) {
    const bool passed = parsed.filter.passes(static_cast<pellowin::LogLevel>(level), target, input);
    // Nothing passes that the filter's most verbose level leaves out.
    if (passed && !pellowin::log_level_admits(parsed.filter.max_level(),
                                              static_cast<pellowin::LogLevel>(level))) {
      __builtin_trap();
    }
  }
  return 0;
}
