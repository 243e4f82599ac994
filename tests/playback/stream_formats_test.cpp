// The format table against the FFmpeg that the program links: each demuxer, decoder and parser it
// names is there under that name. The build checks the names against the component list; this
// catches a name that is wrong in both, which FFmpeg's configure only warns about.
#include "playback/stream_formats.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace pellowin {
namespace {

TEST(FormatTable, EachContainersDemuxerIsLinked) {
  for (const auto& format : CONTAINER_FORMATS) {
    EXPECT_NE(av_find_input_format(format.demuxer.name), nullptr) << format.demuxer.name;
  }
}

TEST(FormatTable, EachCodecsDecoderAndParserAreLinkedForItsCodec) {
  for (const auto& codec : CODEC_FORMATS) {
    const char* name = avcodec_get_name(codec.id);
    if (codec.decoder) {
      const AVCodec* decoder = avcodec_find_decoder_by_name(codec.decoder.name);
      if (decoder == nullptr) {
        ADD_FAILURE() << "no decoder " << codec.decoder.name;
      } else {
        EXPECT_EQ(decoder->id, codec.id) << codec.decoder.name << " does not decode " << name;
      }
    }
    if (codec.parser) {
      AVCodecParserContext* parser = av_parser_init(codec.id);
      EXPECT_NE(parser, nullptr) << "no parser for " << name;
      av_parser_close(parser);
    }
  }
}

TEST(FormatTable, FindsEachCodecAndNoOther) {
  for (const auto& codec : CODEC_FORMATS) EXPECT_EQ(codec_format(codec.id), &codec);
  for (const AVCodecID other : {AV_CODEC_ID_OPUS, AV_CODEC_ID_MP2, AV_CODEC_ID_NONE}) {
    EXPECT_EQ(codec_format(other), nullptr) << avcodec_get_name(other);
  }
}

}  // namespace
}  // namespace pellowin
