// A codec's decoder as the decoded stream drives it: one packet in, interleaved floats out.
#pragma once

#include <deque>
#include <expected>
#include <span>
#include <vector>

#include "playback/source.h"
#include "playback/stream_decoder.h"

struct AVPacket;

namespace pellowin {

// Samples of one format, interleaved.
struct DecodedBlock {
  AudioFormat format;
  std::vector<float> samples;
};

// Room for `count` more samples at the end of the last block, or of a new one when the format
// changes, for a decoder to write its samples into. Empty, and no block added, for 0.
std::span<float> append_samples(std::deque<DecodedBlock>& blocks, AudioFormat format,
                                std::size_t count);

struct DecodeFailure {
  DecoderSetupError error;
  bool bad_data;  // only this packet is lost; decoding goes on with the next
};

class PacketDecoder {
 public:
  virtual ~PacketDecoder() = default;
  // Decodes one packet of the track; what decodes is appended to `blocks`, also when a part of
  // the packet fails.
  virtual std::expected<void, DecodeFailure> decode(const AVPacket& packet,
                                                    std::deque<DecodedBlock>& blocks) = 0;
};

}  // namespace pellowin
