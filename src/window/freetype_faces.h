// What the font atlas asks of FreeType beyond ImGui's builder: a face's line height, and the glyphs
// of a font that has them only as bitmaps in one size, such as Noto Color Emoji's 109-pixel colour
// emoji, scaled to the text (ImGui's builder draws them only in the font's own size, some 70 KB of
// atlas each).
#pragma once

#include <imgui.h>

#include <span>
#include <vector>

namespace pellowin {

// The height of a line (ascender to descender) of face `index` of `font`, in ems; 0 when FreeType
// cannot read it or it has no outlines. ImGui sizes a font by this height, so that a script whose
// font has tall lines (Thai) would come out smaller than the UI font's letters.
double line_height_in_ems(std::span<const unsigned char> font, int index);

struct BitmapGlyph {
  char32_t codepoint = 0;
  int width = 0;
  int height = 0;
  float advance = 0.0f;
  // Row by row, as ImGui's RGBA32 atlas holds them (red in the lowest byte, straight alpha).
  std::vector<ImU32> pixels;
};

// The glyphs of `codepoints` that face `index` of the font in `font` has, each scaled to `pixels`
// high by averaging the bitmap's pixels. Colour bitmaps keep their colours; grey ones become white
// of their coverage, which the text's colour then tints.
std::vector<BitmapGlyph> scaled_bitmap_glyphs(std::span<const unsigned char> font, int index,
                                              std::span<const char32_t> codepoints, float pixels);

}  // namespace pellowin
