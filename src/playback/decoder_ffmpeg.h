// FFmpeg's decoders for the codecs that play without fdk-aac.
#pragma once

#include <expected>
#include <memory>

#include "playback/decoder_packet.h"

struct AVCodecParameters;

namespace pellowin {

// True for MP3, Vorbis, FLAC, PCM, A-law, µ-law and the Microsoft and IMA WAV ADPCM variants.
bool ffmpeg_decodes(const AVCodecParameters& track);

std::expected<std::unique_ptr<PacketDecoder>, DecoderSetupError> open_ffmpeg_decoder(
    const AVCodecParameters& track);

}  // namespace pellowin
