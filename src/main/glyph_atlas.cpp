#include "main/glyph_atlas.h"

#include <imgui_freetype.h>

#include <algorithm>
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
constexpr std::size_t MAX_KEPT_ASKED = 2000;

// Glyphs taller than this many times the text's size are drawn scaled down to it.
constexpr float MAX_GLYPH_HEIGHT = 1.5f;

// The atlas reads the font at each build; the bytes stay ours. ImGui copies the data of a font
// that it is told it does not own (5 MB for the CJK font, at every build): it is given ours as its
// own, and then told that it is not, so it neither copies nor frees them. Neither builder writes
// to them, whatever the signature says.
void add_font(ImFontAtlas& atlas, const MappedFile& font, const FontFace& face, float pixels,
              const ImWchar* ranges, bool merged) {
  ImFontConfig config;
  config.MergeMode = merged;
  config.FontNo = face.index;
  // Emoji draw in their colours, from layered outlines or from bitmaps, which a font without
  // outlines has in its one size only (fit_bitmap_glyphs scales them to the text).
  config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
  if (face.bitmap_size > 0.0) {
    config.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_Bitmap;
    pixels = static_cast<float>(face.bitmap_size);
  }
  const std::span<const unsigned char> bytes = font.bytes();
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()), pixels, &config, ranges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
}

}  // namespace

GlyphAtlas::GlyphAtlas(float pixels) : pixels_(pixels), ui_face_(ui_font()) {
  ui_font_ = MappedFile::open(ui_face_.file);
  build();
  note_ui_glyphs();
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
  ask_for(shown);
  find_fallbacks();
  build();
}

void GlyphAtlas::ask_for(const ShownCodepoints& shown) {
  const auto lacking = [&](ImWchar c) { return !ui_glyphs_.test(c) && !asked_.GetBit(c); };
  const auto added = std::ranges::count_if(shown.codepoints(), lacking);
  if (asked_list_.size() + static_cast<std::size_t>(added) > MAX_KEPT_ASKED) {
    asked_.Clear();
    asked_list_.clear();
  }
  for (const ImWchar c : shown.codepoints()) {
    if (!lacking(c)) continue;
    asked_.AddChar(c);
    asked_list_.push_back(c);
  }
}

void GlyphAtlas::find_fallbacks() {
  fallbacks_.clear();
  for (const FallbackFont& font : fallback_fonts_for(asked_list_)) {
    const MappedFile* file = mapped(font.face.file);
    if (file == nullptr) continue;
    ImFontGlyphRangesBuilder codepoints;
    for (const char32_t c : font.codepoints) codepoints.AddChar(static_cast<ImWchar>(c));
    Fallback& fallback = fallbacks_.emplace_back(file, font.face);
    codepoints.BuildRanges(&fallback.ranges);
  }
}

const MappedFile* GlyphAtlas::mapped(const std::filesystem::path& file) {
  if (const auto known = fallback_files_.find(file); known != fallback_files_.end()) {
    return &known->second;
  }
  auto opened = MappedFile::open(file);
  if (!opened) return nullptr;
  return &fallback_files_.emplace(file, std::move(*opened)).first->second;
}

// The fallback fonts are asked only for what the UI font lacks.
void GlyphAtlas::note_ui_glyphs() {
  for (const ImFontGlyph& glyph : ImGui::GetIO().Fonts->Fonts[0]->Glyphs) {
    ui_glyphs_.set(glyph.Codepoint);
  }
}

// A colour bitmap comes in its font's one size (Noto Color Emoji's: 109 pixels), which ImGui's
// builder does not scale: it is drawn scaled to the text's height, from the atlas's full-size
// pixels, which the renderer samples smoothly.
void GlyphAtlas::fit_bitmap_glyphs() const {
  ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
  bool fitted = false;
  for (ImFontGlyph& glyph : font.Glyphs) {
    const float height = glyph.Y1 - glyph.Y0;
    if (!glyph.Colored || height <= pixels_ * MAX_GLYPH_HEIGHT) continue;
    const float scale = pixels_ / height;
    const float top = (font.FontSize - pixels_) * 0.5f;
    glyph.X1 = glyph.X0 * scale + (glyph.X1 - glyph.X0) * scale;
    glyph.X0 *= scale;
    glyph.Y0 = top;
    glyph.Y1 = top + pixels_;
    glyph.AdvanceX *= scale;
    fitted = true;
  }
  if (fitted) font.BuildLookupTable();
}

// The fonts are read only while the atlas is built.
void GlyphAtlas::drop_font_pages() const {
  if (ui_font_) ui_font_->drop_pages();
  for (const auto& [path, font] : fallback_files_) font.drop_pages();
}

void GlyphAtlas::build() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.Clear();
  // FreeType builds a CJK atlas in a fraction of stb_truetype's time and texture.
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  if (ui_font_) {
    add_font(atlas, *ui_font_, ui_face_, pixels_, UI_FONT_RANGES.data(), false);
  } else {
    atlas.AddFontDefault();
  }
  for (const Fallback& fallback : fallbacks_) {
    add_font(atlas, *fallback.file, fallback.face, pixels_, fallback.ranges.Data, true);
  }
  if (atlas.Build()) {
    fit_bitmap_glyphs();
    drop_font_pages();
    return;
  }
  // A font file FreeType cannot read: the fallback fonts go first, then the UI font.
  if (!fallbacks_.empty()) {
    fallbacks_.clear();
  } else if (ui_font_) {
    ui_font_.reset();
  } else {
    return;  // ImGui's own font: nothing left to leave out
  }
  build();
}

}  // namespace pellowin
