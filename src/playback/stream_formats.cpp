/*
 * Finds container and codec rows by linear search in constant tables whose consistency is checked
 * at compile time.
 */
#include "playback/stream_formats.h"

#include <algorithm>

namespace pellowin {

namespace {

constexpr bool decoded_by_its_library(const CodecFormat& codec) {
  return static_cast<bool>(codec.decoder) == (codec.library == CodecLibrary::Ffmpeg);
}
static_assert(std::ranges::all_of(CODEC_FORMATS, decoded_by_its_library),
              "a codec that FFmpeg decodes names FFmpeg's decoder, and only such a codec does");

constexpr bool one_row_per_container() {
  for (const auto& format : CONTAINER_FORMATS) {
    if (std::ranges::count(CONTAINER_FORMATS, format.container, &ContainerFormat::container) != 1) {
      return false;
    }
  }
  return true;
}
// Container::Matroska must stay the last enumerator: its value 6 plus 1 demands 7 rows, which
// without duplicates cover every container.
static_assert(one_row_per_container() &&
              CONTAINER_FORMATS.size() == static_cast<std::size_t>(Container::Matroska) + 1);

}  // namespace

const ContainerFormat& container_format(Container container) {
  // Needs no end check, since the assertion above gives every enumerator a row.
  return *std::ranges::find(CONTAINER_FORMATS, container, &ContainerFormat::container);
}

const CodecFormat* codec_format(AVCodecID id) {
  const auto* found = std::ranges::find(CODEC_FORMATS, id, &CodecFormat::id);
  // Points into the static table, so callers never free it.
  return found == CODEC_FORMATS.end() ? nullptr : found;
}

}  // namespace pellowin
