// What a frame of the panel draws, condensed, so that the window can tell an unchanged frame.
#pragma once

#include <cstdint>

struct ImDrawData;

namespace pellowin {

// A 64-bit hash of everything in `draw_data` that decides the pixels: the display's position,
// size and scale, every draw list's vertices and indices, and each draw command's clip rectangle,
// texture, offsets and index count. Equal draw data gives equal fingerprints; any difference
// changes the fingerprint but for a chance of 2^-64.
std::uint64_t frame_fingerprint(const ImDrawData& draw_data);

}  // namespace pellowin
