#include "window/glyph_atlas.h"

#include <imgui_freetype.h>

#include <array>
#include <span>
#include <utility>

#include "platform/display.h"

namespace pellowin {
namespace {

// The scripts the UI font is asked for: Latin with its extensions, IPA, Greek, Cyrillic,
// Armenian, Hebrew, Arabic (with the presentation forms its joined letters are drawn with),
// Georgian, Vietnamese, and common punctuation and symbols.
constexpr std::array<ImWchar, 29> UI_FONT_RANGES = {
    0x0020, 0x02FF,  // Basic Latin to spacing modifiers
    0x0370, 0x06FF,  // Greek, Cyrillic, Armenian, Hebrew, Arabic
    0x10A0, 0x10FF,  // Georgian
    0x1E00, 0x1FFF,  // Latin Extended Additional, Greek Extended
    0x2000, 0x206F,  // General Punctuation
    0x20A0, 0x20CF,  // Currency Symbols
    0x2100, 0x22FF,  // Letterlike, Number Forms, Arrows, Mathematical Operators
    0x2460, 0x27BF,  // Enclosed, Box Drawing, Shapes, Miscellaneous Symbols, Dingbats
    0x2C60, 0x2C7F,  // Latin Extended-C
    0xA720, 0xA7FF,  // Latin Extended-D
    0xFB00, 0xFB06,  // Latin ligatures
    0xFB50, 0xFDFF,  // Arabic Presentation Forms-A
    0xFE70, 0xFEFF,  // Arabic Presentation Forms-B
    0xFFFD, 0xFFFD,  // replacement character
    0x0000,
};

// Codepoints asked of the fallback fonts that are kept over rebuilds even when no longer shown,
// so that text coming and going does not rebuild every time; beyond it, only what is shown.
constexpr int MAX_KEPT_ASKED = 2000;

// The atlas reads the font at each build; the bytes stay ours. ImGui copies the data of a font
// that it is told it does not own (5 MB for the CJK font, at every build): it is given ours as its
// own, and then told that it is not, so it neither copies nor frees them. Neither builder writes
// to them, whatever the signature says.
void add_font(ImFontAtlas& atlas, const MappedFile& font, float pixels, const ImWchar* ranges,
              bool merged) {
  ImFontConfig config;
  config.MergeMode = merged;
  const std::span<const unsigned char> bytes = font.bytes();
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()), pixels, &config, ranges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
}

}  // namespace

GlyphAtlas::GlyphAtlas(float pixels) : pixels_(pixels), ui_font_(MappedFile::open(ui_font_file())) {
  build();
}

void GlyphAtlas::lay_out_frame(const std::function<void()>& lay_out,
                               const std::function<void()>& upload) {
  lay_out();
  // Laid out again, a frame may show newer text (a queue refreshed meanwhile) that needs more.
  while (lacks_glyphs_for(frame_shown_codepoints())) {
    add_glyphs_for(frame_shown_codepoints());
    upload();
    lay_out();
  }
}

bool GlyphAtlas::lacks_glyphs_for(const ShownCodepoints& shown) const {
  const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
  for (const ImWchar c : shown.codepoints()) {
    if (!asked_.GetBit(c) && font.FindGlyphNoFallback(c) == nullptr) return true;
  }
  return false;
}

void GlyphAtlas::add_glyphs_for(const ShownCodepoints& shown) {
  if (!fallback_fonts_) {
    fallback_fonts_.emplace();
    for (const auto& file : fallback_font_files()) {
      if (auto font = MappedFile::open(file)) fallback_fonts_->push_back(std::move(*font));
    }
  }
  ask_for(shown);
  build();
}

void GlyphAtlas::ask_for(const ShownCodepoints& shown) {
  int added = 0;
  for (const ImWchar c : shown.codepoints()) added += asked_.GetBit(c) ? 0 : 1;
  if (asked_count_ + added > MAX_KEPT_ASKED) {
    asked_.Clear();
    asked_count_ = 0;
  }
  for (const ImWchar c : shown.codepoints()) {
    if (asked_.GetBit(c)) continue;
    asked_.AddChar(c);
    ++asked_count_;
  }
  fallback_ranges_.clear();
  asked_.BuildRanges(&fallback_ranges_);
}

// The fonts are read only while the atlas is built.
void GlyphAtlas::drop_font_pages() const {
  if (ui_font_) ui_font_->drop_pages();
  if (fallback_fonts_) {
    for (const MappedFile& font : *fallback_fonts_) font.drop_pages();
  }
}

void GlyphAtlas::build() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.Clear();
  // FreeType builds a CJK atlas in a fraction of stb_truetype's time and texture.
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  if (ui_font_) {
    add_font(atlas, *ui_font_, pixels_, UI_FONT_RANGES.data(), false);
  } else {
    atlas.AddFontDefault();
  }
  if (fallback_fonts_ && !fallback_ranges_.empty()) {
    for (const MappedFile& font : *fallback_fonts_) {
      add_font(atlas, font, pixels_, fallback_ranges_.Data, true);
    }
  }
  if (atlas.Build()) {
    drop_font_pages();
    return;
  }
  // A font file FreeType cannot read: the fallback fonts go first, then the UI font.
  if (fallback_fonts_ && !fallback_fonts_->empty()) {
    fallback_fonts_->clear();
  } else if (ui_font_) {
    ui_font_.reset();
  } else {
    return;  // ImGui's own font: nothing left to leave out
  }
  build();
}

}  // namespace pellowin
