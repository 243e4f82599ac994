// The panel's font atlas in ImGui's current context: the UI font with a fixed set of scripts, and
// merged into it from the system's other fonts (Chinese, Japanese, Korean, Thai, emoji, ...) only
// the glyphs of the text shown that the UI font lacks, added when a frame shows one that is
// missing; colour emoji in their colours, scaled to the text. Whole CJK blocks would take a
// 2048x4096 texture and some 100 MB.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/display.h"
#include "platform/mapped_file.h"
#include "ui/shown_text.h"
#include "window/freetype_faces.h"

namespace pellowin {

class GlyphAtlas {
 public:
  // Reads the UI font; without it, ImGui's own font (Latin-1) stands in. Builds the atlas, which
  // the renderer then uploads.
  explicit GlyphAtlas(float pixels);
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // Lays out a frame with `lay_out`, which adds the text it shows to the codepoints it is given. A
  // frame that shows text whose glyphs the atlas lacks is laid out again once they are added and
  // `upload` has handed the new atlas to the renderer, so that no frame is presented with a
  // stand-in for a character the fonts have. Codepoints the fonts were asked for once rebuild
  // nothing more while they stay on screen.
  void lay_out_frame(const std::function<void(ShownCodepoints&)>& lay_out,
                     const std::function<void()>& upload);

 private:
  // A fallback font's face and the codepoints it is asked for.
  struct Fallback {
    const MappedFile* file;
    FontFace face;
    float pixels;  // its size, for letters as large as the UI font's
    ImVector<ImWchar> ranges;
  };

  // Whether `shown` has a codepoint without a glyph that the fonts were not asked for yet.
  bool lacks_glyphs_for(const ShownCodepoints& shown) const;
  // Rebuilds the atlas with the fallback fonts' glyphs for `shown`, and those asked for before
  // up to a limit.
  void add_glyphs_for(const ShownCodepoints& shown);
  void ask_for(const ShownCodepoints& shown);
  // Finds the faces for the codepoints asked for, mapping their files when first needed.
  void find_fallbacks();
  const MappedFile* mapped(const std::filesystem::path& file);
  float pixels_for(const MappedFile& file, const FontFace& face) const;
  void add_bitmap_glyphs(const MappedFile& file, const FallbackFont& font,
                         std::map<char32_t, BitmapGlyph>& scaled);
  void note_ui_glyphs();
  std::vector<int> reserve_bitmap_glyphs() const;
  void paint_bitmap_glyphs(const std::vector<int>& rects) const;
  void build();
  void drop_font_pages() const;

  float pixels_;
  ShownCodepoints shown_;  // by the frame being laid out; keeps its capacity from frame to frame
  // Mapped once: a rebuild reads no file, and only the pages of the glyphs used are in memory.
  FontFace ui_face_;
  std::optional<MappedFile> ui_font_;
  double ui_line_height_ = 0.0;  // in ems
  // What the UI font alone draws; on the heap, as the atlas lives on the window's stack.
  std::vector<bool> ui_glyphs_ = std::vector<bool>(IM_UNICODE_CODEPOINT_MAX + 1);
  // Mapped when first needed: a Latin-only queue never touches them.
  std::map<std::filesystem::path, MappedFile> fallback_files_;
  std::vector<Fallback> fallbacks_;
  // Of the fonts with bitmaps only (colour emoji): their glyphs asked for, scaled to the text.
  std::map<char32_t, BitmapGlyph> bitmap_glyphs_;
  // Of the codepoints the UI font lacks, those the fallback fonts were asked for by the last build.
  ImFontGlyphRangesBuilder asked_;
  std::vector<char32_t> asked_list_;
};

}  // namespace pellowin
