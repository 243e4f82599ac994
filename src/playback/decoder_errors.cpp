/*
 * Sorts FFmpeg's error codes into the decoder's error kinds and words each kind as a message. Only
 * the Limit and Malformed kinds get FFmpeg's text as detail, and text() appends the detail for
 * just those two.
 */
#include "playback/decoder_errors.h"

extern "C" {
#include <libavutil/error.h>
}

namespace pellowin {

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // For a code it does not know, av_strerror still writes a generic text, so its result can be
  // ignored.
  av_strerror(code, text, sizeof text);
  return text;
}

DecoderSetupError setup_error_from_av(int code) {
  using Kind = DecoderSetupError::Kind;
  switch (code) {
    case AVERROR_EOF:
    case AVERROR(EIO):
      return {Kind::Io, {}};
    case AVERROR(ENOMEM):
      return {Kind::Limit, av_error_text(code)};
    case AVERROR_INPUT_CHANGED:
    case AVERROR_OUTPUT_CHANGED:
      return {Kind::ResetRequired, {}};
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS):
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
      return {Kind::Unrecognised, {}};
    // AVERROR_INVALIDDATA lands here, as does any code not listed above, so an unfamiliar failure
    // is reported as malformed data with FFmpeg's text.
    default:
      return {Kind::Malformed, av_error_text(code)};
  }
}

std::string DecoderSetupError::text() const {
  switch (kind) {
    case Kind::Unrecognised:
      return "The format of the data has not been recognized.";
    case Kind::Io:
      return "An IO error occurred while reading, writing, or seeking the stream.";
    case Kind::Malformed:
      return "The stream contained malformed data and could not be decoded or demuxed: " + detail;
    case Kind::Limit:
      return "A default or user-defined limit was reached while decoding or demuxing the stream: " +
             detail;
    case Kind::ResetRequired:
      return "The demuxer or decoder needs to be reset before continuing.";
    case Kind::NoStreams:
      return "No streams were found by the decoder.";
  }
  return {};
}

}  // namespace pellowin
