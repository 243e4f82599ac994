// AAC through fdk-aac. Every packet reaches the library as one ADTS frame: the ADTS demuxer's
// packets already are, and raw access units from MP4 or Matroska get a header built from the
// track's AudioSpecificConfig. HE-AAC and HE-AACv2 decode at the SBR rate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "playback/decoder_packet.h"

struct AVCodecParameters;

namespace pellowin {

// What an ADTS header carries of an AudioSpecificConfig.
struct AdtsConfig {
  unsigned profile;     // audio object type - 1: 0 Main, 1 LC, 2 SSR, 3 LTP
  unsigned rate_index;  // of the core codec, before SBR
  unsigned channel_config;
};

// Reads an AudioSpecificConfig; nullopt when it cannot travel in ADTS.
std::optional<AdtsConfig> adts_config_from(std::span<const std::uint8_t> audio_specific_config);

inline constexpr std::size_t ADTS_HEADER_LENGTH = 7;
std::array<std::uint8_t, ADTS_HEADER_LENGTH> adts_header_for(const AdtsConfig& config,
                                                             std::size_t payload_length);

std::expected<std::unique_ptr<PacketDecoder>, DecoderSetupError> open_fdk_aac_decoder(
    const AVCodecParameters& track);

}  // namespace pellowin
