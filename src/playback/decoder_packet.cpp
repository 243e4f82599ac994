/*
 * Gathers decoded samples into blocks of one format each.
 */
#include "playback/decoder_packet.h"

namespace pellowin {

void append_samples(std::deque<DecodedBlock>& blocks, AudioFormat format,
                    std::span<const float> samples) {
  // Otherwise a frame without samples could queue an empty block.
  if (samples.empty()) return;
  if (blocks.empty() || blocks.back().format != format) blocks.push_back({format, {}});
  blocks.back().samples.insert(blocks.back().samples.end(), samples.begin(), samples.end());
}

}  // namespace pellowin
