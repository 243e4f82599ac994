#include "window/frame_fingerprint.h"

#include <imgui.h>

#include <cstddef>
#include <span>
#include <type_traits>

namespace pellowin {
namespace {

template <typename Value>
std::span<const Value> span_of(const ImVector<Value>& vector) {
  return {vector.Data, static_cast<std::size_t>(vector.Size)};
}

// FNV-1a: small, and fast enough for the few tens of kB that a frame of the panel holds.
class Fnv1a {
 public:
  template <typename Value>
  requires std::is_trivially_copyable_v<Value>
  void add(const Value& value) { add_bytes(std::as_bytes(std::span(&value, 1))); }
  // The count first, so that values moved from one buffer to the next change the hash.
  template <typename Value>
  void add_all(std::span<const Value> values) {
    add(values.size());
    add_bytes(std::as_bytes(values));
  }
  std::uint64_t value() const { return hash_; }

 private:
  void add_bytes(std::span<const std::byte> bytes) {
    for (const std::byte byte : bytes) {
      hash_ = (hash_ ^ std::to_integer<std::uint64_t>(byte)) * 0x100000001b3u;
    }
  }
  std::uint64_t hash_ = 0xcbf29ce484222325u;
};

}  // namespace

std::uint64_t frame_fingerprint(const ImDrawData& draw_data) {
  Fnv1a hash;
  hash.add(draw_data.DisplayPos);
  hash.add(draw_data.DisplaySize);
  hash.add(draw_data.FramebufferScale);
  hash.add(draw_data.CmdListsCount);
  for (int at = 0; at < draw_data.CmdListsCount; ++at) {
    const ImDrawList& list = *draw_data.CmdLists[at];
    hash.add_all(span_of(list.VtxBuffer));
    hash.add_all(span_of(list.IdxBuffer));
    hash.add(list.CmdBuffer.Size);
    // Field by field: a whole ImDrawCmd would bring its padding along.
    for (const ImDrawCmd& command : span_of(list.CmdBuffer)) {
      hash.add(command.ClipRect);
      hash.add(command.TextureId);
      hash.add(command.VtxOffset);
      hash.add(command.IdxOffset);
      hash.add(command.ElemCount);
    }
  }
  return hash.value();
}

}  // namespace pellowin
