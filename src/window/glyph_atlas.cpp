#include "window/glyph_atlas.h"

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

// The atlas reads the font at each build; the bytes stay ours. ImGui copies the data of a font
// that it is told it does not own (5 MB for the CJK font, at every build): it is given ours as its
// own, and then told that it is not, so it neither copies nor frees them. Neither builder writes
// to them, whatever the signature says.
void add_font(ImFontAtlas& atlas, const MappedFile& font, const FontFace& face, float pixels,
              const ImWchar* ranges, bool merged) {
  ImFontConfig config;
  config.MergeMode = merged;
  config.FontNo = face.index;
  // Emoji of colour-layered fonts draw in their colours.
  config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
  const std::span<const unsigned char> bytes = font.bytes();
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()), pixels, &config, ranges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
}

}  // namespace

GlyphAtlas::GlyphAtlas(float pixels) : pixels_(pixels), ui_face_(ui_font()) {
  ui_font_ = MappedFile::open(ui_face_.file);
  if (ui_font_) ui_line_height_ = line_height_in_ems(ui_font_->bytes(), ui_face_.index);
  build();
  note_ui_glyphs();
}

void GlyphAtlas::lay_out_frame(const std::function<void(ShownCodepoints&)>& lay_out,
                               const std::function<void()>& upload) {
  shown_.clear();
  lay_out(shown_);
  // Laid out again, a frame may show newer text (a queue refreshed meanwhile) that needs more.
  while (lacks_glyphs_for(shown_)) {
    add_glyphs_for(shown_);
    upload();
    shown_.clear();
    lay_out(shown_);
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
  const auto lacking = [&](ImWchar c) { return !ui_glyphs_[c] && !asked_.GetBit(c); };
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
  std::map<char32_t, BitmapGlyph> scaled;  // kept of those scaled before: what is still asked for
  for (const FallbackFont& font : fallback_fonts_for(asked_list_)) {
    const MappedFile* file = mapped(font.face.file);
    if (file == nullptr) continue;
    if (font.face.bitmap_size > 0.0) {
      add_bitmap_glyphs(*file, font, scaled);
      continue;
    }
    ImFontGlyphRangesBuilder codepoints;
    for (const char32_t c : font.codepoints) codepoints.AddChar(static_cast<ImWchar>(c));
    Fallback& fallback = fallbacks_.emplace_back(file, font.face, pixels_for(*file, font.face));
    codepoints.BuildRanges(&fallback.ranges);
  }
  bitmap_glyphs_ = std::move(scaled);
}

void GlyphAtlas::add_bitmap_glyphs(const MappedFile& file, const FallbackFont& font,
                                   std::map<char32_t, BitmapGlyph>& scaled) {
  std::vector<char32_t> missing;
  for (const char32_t c : font.codepoints) {
    if (auto known = bitmap_glyphs_.extract(c)) {
      scaled.insert(std::move(known));
    } else {
      missing.push_back(c);
    }
  }
  for (BitmapGlyph& glyph : scaled_bitmap_glyphs(file.bytes(), font.face.index, missing, pixels_)) {
    scaled.emplace(glyph.codepoint, std::move(glyph));
  }
}

// ImGui sizes a font by its line's height, a fallback font as the UI font: one with taller lines
// is given more pixels, so that its letters are as large as the UI font's (one em each).
float GlyphAtlas::pixels_for(const MappedFile& file, const FontFace& face) const {
  const double line_height = line_height_in_ems(file.bytes(), face.index);
  if (ui_line_height_ <= 0.0 || line_height <= 0.0) return pixels_;
  return static_cast<float>(pixels_ * line_height / ui_line_height_);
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
    ui_glyphs_[glyph.Codepoint] = true;
  }
}

// Reserves the atlas's room for the scaled bitmap glyphs, which ImGui adds to the font at the
// build. Returns the rectangles' indices, in the order of `bitmap_glyphs_`.
std::vector<int> GlyphAtlas::reserve_bitmap_glyphs() const {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  std::vector<int> rects;
  for (const auto& [codepoint, glyph] : bitmap_glyphs_) {
    rects.push_back(atlas.AddCustomRectFontGlyph(atlas.Fonts[0], static_cast<ImWchar>(codepoint),
                                                 glyph.width, glyph.height, glyph.advance));
  }
  return rects;
}

// Copies the scaled bitmaps into their rooms of the built atlas; their colours are not tinted.
void GlyphAtlas::paint_bitmap_glyphs(const std::vector<int>& rects) const {
  if (rects.empty()) return;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* texture = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&texture, &width, &height);
  auto* texels = reinterpret_cast<ImU32*>(texture);
  ImFont& font = *atlas.Fonts[0];
  auto rect = rects.begin();
  for (const auto& [codepoint, glyph] : bitmap_glyphs_) {
    const ImFontAtlasCustomRect& room = *atlas.GetCustomRectByIndex(*rect++);
    for (int y = 0; y < glyph.height; ++y) {
      std::copy_n(glyph.pixels.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width, glyph.width,
                  texels + static_cast<std::ptrdiff_t>(room.Y + y) * width + room.X);
    }
    if (auto* added = const_cast<ImFontGlyph*>(font.FindGlyphNoFallback(codepoint))) {
      added->Colored = 1;
    }
  }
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
    add_font(atlas, *fallback.file, fallback.face, fallback.pixels, fallback.ranges.Data, true);
  }
  const std::vector<int> rects = reserve_bitmap_glyphs();
  if (atlas.Build()) {
    paint_bitmap_glyphs(rects);
    drop_font_pages();
    return;
  }
  // A font file FreeType cannot read: the fallback fonts go first, then the UI font.
  if (!fallbacks_.empty() || !bitmap_glyphs_.empty()) {
    fallbacks_.clear();
    bitmap_glyphs_.clear();
  } else if (ui_font_) {
    ui_font_.reset();
  } else {
    return;  // ImGui's own font: nothing left to leave out
  }
  build();
}

}  // namespace pellowin
