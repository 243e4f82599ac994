// The read-ahead buffer between the response body and the decoder. Reads of the body start small
// so that the first bytes reach the format detection quickly, and grow while the stream plays.
// The buffer keeps what it has read, so the detection can look ahead and step back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "playback/byte_source.h"

namespace pellowin {

// The read-ahead held at most: a power of two, so that offsets wrap with a mask.
inline constexpr std::size_t STREAM_BUFFER_SIZE = 65536;
inline constexpr std::size_t FIRST_BLOCK_LENGTH = 1024;
inline constexpr std::size_t LARGEST_BLOCK_LENGTH = 32768;
static_assert((STREAM_BUFFER_SIZE & (STREAM_BUFFER_SIZE - 1)) == 0 &&
              STREAM_BUFFER_SIZE > LARGEST_BLOCK_LENGTH);

class ByteRing {
 public:
  explicit ByteRing(std::unique_ptr<ByteSource> source);

  // Stream offset of the next byte that read() hands out.
  std::uint64_t position() const { return position_; }

  // Hands out held bytes from position(); when all of them have been read, refills with one read
  // of the source first. 0 at the end of data. The source's end or failure is final: it is not
  // read again (after a time-out, another read would wait all over again).
  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> into);

  // Moves position() to `offset`: back to a byte still held, or forward by reading on. Returns
  // false when the data ends before `offset`.
  std::expected<bool, BodyReadError> seek(std::uint64_t offset);

  // Moves position() back to `offset`, a byte still held or the end of what has been read.
  void rewind(std::uint64_t offset);

  // Oldest stream offset still held.
  std::uint64_t held_from() const;

 private:
  std::expected<std::size_t, BodyReadError> refill();

  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<std::array<std::uint8_t, STREAM_BUFFER_SIZE>> ring_;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;  // stream offset one past the last byte read from the source
  std::size_t block_length_ = FIRST_BLOCK_LENGTH;
  std::optional<std::expected<std::size_t, BodyReadError>> last_word_;  // the end or the failure
};

}  // namespace pellowin
