// FFmpeg's demuxer for a detected container, reading the buffered body from the container's
// offset through a non-seekable custom input.
#pragma once

#include <expected>
#include <memory>
#include <span>

#include "playback/byte_ring.h"
#include "playback/container_detect.h"
#include "playback/stream_source.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace pellowin {

class ContainerDemuxer {
 public:
  // Reads the container's headers. `ring` stands at the container's offset.
  static std::expected<std::unique_ptr<ContainerDemuxer>, DecoderSetupError> open(
      std::unique_ptr<ByteRing> ring, Container container);
  ~ContainerDemuxer();
  ContainerDemuxer(const ContainerDemuxer&) = delete;
  ContainerDemuxer& operator=(const ContainerDemuxer&) = delete;

  std::span<AVStream* const> streams() const;

  // True once the body has ended or failed.
  bool input_stopped() const;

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
