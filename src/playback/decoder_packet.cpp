/*
 * Grows the last block in place, so a returned span holds only until the next append to that
 * block, which may reallocate it.
 */
#include "playback/decoder_packet.h"

namespace pellowin {

std::span<float> append_samples(std::deque<DecodedBlock>& blocks, AudioFormat format,
                                std::size_t count) {
  if (count == 0) return {};
  if (blocks.empty() || blocks.back().format != format) blocks.push_back({format, {}});
  std::vector<float>& samples = blocks.back().samples;
  samples.resize(samples.size() + count);
  return std::span(samples).last(count);
}

}  // namespace pellowin
