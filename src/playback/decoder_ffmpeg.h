// FFmpeg's decoders, for the codecs of the format table that FFmpeg decodes.
#pragma once

#include <expected>
#include <memory>

#include "playback/decoder_packet.h"
#include "playback/stream_formats.h"

struct AVCodecParameters;

namespace pellowin {

// Opens `decoder` for the track; the unrecognised-format kind when this FFmpeg lacks it.
std::expected<std::unique_ptr<PacketDecoder>, DecoderSetupError> open_ffmpeg_decoder(
    const AVCodecParameters& track, Decoder decoder);

}  // namespace pellowin
