// The queue document decoder over arbitrary response bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (const auto entries = pellowin::decode_queue_document(body)) {
    // Every entry comes from the body: together they are never longer than it.
    std::size_t total = 0;
    for (const auto& entry : *entries) total += entry.size();
    if (total > size) __builtin_trap();
  }
  return 0;
}
