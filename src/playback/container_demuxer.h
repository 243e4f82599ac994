// FFmpeg's demuxer for a detected container, reading the buffered body from the container's
// offset through a non-seekable custom input.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "playback/byte_ring.h"
#include "playback/container_detect.h"
#include "playback/stream_decoder.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace pellowin {

// Opening a stream (detection, headers and the first packet that decodes) reads no further into
// the body than the detection may: a stream that has not given audio by then is not one.
inline constexpr std::uint64_t CREATION_BYTE_LIMIT = DETECTION_LIMIT;

class ContainerDemuxer {
 public:
  // Reads the container's headers. `ring` stands at the container's offset. No byte past the
  // stream offset CREATION_BYTE_LIMIT is read until lift_byte_limit(); reaching it counts as
  // malformed data.
  static std::expected<std::unique_ptr<ContainerDemuxer>, DecoderSetupError> open(
      std::unique_ptr<ByteRing> ring, Container container);
  ~ContainerDemuxer();
  ContainerDemuxer(const ContainerDemuxer&) = delete;
  ContainerDemuxer& operator=(const ContainerDemuxer&) = delete;

  std::span<AVStream* const> streams() const;

  // The input/output kind once the body has ended or failed; the malformed-data kind once a read
  // stopped at the byte limit.
  std::optional<DecoderSetupError> input_failure() const;

  // True once a read stopped at the byte limit. FFmpeg may still hand out a packet that it held
  // back (while it looked for another codec in the first packets), but a stream that needed more
  // than the limit to start is refused all the same.
  bool reached_byte_limit() const;

  // For playback, once the stream has opened.
  void lift_byte_limit();

  // The next packet of any track. Once the body has ended or failed, every error is the
  // input/output kind.
  std::expected<void, DecoderSetupError> read_packet(AVPacket& packet);

  struct Input;

 private:
  ContainerDemuxer(std::unique_ptr<Input> input, AVIOContext* io, AVFormatContext* format);
  DecoderSetupError error_from(int code) const;

  std::unique_ptr<Input> input_;
  AVIOContext* io_;
  AVFormatContext* format_;
};

}  // namespace pellowin
