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

// Beyond 8 channels libswresample's default layouts are rare and partly missing (10 has none),
// and it mixes at most 64 channels.
constexpr std::uint16_t MAX_MIXED_CHANNELS = 8;

bool has_default_layout(std::uint16_t channels) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  const bool known = layout.order == AV_CHANNEL_ORDER_NATIVE;
  av_channel_layout_uninit(&layout);
  return known;
}

// How many of a source's channels reach the resampler: all of them when it knows how to mix
// them, else the first two.
std::uint16_t resampled_channels(std::uint16_t channels) {
  if (channels <= MAX_MIXED_CHANNELS && has_default_layout(channels)) return channels;
  return std::min<std::uint16_t>(channels, 2);
}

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

// Keeps the first `kept` channels of each of `frames` interleaved frames of `channels`, in place.
void keep_first_channels(std::vector<float>& samples, std::size_t frames, std::size_t channels,
                         std::size_t kept) {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    std::copy_n(samples.begin() + frame * channels, kept, samples.begin() + frame * kept);
  }
}

}  // namespace

bool playable(AudioFormat format) {
  return format.channels > 0 && format.channels <= MAX_PLAYABLE_CHANNELS &&
         format.sample_rate > 0 && format.sample_rate <= MAX_PLAYABLE_RATE;
}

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
    const std::expected<std::size_t, Stop> got = step(source, target, out.subspan(done));
    if (got) {
      done += *got;
    } else if (got.error() == Stop::Ended || !source.skip_unplayable()) {
      break;
    }
  }
  return done;
}

std::expected<std::size_t, AudioConverter::Stop> AudioConverter::step(Source& source,
                                                                      AudioFormat target,
                                                                      std::span<float> out) {
  const AudioFormat from = source.format();
  if (!playable(from)) return std::unexpected(Stop::Unplayable);
  if (from != target) return convert(source, from, target, out);
  const std::size_t got = source.read(out);
  if (got == 0) return std::unexpected(Stop::Ended);
  return got;
}

bool AudioConverter::prepare(AudioFormat from, AudioFormat to) {
  if (resampler_ != nullptr && from == from_ && to == to_) return true;
  swr_free(&resampler_);
  resampler_ = build_resampler(from, to);
  from_ = from;
  to_ = to;
  return resampler_ != nullptr;
}

// One step: whole frames of `to`, possibly none while the resampler fills.
std::expected<std::size_t, AudioConverter::Stop> AudioConverter::convert(Source& source,
                                                                         AudioFormat from,
                                                                         AudioFormat to,
                                                                         std::span<float> out) {
  const AudioFormat resampled{resampled_channels(from.channels), from.sample_rate};
  if (!prepare(resampled, to)) return std::unexpected(Stop::Unplayable);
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
  const std::size_t in_frames = source.read(input_) / from.channels;
  if (in_frames == 0) return std::unexpected(Stop::Ended);
  if (resampled.channels != from.channels) {
    keep_first_channels(input_, in_frames, from.channels, resampled.channels);
  }
  in_data = reinterpret_cast<const std::uint8_t*>(input_.data());
  got = swr_convert(resampler_, &out_data, out_frames, &in_data, static_cast<int>(in_frames));
  if (got < 0) return std::unexpected(Stop::Unplayable);
  return static_cast<std::size_t>(got) * to.channels;
}

}  // namespace pellowin
