// What the window needs from the system it runs on: the display's scale and the panel's fonts.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace pellowin {

// Before the video system starts: on Windows the process declares itself aware of each
// display's scale, so the system does not stretch the window's pixels and the program draws at
// the display's resolution itself.
void prepare_display_scaling();

// The scale factor of the display that a new window opens on (the first one), which turns
// points into pixels: 1.5 at Windows' 150 %. 1 where the system reports none (X11 through SDL).
float display_scale();

// One face of a font file (a collection such as a .ttc holds several).
struct FontFace {
  std::filesystem::path file;
  int index = 0;
  // A font without outlines (colour emoji) has its glyphs as bitmaps of this size (pixels); 0 for
  // a scalable font.
  double bitmap_size = 0.0;
};

// The UI font, a family with wide script coverage: Segoe UI in the Windows font folder; elsewhere
// what fontconfig gives for DejaVu Sans (its sans-serif stand-in where that is missing). The
// file may still be missing.
FontFace ui_font();

// A font face for codepoints that the UI font lacks, with those of `codepoints` it draws.
struct FallbackFont {
  FontFace face;
  std::vector<char32_t> codepoints;
};

// The faces that draw `codepoints`, each codepoint given to the first face that has it, in the
// order they are to be tried. Elsewhere than on Windows fontconfig finds them among the system's
// fonts, the nearest to the UI font first but a colour font (emoji) before any other, and leaves
// out codepoints no font has. On Windows every codepoint is given to Segoe UI Emoji (colour
// emoji), Microsoft YaHei (Chinese and the Japanese kana), Malgun Gothic (the Korean Hangul) and
// Segoe UI Symbol (monochrome symbols, also beyond U+FFFF), in that order, any of which may be
// missing.
std::vector<FallbackFont> fallback_fonts_for(std::span<const char32_t> codepoints);

}  // namespace pellowin
