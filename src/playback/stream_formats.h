// The containers and codecs that the live stream plays: the leading bytes that detection looks
// for, the FFmpeg demuxer that reads each container, and the library that decodes each codec.
//
// Every FFmpeg component is written as Demuxer{"…"}, Parser{"…"} or Decoder{"…"}, by the name
// that FFmpeg's configure and FFmpeg itself know it by. The build fails unless
// scripts/ffmpeg-components.txt, the list that the static FFmpeg builds enable, holds exactly
// the components named here (cmake/ffmpeg-components-check.cmake).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace pellowin {

enum class FfmpegComponentKind { Demuxer, Parser, Decoder };

// An FFmpeg component by its configure name, which is also the name FFmpeg finds it by; none
// without a name.
template <FfmpegComponentKind>
struct FfmpegComponent {
  const char* name = nullptr;
  explicit constexpr operator bool() const { return name != nullptr; }
};
using Demuxer = FfmpegComponent<FfmpegComponentKind::Demuxer>;
using Parser = FfmpegComponent<FfmpegComponentKind::Parser>;
using Decoder = FfmpegComponent<FfmpegComponentKind::Decoder>;

enum class Container { MpegAudio, Adts, Ogg, Flac, Wave, IsoMedia, Matroska };

// How a container is told apart once its leading bytes are found.
enum class Recognition {
  Magic,       // the leading bytes themselves
  AdtsFrames,  // an ADTS header, and another one frame later at the same sample rate
  MpegFrames,  // an MPEG audio frame header, and another of the same stream one frame later
};

struct ContainerFormat {
  Container container;
  Recognition recognition;
  std::string_view leading;  // the bytes that detection looks for; frames start with their sync
  std::size_t leading_at;    // how far into the container they stand
  Demuxer demuxer;
};

// The two frame streams start with the same sync byte; their headers tell them apart.
inline constexpr std::array CONTAINER_FORMATS = {
    ContainerFormat{Container::MpegAudio, Recognition::MpegFrames, "\xFF", 0, Demuxer{"mp3"}},
    ContainerFormat{Container::Adts, Recognition::AdtsFrames, "\xFF", 0, Demuxer{"aac"}},
    ContainerFormat{Container::Ogg, Recognition::Magic, "OggS", 0, Demuxer{"ogg"}},
    ContainerFormat{Container::Flac, Recognition::Magic, "fLaC", 0, Demuxer{"flac"}},
    ContainerFormat{Container::Wave, Recognition::Magic, "RIFF", 0, Demuxer{"wav"}},
    // An ISO media file starts with its first box, the file type box: its size, then "ftyp".
    ContainerFormat{Container::IsoMedia, Recognition::Magic, "ftyp", 4, Demuxer{"mov"}},
    ContainerFormat{Container::Matroska, Recognition::Magic, "\x1A\x45\xDF\xA3", 0,
                    Demuxer{"matroska"}},
};

enum class CodecLibrary { Ffmpeg, FdkAac };

struct CodecFormat {
  AVCodecID id;
  CodecLibrary library;
  Decoder decoder;  // FFmpeg's, when FFmpeg decodes it
  Parser parser;    // what the demuxers split its unframed data with, if it has one
};

// The first track with one of these codecs plays.
inline constexpr std::array CODEC_FORMATS = {
    CodecFormat{AV_CODEC_ID_MP3, CodecLibrary::Ffmpeg, Decoder{"mp3float"}, Parser{"mpegaudio"}},
    CodecFormat{AV_CODEC_ID_AAC, CodecLibrary::FdkAac, {}, Parser{"aac"}},
    CodecFormat{AV_CODEC_ID_VORBIS, CodecLibrary::Ffmpeg, Decoder{"vorbis"}, Parser{"vorbis"}},
    CodecFormat{AV_CODEC_ID_FLAC, CodecLibrary::Ffmpeg, Decoder{"flac"}, Parser{"flac"}},
    CodecFormat{AV_CODEC_ID_PCM_S8, CodecLibrary::Ffmpeg, Decoder{"pcm_s8"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_U8, CodecLibrary::Ffmpeg, Decoder{"pcm_u8"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_S16LE, CodecLibrary::Ffmpeg, Decoder{"pcm_s16le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_S16BE, CodecLibrary::Ffmpeg, Decoder{"pcm_s16be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_U16LE, CodecLibrary::Ffmpeg, Decoder{"pcm_u16le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_U16BE, CodecLibrary::Ffmpeg, Decoder{"pcm_u16be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_S24LE, CodecLibrary::Ffmpeg, Decoder{"pcm_s24le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_S24BE, CodecLibrary::Ffmpeg, Decoder{"pcm_s24be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_U24LE, CodecLibrary::Ffmpeg, Decoder{"pcm_u24le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_U24BE, CodecLibrary::Ffmpeg, Decoder{"pcm_u24be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_S32LE, CodecLibrary::Ffmpeg, Decoder{"pcm_s32le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_S32BE, CodecLibrary::Ffmpeg, Decoder{"pcm_s32be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_U32LE, CodecLibrary::Ffmpeg, Decoder{"pcm_u32le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_U32BE, CodecLibrary::Ffmpeg, Decoder{"pcm_u32be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_F32LE, CodecLibrary::Ffmpeg, Decoder{"pcm_f32le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_F32BE, CodecLibrary::Ffmpeg, Decoder{"pcm_f32be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_F64LE, CodecLibrary::Ffmpeg, Decoder{"pcm_f64le"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_F64BE, CodecLibrary::Ffmpeg, Decoder{"pcm_f64be"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_ALAW, CodecLibrary::Ffmpeg, Decoder{"pcm_alaw"}, {}},
    CodecFormat{AV_CODEC_ID_PCM_MULAW, CodecLibrary::Ffmpeg, Decoder{"pcm_mulaw"}, {}},
    CodecFormat{AV_CODEC_ID_ADPCM_MS, CodecLibrary::Ffmpeg, Decoder{"adpcm_ms"}, {}},
    CodecFormat{AV_CODEC_ID_ADPCM_IMA_WAV, CodecLibrary::Ffmpeg, Decoder{"adpcm_ima_wav"}, {}},
};

const ContainerFormat& container_format(Container container);

// The codec's row, or null when it does not play.
const CodecFormat* codec_format(AVCodecID id);

}  // namespace pellowin
