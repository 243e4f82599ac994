// The panel's font atlas in ImGui's current context: the UI font with a fixed set of scripts, and
// merged into it from the fallback fonts (Chinese, Japanese, Korean) only the glyphs of the text
// shown, added when a frame shows one that is missing. Whole CJK blocks would take a 2048x4096
// texture and some 100 MB.
#pragma once

#include <imgui.h>

#include <optional>
#include <vector>

#include "ui/shown_text.h"

namespace pellowin {

class GlyphAtlas {
 public:
  // Reads the UI font; without it, ImGui's own font (Latin-1) stands in. Builds the atlas, which
  // the renderer then uploads.
  explicit GlyphAtlas(float pixels);
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // Whether `shown` has a codepoint without a glyph that the fonts have not been asked for yet.
  // Cheap enough for every frame.
  bool lacks_glyphs_for(const ShownCodepoints& shown) const;

  // Rebuilds the atlas with the fallback fonts' glyphs for `shown` (and those asked for before,
  // up to a limit). The renderer must upload the new texture; fonts taken from the atlas before
  // are gone.
  void add_glyphs_for(const ShownCodepoints& shown);

 private:
  using FontBytes = std::vector<unsigned char>;

  void build();
  void ask_for(const ShownCodepoints& shown);

  float pixels_;
  std::optional<FontBytes> ui_font_;
  // Read when first needed: a Latin-only queue never loads them.
  std::optional<std::vector<FontBytes>> fallback_fonts_;
  ImFontGlyphRangesBuilder asked_;  // of the fallback fonts, by the last build
  int asked_count_ = 0;
  ImVector<ImWchar> fallback_ranges_;
};

}  // namespace pellowin
