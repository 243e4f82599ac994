/*
 * Buffers a byte source in a fixed ring addressed by stream offsets that only the mask turns into
 * ring places. refill() appends at end_, while read() and seek() move position_ towards it and
 * call refill() only once position_ has caught up, so unread bytes are not overwritten.
 */
#include "playback/byte_ring.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pellowin {

namespace {
constexpr std::size_t ring_index(std::uint64_t offset) {
  return static_cast<std::size_t>(offset & (STREAM_BUFFER_SIZE - 1));
}
}  // namespace

ByteRing::ByteRing(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)),
      ring_(std::make_unique<std::array<std::uint8_t, STREAM_BUFFER_SIZE>>()) {}

std::uint64_t ByteRing::held_from() const {
  // Until more than a full ring has been read, offset 0 is still held; the test also keeps the
  // unsigned subtraction from wrapping.
  return end_ > STREAM_BUFFER_SIZE ? end_ - STREAM_BUFFER_SIZE : 0;
}

std::expected<std::size_t, BodyReadError> ByteRing::refill() {
  if (last_word_) return *last_word_;
  // A block never wraps around the end of the ring; the one read that would is cut short there,
  // which also realigns the blocks that follow.
  const std::size_t start = ring_index(end_);
  // With full reads, blocks end at 1024, 3072, 7168, 15360, 31744 and 64512; the next is cut to
  // 1024 bytes and ends at 65536.
  const std::size_t length = std::min(block_length_, STREAM_BUFFER_SIZE - start);
  block_length_ = std::min(block_length_ * 2, LARGEST_BLOCK_LENGTH);
  auto got = source_->read(std::span(*ring_).subspan(start, length));
  if (!got || *got == 0) {
    last_word_ = got;
  } else {
    end_ += *got;
  }
  return got;
}

std::expected<std::size_t, BodyReadError> ByteRing::read(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  if (position_ == end_) {
    auto got = refill();
    if (!got || *got == 0) return got;
  }
  const std::size_t start = ring_index(position_);
  // A copy stops at the ring's edge, so a call may return fewer bytes than are held: at position
  // 65000, at most 536.
  const std::size_t count =
      std::min<std::uint64_t>({into.size(), end_ - position_, STREAM_BUFFER_SIZE - start});
  std::memcpy(into.data(), ring_->data() + start, count);
  position_ += count;
  return count;
}

void ByteRing::rewind(std::uint64_t offset) {
  assert(offset >= held_from() && offset <= end_);
  position_ = offset;
}

std::expected<bool, BodyReadError> ByteRing::seek(std::uint64_t offset) {
  assert(offset >= held_from());
  while (offset > end_) {
    position_ = end_;
    auto got = refill();
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return false;
  }
  position_ = offset;
  return true;
}

}  // namespace pellowin
