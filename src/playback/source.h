// What the player plays: interleaved 32-bit float samples in a format that may change between
// reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pellowin {

struct AudioFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const AudioFormat&) const = default;
};

class Source {
 public:
  virtual ~Source() = default;

  // The format of the samples that the next read() hands out.
  virtual AudioFormat format() const = 0;

  // Fills `out` with up to out.size() samples, all in format(), and returns how many; 0 means
  // the source has ended. Returns fewer at a change of format. Callers ask for whole frames of
  // format() and reads hand out whole frames only, so channels never shift.
  virtual std::size_t read(std::span<float> out) = 0;

  // The consumer cannot play format(): the source ends whatever it holds in that format. True
  // when it goes on with something else (a queue with its next entry), false when it has ended.
  virtual bool skip_unplayable() { return false; }
};

}  // namespace pellowin
