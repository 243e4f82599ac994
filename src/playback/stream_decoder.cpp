// Detection, demuxing and decoding of the live stream, pulled by the player.
#include "playback/stream_decoder.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "playback/audio_converter.h"
#include "playback/byte_ring.h"
#include "playback/container_demuxer.h"
#include "playback/container_detect.h"
#include "playback/decoder_ffmpeg.h"
#include "playback/decoder_packet.h"
#include "playback/fdk_aac_decoder.h"
#include "playback/stream_formats.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace pellowin {

namespace {

const DecoderSetupError UNRECOGNISED{DecoderSetupError::Kind::Unrecognised, {}};

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

struct DecodableTrack {
  const AVStream* stream;
  const CodecFormat& codec;
};

std::optional<DecodableTrack> first_decodable_track(std::span<AVStream* const> streams) {
  for (const AVStream* stream : streams) {
    if (const CodecFormat* codec = codec_format(stream->codecpar->codec_id)) {
      return DecodableTrack{stream, *codec};
    }
  }
  return std::nullopt;
}

// A header may leave the format to the first packet (0), but what it does announce must be
// playable: codecs size their buffers and the output its resampler by it.
bool announces_playable_format(const AVCodecParameters& track) {
  const auto channels = static_cast<unsigned>(std::max(0, track.ch_layout.nb_channels));
  const auto rate = static_cast<unsigned>(std::max(0, track.sample_rate));
  return channels <= MAX_PLAYABLE_CHANNELS && rate <= MAX_PLAYABLE_RATE;
}

std::expected<std::unique_ptr<PacketDecoder>, DecoderSetupError> open_track_decoder(
    const DecodableTrack& track) {
  const AVCodecParameters& parameters = *track.stream->codecpar;
  switch (track.codec.library) {
    case CodecLibrary::FdkAac:
      return open_fdk_aac_decoder(parameters);
    case CodecLibrary::Ffmpeg:
      return open_ffmpeg_decoder(parameters, track.codec.decoder);
  }
  return std::unexpected(UNRECOGNISED);
}

// The decoded stream: hands out the decoded packets' samples, reading and decoding the next
// packet when they are used up. It always holds the next samples it will hand out, so format()
// tells the truth about the next read().
class DecodedStream final : public Source {
 public:
  DecodedStream(std::unique_ptr<ContainerDemuxer> demuxer, int track,
                std::unique_ptr<PacketDecoder> decoder, AVPacket* packet)
      : demuxer_(std::move(demuxer)),
        track_(track),
        decoder_(std::move(decoder)),
        packet_(packet) {}

  // The first packet that decodes, within the creation's byte limit. A stream that ends before
  // it announces no format and ends at its first pull.
  std::expected<void, DecoderSetupError> start() {
    auto first = decode_next();
    if (demuxer_->reached_byte_limit()) return std::unexpected(*demuxer_->input_failure());
    if (!first) return std::unexpected(first.error());
    demuxer_->lift_byte_limit();
    return {};
  }

  AudioFormat format() const override {
    return blocks_.empty() ? last_format_ : blocks_.front().format;
  }

  std::size_t read(std::span<float> out) override {
    if (blocks_.empty()) return 0;
    const AudioFormat format = blocks_.front().format;
    last_format_ = format;
    std::size_t filled = 0;
    while (filled < out.size() && !blocks_.empty() && blocks_.front().format == format) {
      const std::vector<float>& samples = blocks_.front().samples;
      const std::size_t count = std::min(out.size() - filled, samples.size() - consumed_);
      std::copy_n(samples.begin() + consumed_, count, out.begin() + filled);
      filled += count;
      consumed_ += count;
      if (consumed_ == samples.size()) {
        blocks_.pop_front();
        consumed_ = 0;
        // Whatever ends the input during playback ends the stream.
        if (blocks_.empty() && !decode_next().value_or(false)) blocks_.clear();
      }
    }
    return filled;
  }

 private:
  // Reads packets until one decodes to samples. Returns false at the end of the input; an error
  // for any other failure of the demuxer, for a decode failure that is not bad data and for
  // samples in a format that is not played.
  std::expected<bool, DecoderSetupError> decode_next() {
    while (blocks_.empty()) {
      av_packet_unref(packet_.get());
      if (auto read = demuxer_->read_packet(*packet_); !read) {
        if (read.error().kind == DecoderSetupError::Kind::Io) return false;
        return std::unexpected(read.error());
      }
      if (packet_->stream_index != track_) continue;
      if (auto decoded = decoder_->decode(*packet_, blocks_);
          !decoded && !decoded.error().bad_data) {
        return std::unexpected(decoded.error().error);
      }
    }
    if (!std::ranges::all_of(blocks_,
                             [](const DecodedBlock& block) { return playable(block.format); })) {
      return std::unexpected(UNRECOGNISED);
    }
    return true;
  }

  std::unique_ptr<ContainerDemuxer> demuxer_;
  int track_;
  std::unique_ptr<PacketDecoder> decoder_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::deque<DecodedBlock> blocks_;
  std::size_t consumed_ = 0;  // of the front block
  AudioFormat last_format_;   // none until the first samples are handed out
};

// The largest single block FFmpeg may allocate. Headers announce the sizes of tables and
// metadata that demuxers allocate before they read them, up to gigabytes for a few bytes of
// input; audio for a radio stream needs a few megabytes at most (a cover picture).
constexpr std::size_t LARGEST_FFMPEG_BLOCK = 64 << 20;

// FFmpeg's process-wide settings: no log output of its own, and the allocation limit. A refused
// allocation fails the stream with the limit kind.
void configure_ffmpeg() {
  static const bool configured =
      (av_log_set_level(AV_LOG_QUIET), av_max_alloc(LARGEST_FFMPEG_BLOCK), true);
  (void)configured;
}

}  // namespace

std::expected<std::unique_ptr<Source>, DecoderSetupError> open_decoder(
    std::unique_ptr<ByteSource> bytes) {
  configure_ffmpeg();
  auto ring = std::make_unique<ByteRing>(std::move(bytes));
  const auto detected = detect_container(*ring);
  if (!detected) return std::unexpected(detected.error());
  auto demuxer = ContainerDemuxer::open(std::move(ring), detected->container);
  if (!demuxer) return std::unexpected(demuxer.error());
  // Some demuxers accept headers cut short by the end of the body and report what they got so
  // far; a missing track then means that the body ended too early.
  const auto missing_track = [&](DecoderSetupError::Kind kind) {
    return (*demuxer)->input_failure().value_or(DecoderSetupError{kind, {}});
  };
  if ((*demuxer)->streams().empty()) {
    return std::unexpected(missing_track(DecoderSetupError::Kind::NoStreams));
  }
  const auto track = first_decodable_track((*demuxer)->streams());
  if (!track) return std::unexpected(missing_track(DecoderSetupError::Kind::Unrecognised));
  if (!announces_playable_format(*track->stream->codecpar)) return std::unexpected(UNRECOGNISED);
  auto decoder = open_track_decoder(*track);
  if (!decoder) return std::unexpected(decoder.error());
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) {
    return std::unexpected(DecoderSetupError{DecoderSetupError::Kind::Limit, "out of memory"});
  }
  auto stream = std::make_unique<DecodedStream>(std::move(*demuxer), track->stream->index,
                                                std::move(*decoder), packet);
  if (auto started = stream->start(); !started) return std::unexpected(started.error());
  return stream;
}

}  // namespace pellowin
