// Where the decoder's encoded bytes come from: the stream's response body, or a file in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "service/service_client.h"

namespace pellowin {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Next bytes; 0 at the end of data.
  virtual std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into) = 0;
};

}  // namespace pellowin
