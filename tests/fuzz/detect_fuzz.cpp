// Container detection over arbitrary leading bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory_bytes.h"
#include "playback/byte_ring.h"
#include "playback/container_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pellowin::ByteRing ring(std::make_unique<pellowin::fuzz::MemoryBytes>(std::span(data, size)));
  if (const auto detected = pellowin::detect_container(ring)) {
    // The demuxer starts where the detection says the container starts.
    if (ring.position() != detected->offset || detected->offset >= size) __builtin_trap();
  }
  return 0;
}
