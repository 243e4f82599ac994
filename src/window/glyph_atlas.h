// The panel's font atlas in ImGui's current context: the UI font with a fixed set of scripts, and
// merged into it from the fallback fonts (Chinese, Japanese, Korean) only the glyphs of the text
// shown, added when a frame shows one that is missing. Whole CJK blocks would take a 2048x4096
// texture and some 100 MB.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/mapped_file.h"
#include "ui/shown_text.h"

namespace pellowin {

class GlyphAtlas {
 public:
  // Reads the UI font; without it, ImGui's own font (Latin-1) stands in. Builds the atlas, which
  // the renderer then uploads.
  explicit GlyphAtlas(float pixels);
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // Lays out a frame with `lay_out`. A frame that shows text whose glyphs the atlas lacks is laid
  // out again once they are added and `upload` has handed the new atlas to the renderer, so that
  // no frame is presented with a stand-in for a character the fonts have. Codepoints the fonts
  // were asked for once rebuild nothing more while they stay on screen.
  void lay_out_frame(const std::function<void()>& lay_out, const std::function<void()>& upload);

 private:
  // Whether `shown` has a codepoint without a glyph that the fonts were not asked for yet.
  bool lacks_glyphs_for(const ShownCodepoints& shown) const;
  // Rebuilds the atlas with the fallback fonts' glyphs for `shown`, and those asked for before
  // up to a limit.
  void add_glyphs_for(const ShownCodepoints& shown);
  void ask_for(const ShownCodepoints& shown);
  void build();
  void drop_font_pages() const;

  float pixels_;
  // Mapped once: a rebuild reads no file, and only the pages of the glyphs used are in memory.
  std::optional<MappedFile> ui_font_;
  // Mapped when first needed: a Latin-only queue never touches them.
  std::optional<std::vector<MappedFile>> fallback_fonts_;
  ImFontGlyphRangesBuilder asked_;  // of the fallback fonts, by the last build
  int asked_count_ = 0;
  ImVector<ImWchar> fallback_ranges_;
};

}  // namespace pellowin
