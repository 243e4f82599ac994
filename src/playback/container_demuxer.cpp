#include "playback/container_demuxer.h"

#include <cstdint>

#include "playback/decoder_errors.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace pellowin {

namespace {

// Small, so that FFmpeg's own read-ahead stays far below the ring's.
constexpr int IO_BUFFER_SIZE = 4096;

const char* demuxer_name(Container container) {
  switch (container) {
    case Container::MpegAudio:
      return "mp3";
    case Container::Adts:
      return "aac";
    case Container::Ogg:
      return "ogg";
    case Container::Flac:
      return "flac";
    case Container::Wave:
      return "wav";
    case Container::IsoMedia:
      return "mov";
    case Container::Matroska:
      return "matroska";
  }
  return nullptr;
}

}  // namespace

// The body as FFmpeg reads it. Its end or failure is kept, because FFmpeg often reports a body
// cut short as invalid data.
struct ContainerDemuxer::Input {
  std::unique_ptr<ByteRing> ring;
  int stop_code = 0;  // AVERROR_EOF or AVERROR(EIO) once the body has ended or failed

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto& input = *static_cast<Input*>(opaque);
    const auto got = input.ring->read({buffer, static_cast<std::size_t>(size)});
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
  auto input = std::make_unique<Input>(std::move(ring));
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
  const int opened =
      avformat_open_input(&format, nullptr, av_find_input_format(demuxer_name(container)), nullptr);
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

bool ContainerDemuxer::input_stopped() const { return input_->stop_code != 0; }

std::expected<void, DecoderSetupError> ContainerDemuxer::read_packet(AVPacket& packet) {
  const int result = av_read_frame(format_, &packet);
  if (result < 0) return std::unexpected(error_from(result));
  return {};
}

DecoderSetupError ContainerDemuxer::error_from(int code) const {
  return setup_error_from_av(input_->stop_code != 0 ? input_->stop_code : code);
}

}  // namespace pellowin
