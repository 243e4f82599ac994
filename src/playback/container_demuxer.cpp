#include "playback/container_demuxer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "playback/decoder_errors.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace pellowin {

namespace {

// Small, so that FFmpeg's own read-ahead stays far below the ring's.
constexpr int IO_BUFFER_SIZE = 4096;

}  // namespace

// The body as FFmpeg reads it. Its end or failure is kept, because FFmpeg often reports a body
// cut short as invalid data; so is reaching the byte limit.
struct ContainerDemuxer::Input {
  std::unique_ptr<ByteRing> ring;
  std::optional<std::uint64_t> byte_limit;  // stream offset
  int stop_code = 0;           // AVERROR_EOF or AVERROR(EIO) once the body has ended or failed
  bool limit_reached = false;  // a read stopped at byte_limit

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto& input = *static_cast<Input*>(opaque);
    std::size_t wanted = static_cast<std::size_t>(size);
    if (input.byte_limit) {
      const std::uint64_t position = input.ring->position();
      if (position >= *input.byte_limit) {
        input.limit_reached = true;
        return AVERROR_EXIT;
      }
      wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *input.byte_limit - position));
    }
    const auto got = input.ring->read({buffer, wanted});
    if (!got) {
      input.stop_code = AVERROR(EIO);
    } else if (*got == 0) {
      input.stop_code = AVERROR_EOF;
    } else {
      return static_cast<int>(*got);
    }
    return input.stop_code;
  }
};

std::expected<std::unique_ptr<ContainerDemuxer>, DecoderSetupError> ContainerDemuxer::open(
    std::unique_ptr<ByteRing> ring, Container container) {
  auto input = std::make_unique<Input>(std::move(ring), CREATION_BYTE_LIMIT);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER_SIZE));
  AVIOContext* io =
      avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, input.get(), &Input::read, nullptr, nullptr);
  if (io == nullptr) {
    av_free(buffer);
    return std::unexpected(setup_error_from_av(AVERROR(ENOMEM)));
  }
  io->seekable = 0;
  std::unique_ptr<ContainerDemuxer> demuxer(new ContainerDemuxer(std::move(input), io, nullptr));
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return std::unexpected(setup_error_from_av(AVERROR(ENOMEM)));
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Deliberately no avformat_find_stream_info(): it would read seconds of audio before the first
  // packet plays. The demuxer's headers say enough to open the decoder.
  const int opened = avformat_open_input(
      &format, nullptr, av_find_input_format(container_format(container).demuxer.name), nullptr);
  if (opened < 0) return std::unexpected(demuxer->error_from(opened));
  demuxer->format_ = format;
  return demuxer;
}

ContainerDemuxer::ContainerDemuxer(std::unique_ptr<Input> input, AVIOContext* io,
                                   AVFormatContext* format)
    : input_(std::move(input)), io_(io), format_(format) {}

ContainerDemuxer::~ContainerDemuxer() {
  avformat_close_input(&format_);
  av_freep(&io_->buffer);
  avio_context_free(&io_);
}

std::span<AVStream* const> ContainerDemuxer::streams() const {
  return {format_->streams, format_->nb_streams};
}

std::optional<DecoderSetupError> ContainerDemuxer::input_failure() const {
  if (!input_->limit_reached && input_->stop_code == 0) return std::nullopt;
  return error_from(input_->stop_code);
}

bool ContainerDemuxer::reached_byte_limit() const { return input_->limit_reached; }

void ContainerDemuxer::lift_byte_limit() { input_->byte_limit.reset(); }

std::expected<void, DecoderSetupError> ContainerDemuxer::read_packet(AVPacket& packet) {
  const int result = av_read_frame(format_, &packet);
  if (result < 0) return std::unexpected(error_from(result));
  return {};
}

DecoderSetupError ContainerDemuxer::error_from(int code) const {
  if (input_->limit_reached) {
    return {DecoderSetupError::Kind::Malformed, "no decodable audio within the first " +
                                                    std::to_string(CREATION_BYTE_LIMIT) + " bytes"};
  }
  return setup_error_from_av(input_->stop_code != 0 ? input_->stop_code : code);
}

}  // namespace pellowin
