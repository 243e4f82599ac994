#include "playback/audio_converter.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace pellowin {
namespace {

// Input frames read from the source per conversion step, at most.
constexpr std::size_t MAX_INPUT_FRAMES = 4096;

bool usable(AudioFormat format) { return format.channels > 0 && format.sample_rate > 0; }

// A mono source goes to every output channel at full level, as a listener expects, rather than
// at the library's default of -3 dB per channel.
bool set_mono_matrix(SwrContext* resampler, int out_channels) {
  std::vector<double> matrix(static_cast<std::size_t>(out_channels), 1.0);
  return swr_set_matrix(resampler, matrix.data(), 1) == 0;
}

SwrContext* build_resampler(AudioFormat from, AudioFormat to) {
  AVChannelLayout in_layout;
  AVChannelLayout out_layout;
  av_channel_layout_default(&in_layout, from.channels);
  av_channel_layout_default(&out_layout, to.channels);
  SwrContext* resampler = nullptr;
  bool built = swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_FLT,
                                   static_cast<int>(to.sample_rate), &in_layout, AV_SAMPLE_FMT_FLT,
                                   static_cast<int>(from.sample_rate), 0, nullptr) == 0;
  if (built && from.channels == 1) built = set_mono_matrix(resampler, to.channels);
  if (built) built = swr_init(resampler) == 0;
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (!built) swr_free(&resampler);
  return resampler;
}

}  // namespace

AudioConverter::AudioConverter(AudioConverter&& other) noexcept
    : resampler_(std::exchange(other.resampler_, nullptr)),
      from_(other.from_),
      to_(other.to_),
      input_(std::move(other.input_)) {}

AudioConverter& AudioConverter::operator=(AudioConverter&& other) noexcept {
  std::swap(resampler_, other.resampler_);
  std::swap(from_, other.from_);
  std::swap(to_, other.to_);
  std::swap(input_, other.input_);
  return *this;
}

AudioConverter::~AudioConverter() { swr_free(&resampler_); }

std::size_t AudioConverter::pull(Source& source, AudioFormat target, std::span<float> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const AudioFormat from = source.format();
    if (!usable(from)) break;
    const std::span<float> rest = out.subspan(done);
    const std::optional<std::size_t> got =
        from == target ? std::optional(source.read(rest)) : convert(source, from, target, rest);
    if (!got || (from == target && *got == 0)) break;
    done += *got;
  }
  return done;
}

bool AudioConverter::prepare(AudioFormat from, AudioFormat to) {
  if (resampler_ != nullptr && from == from_ && to == to_) return true;
  swr_free(&resampler_);
  resampler_ = build_resampler(from, to);
  from_ = from;
  to_ = to;
  return resampler_ != nullptr;
}

// One step: whole frames of `to`, possibly none while the resampler fills; nothing once the
// source has ended (or cannot be converted).
std::optional<std::size_t> AudioConverter::convert(Source& source, AudioFormat from, AudioFormat to,
                                                   std::span<float> out) {
  if (!prepare(from, to)) return std::nullopt;
  const int out_frames = static_cast<int>(out.size() / to.channels);
  auto* out_data = reinterpret_cast<std::uint8_t*>(out.data());

  // Output already inside the resampler comes first: a non-null input pointer with a count of 0
  // asks for it without flushing the resampler.
  static constexpr float NO_INPUT = 0.0f;
  const auto* in_data = reinterpret_cast<const std::uint8_t*>(&NO_INPUT);
  int got = swr_convert(resampler_, &out_data, out_frames, &in_data, 0);
  if (got > 0) return static_cast<std::size_t>(got) * to.channels;

  const std::size_t wanted_frames = std::min<std::size_t>(
      MAX_INPUT_FRAMES,
      static_cast<std::size_t>(out_frames) * from.sample_rate / to.sample_rate + 1);
  input_.resize(wanted_frames * from.channels);
  const int in_frames = static_cast<int>(source.read(input_) / from.channels);
  if (in_frames == 0) return std::nullopt;
  in_data = reinterpret_cast<const std::uint8_t*>(input_.data());
  got = swr_convert(resampler_, &out_data, out_frames, &in_data, in_frames);
  if (got < 0) return std::nullopt;
  return static_cast<std::size_t>(got) * to.channels;
}

}  // namespace pellowin
