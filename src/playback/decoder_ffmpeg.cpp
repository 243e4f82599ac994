/*
 * Decodes packets through FFmpeg and turns the codec's sample format into interleaved floats.
 * Opening checks the named decoder against the track's codec, sets up a context and hands it, with
 * one frame, to the packet decoder, which owns both from then on. Each decode call sends one
 * packet, then receives frames until the codec wants more input, reusing that one frame and
 * appending its samples to the caller's blocks. The format is read from each frame, so a change
 * within the stream starts a new block.
 */
#include "playback/decoder_ffmpeg.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "playback/decoder_errors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace pellowin {

namespace {

struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Appends one frame's samples of type T, interleaved and scaled to [-1, 1).
template <typename T, typename Scale>
void append_as(const AVFrame& frame, AudioFormat format, Scale scale,
               std::deque<DecodedBlock>& blocks) {
  const std::size_t channels = format.channels;
  const auto frames = static_cast<std::size_t>(frame.nb_samples);
  const std::span<float> out = append_samples(blocks, format, frames * channels);
  // Packed frames hold all channels interleaved in the first plane, so a single pass covers them.
  if (!av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format))) {
    const auto* samples = reinterpret_cast<const T*>(frame.extended_data[0]);
    std::transform(samples, samples + out.size(), out.begin(), scale);
    return;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const auto* plane = reinterpret_cast<const T*>(frame.extended_data[c]);
    // With two channels, sample 3 of channel 1 lands at 3 * 2 + 1 = 7.
    for (std::size_t i = 0; i < frames; ++i) out[i * channels + c] = scale(plane[i]);
  }
}

void append_frame(const AVFrame& frame, AudioFormat format, std::deque<DecodedBlock>& blocks) {
  // Planar formats are folded into their packed twins, so one case serves both layouts; append_as
  // tells them apart by the frame's own format.
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format))) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned samples centre on 128: 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
      append_as<std::uint8_t>(
          frame, format, [](std::uint8_t v) { return (v - 128) / 128.0f; }, blocks);
      break;
    case AV_SAMPLE_FMT_S16:
      append_as<std::int16_t>(
          frame, format, [](std::int16_t v) { return v / 32768.0f; }, blocks);
      break;
    case AV_SAMPLE_FMT_S32:
      append_as<std::int32_t>(
          frame, format, [](std::int32_t v) { return v / 2147483648.0f; }, blocks);
      break;
    case AV_SAMPLE_FMT_S64:
      append_as<std::int64_t>(
          frame, format,
          [](std::int64_t v) { return static_cast<float>(v / 9223372036854775808.0); }, blocks);
      break;
    case AV_SAMPLE_FMT_FLT:
      append_as<float>(
          frame, format, [](float v) { return v; }, blocks);
      break;
    case AV_SAMPLE_FMT_DBL:
      append_as<double>(
          frame, format, [](double v) { return static_cast<float>(v); }, blocks);
      break;
    default:
      break;
  }
}

class FfmpegDecoder final : public PacketDecoder {
 public:
  FfmpegDecoder(AVCodecContext* context, AVFrame* frame) : context_(context), frame_(frame) {}

  std::expected<void, DecodeFailure> decode(const AVPacket& packet,
                                            std::deque<DecodedBlock>& blocks) override {
    const int sent = avcodec_send_packet(context_.get(), &packet);
    if (sent < 0) return std::unexpected(failure(sent));
    for (;;) {
      const int received = avcodec_receive_frame(context_.get(), frame_.get());
      // Both codes end the packet normally. EAGAIN means the codec needs another packet before it
      // gives more, so success may also come with no samples added.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
      if (received < 0) return std::unexpected(failure(received));
      const AudioFormat format{static_cast<std::uint16_t>(frame_->ch_layout.nb_channels),
                               static_cast<std::uint32_t>(frame_->sample_rate)};
      append_frame(*frame_, format, blocks);
      av_frame_unref(frame_.get());
    }
  }

 private:
  static DecodeFailure failure(int code) {
    // Invalid data costs just this packet; other codes are reported as not confined to it.
    return {setup_error_from_av(code), code == AVERROR_INVALIDDATA};
  }

  std::unique_ptr<AVCodecContext, CodecContextFree> context_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
};

}  // namespace

std::expected<std::unique_ptr<PacketDecoder>, DecoderSetupError> open_ffmpeg_decoder(
    const AVCodecParameters& track, Decoder decoder) {
  const AVCodec* codec = avcodec_find_decoder_by_name(decoder.name);
  // The name may exist but belong to another codec, so the id must match the track's too.
  if (codec == nullptr || codec->id != track.codec_id)
    return std::unexpected(DecoderSetupError{DecoderSetupError::Kind::Unrecognised, {}});
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!context || !frame) return std::unexpected(setup_error_from_av(AVERROR(ENOMEM)));
  // The parameters go in before the open, because the codec initialises itself from them.
  int result = avcodec_parameters_to_context(context.get(), &track);
  if (result >= 0) result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) return std::unexpected(setup_error_from_av(result));
  return std::make_unique<FfmpegDecoder>(context.release(), frame.release());
}

}  // namespace pellowin
