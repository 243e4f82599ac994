#include "playback/fdk_aac_decoder.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

namespace pellowin {

namespace {

constexpr std::size_t MAX_ADTS_FRAME_LENGTH = 8191;  // 13-bit length field
// Room for the longest frame fdk-aac hands out: 2048 samples (with SBR) in up to 8 channels.
constexpr std::size_t OUTPUT_CAPACITY = 2048 * 8;

constexpr std::array<unsigned, 13> AAC_RATES = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                22050, 16000, 12000, 11025, 8000,  7350};
constexpr unsigned EXPLICIT_RATE = 15;
constexpr unsigned AOT_ESCAPE = 31;
constexpr unsigned AOT_SBR = 5;
constexpr unsigned AOT_PS = 29;

std::string error_detail(AAC_DECODER_ERROR code) {
  char hex[8] = {};
  std::to_chars(std::begin(hex), std::end(hex), static_cast<unsigned>(code), 16);
  return std::string("fdk-aac error 0x") + hex;
}

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<unsigned> take(unsigned count) {
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i, ++bit_) {
      if (bit_ / 8 >= bytes_.size()) return std::nullopt;
      value = (value << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t bit_ = 0;
};

std::optional<unsigned> object_type(BitReader& bits) {
  const auto type = bits.take(5);
  if (type != AOT_ESCAPE) return type;
  const auto extended = bits.take(6);
  if (!extended) return std::nullopt;
  return 32 + *extended;
}

// A rate index, also for a rate given explicitly when it is one of the indexed rates.
std::optional<unsigned> rate_index(BitReader& bits) {
  const auto index = bits.take(4);
  if (index != EXPLICIT_RATE) return index;
  const auto rate = bits.take(24);
  const auto* found = std::ranges::find(AAC_RATES, rate);
  if (found == AAC_RATES.end()) return std::nullopt;
  return static_cast<unsigned>(found - AAC_RATES.begin());
}

bool is_adts_frame(std::span<const std::uint8_t> packet) {
  if (packet.size() < ADTS_HEADER_LENGTH || packet[0] != 0xFF || (packet[1] & 0xF6) != 0xF0) {
    return false;
  }
  const std::size_t length = ((packet[3] & 3u) << 11) | (packet[4] << 3) | (packet[5] >> 5);
  return length == packet.size();
}

// Samples to drop at the start and end of a packet, per channel, as the demuxer asks.
struct Trim {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

Trim trim_of(const AVPacket& packet) {
  std::size_t size = 0;
  const std::uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (data == nullptr || size < 8) return {};
  return {AV_RL32(data), AV_RL32(data + 4)};
}

struct DecoderClose {
  void operator()(AAC_DECODER_INSTANCE* decoder) const { aacDecoder_Close(decoder); }
};

class FdkAacDecoder final : public PacketDecoder {
 public:
  FdkAacDecoder(HANDLE_AACDECODER decoder, std::optional<AdtsConfig> config, int track_rate)
      : decoder_(decoder), config_(config), track_rate_(track_rate), output_(OUTPUT_CAPACITY) {
    aacDecoder_GetFreeBytes(decoder, &capacity_);  // all of its input buffer, while empty
  }

  std::expected<void, DecodeFailure> decode(const AVPacket& packet,
                                            std::deque<DecodedBlock>& blocks) override {
    const auto frame = adts_frame(std::span<const std::uint8_t>(packet.data, packet.size));
    if (frame.empty()) return std::unexpected(bad_data());
    UCHAR* input = const_cast<UCHAR*>(frame.data());
    const UINT size = static_cast<UINT>(frame.size());
    UINT left = size;
    const AAC_DECODER_ERROR filled = aacDecoder_Fill(decoder_.get(), &input, &size, &left);
    if (filled != AAC_DEC_OK) return std::unexpected(failure(filled));
    Trim trim = trim_of(packet);
    // A frame may hold several raw data blocks, each decoded by a call of its own. Asking once
    // more of an emptied decoder only has it clear the whole output buffer to say so.
    while (holds_input()) {
      const AAC_DECODER_ERROR decoded = aacDecoder_DecodeFrame(decoder_.get(), output_.data(),
                                                               static_cast<INT>(output_.size()), 0);
      if (decoded == AAC_DEC_NOT_ENOUGH_BITS) return {};
      if (decoded != AAC_DEC_OK) return std::unexpected(failure(decoded));
      append_frame(trim, blocks);
    }
    return {};
  }

 private:
  bool holds_input() const {
    UINT free_bytes = 0;
    aacDecoder_GetFreeBytes(decoder_.get(), &free_bytes);
    return free_bytes < capacity_;
  }

  std::span<const std::uint8_t> adts_frame(std::span<const std::uint8_t> packet) {
    if (is_adts_frame(packet)) return packet;
    if (!config_ || packet.size() + ADTS_HEADER_LENGTH > MAX_ADTS_FRAME_LENGTH) return {};
    const auto header = adts_header_for(*config_, packet.size());
    framed_.assign(header.begin(), header.end());
    framed_.insert(framed_.end(), packet.begin(), packet.end());
    return framed_;
  }

  void append_frame(Trim& trim, std::deque<DecodedBlock>& blocks) {
    const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder_.get());
    const auto channels = static_cast<std::size_t>(info->numChannels);
    // The demuxer counts trimmed samples at the track's rate; SBR doubles the output rate.
    const auto scale = [&](std::uint32_t samples) {
      return track_rate_ > 0 ? static_cast<std::size_t>(samples) * info->sampleRate / track_rate_
                             : samples;
    };
    const std::size_t frame_size = static_cast<std::size_t>(info->frameSize);
    const std::size_t first = std::min(scale(trim.start), frame_size);
    const std::size_t last = frame_size - std::min(scale(trim.end), frame_size - first);
    trim.start = 0;
    const AudioFormat format{static_cast<std::uint16_t>(channels),
                             static_cast<std::uint32_t>(info->sampleRate)};
    const std::span<float> samples = append_samples(blocks, format, (last - first) * channels);
    std::transform(output_.begin() + static_cast<std::ptrdiff_t>(first * channels),
                   output_.begin() + static_cast<std::ptrdiff_t>(last * channels), samples.begin(),
                   [](INT_PCM sample) { return sample * (1.0f / 32768); });
  }

  static DecodeFailure bad_data() {
    return {{DecoderSetupError::Kind::Malformed, "invalid AAC frame"}, true};
  }

  static DecodeFailure failure(AAC_DECODER_ERROR code) {
    using Kind = DecoderSetupError::Kind;
    // Before its first good frame fdk-aac reports a damaged one (a wrong CRC, a garbled
    // payload) as AAC_DEC_UNKNOWN, where later it names the decode error.
    if (code == AAC_DEC_TRANSPORT_SYNC_ERROR || code == AAC_DEC_UNKNOWN || IS_DECODE_ERROR(code)) {
      return bad_data();
    }
    if (code == AAC_DEC_NEED_TO_RESTART) return {{Kind::ResetRequired, {}}, false};
    if (code == AAC_DEC_OUT_OF_MEMORY || code == AAC_DEC_OUTPUT_BUFFER_TOO_SMALL) {
      return {{Kind::Limit, error_detail(code)}, false};
    }
    if (IS_INIT_ERROR(code)) return {{Kind::Unrecognised, {}}, false};
    return {{Kind::Malformed, error_detail(code)}, false};
  }

  std::unique_ptr<AAC_DECODER_INSTANCE, DecoderClose> decoder_;
  std::optional<AdtsConfig> config_;
  int track_rate_;
  UINT capacity_ = 0;
  std::vector<INT_PCM> output_;
  std::vector<std::uint8_t> framed_;
};

}  // namespace

std::optional<AdtsConfig> adts_config_from(std::span<const std::uint8_t> audio_specific_config) {
  BitReader bits(audio_specific_config);
  auto type = object_type(bits);
  auto rate = rate_index(bits);
  const auto channels = bits.take(4);
  if (type == AOT_SBR || type == AOT_PS) {
    // Explicitly signalled SBR: the core codec's type follows the extension's rate; ADTS carries
    // the core, and fdk-aac finds the SBR data in the frames.
    if (!rate_index(bits)) return std::nullopt;
    type = object_type(bits);
  }
  if (!type || !rate || !channels || *type < 1 || *type > 4) return std::nullopt;
  return AdtsConfig{*type - 1, *rate, *channels};
}

std::array<std::uint8_t, ADTS_HEADER_LENGTH> adts_header_for(const AdtsConfig& config,
                                                             std::size_t payload_length) {
  const std::size_t length = payload_length + ADTS_HEADER_LENGTH;
  return {
      0xFF,
      0xF1,  // MPEG-4, layer 0, no CRC
      static_cast<std::uint8_t>((config.profile << 6) | (config.rate_index << 2) |
                                (config.channel_config >> 2)),
      static_cast<std::uint8_t>(((config.channel_config & 3) << 6) | (length >> 11)),
      static_cast<std::uint8_t>(length >> 3),
      static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),  // buffer fullness: variable
      0xFC,                                                   // one raw data block
  };
}

std::expected<std::unique_ptr<PacketDecoder>, DecoderSetupError> open_fdk_aac_decoder(
    const AVCodecParameters& track) {
  std::optional<AdtsConfig> config;
  if (track.extradata_size > 0) {
    config = adts_config_from({track.extradata, static_cast<std::size_t>(track.extradata_size)});
    if (!config)
      return std::unexpected(DecoderSetupError{DecoderSetupError::Kind::Unrecognised, {}});
  }
  HANDLE_AACDECODER decoder = aacDecoder_Open(TT_MP4_ADTS, 1);
  if (decoder == nullptr) {
    return std::unexpected(
        DecoderSetupError{DecoderSetupError::Kind::Limit, "fdk-aac could not be opened"});
  }
  // Loud passages saturate at full scale, as every other codec's do at the device's sample
  // format. fdk-aac's own limiter would instead lower them before the volume control does, and
  // costs an eighth of the decoding.
  aacDecoder_SetParam(decoder, AAC_PCM_LIMITER_ENABLE, 0);
  return std::make_unique<FdkAacDecoder>(decoder, config, track.sample_rate);
}

}  // namespace pellowin
