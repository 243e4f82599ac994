#include "platform/display.h"

#include <SDL.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>
#endif

namespace pellowin {

#ifdef _WIN32

void prepare_display_scaling() { SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2"); }

// Windows counts 96 dots per inch as 100 %.
float display_scale() {
  float dpi = 0.0f;
  // A diagonal density of 144 gives 144 / 96 = 1.5; a failed call or a zero falls through to 1.
  if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) == 0 && dpi > 0.0f) return dpi / 96.0f;
  return 1.0f;
}

namespace {

std::filesystem::path windows_font_file(const wchar_t* name) {
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more is also a failure.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(windows) / L"Fonts" / name;
}

}  // namespace

FontFace ui_font() { return {windows_font_file(L"segoeui.ttf")}; }

std::vector<FallbackFont> fallback_fonts_for(std::span<const char32_t> codepoints) {
  const std::vector<char32_t> all(codepoints.begin(), codepoints.end());
  return {{{windows_font_file(L"seguiemj.ttf")}, all},
          {{windows_font_file(L"msyh.ttc")}, all},
          {{windows_font_file(L"malgun.ttf")}, all},
          {{windows_font_file(L"seguisym.ttf")}, all}};
}

#else

void prepare_display_scaling() {}

float display_scale() { return 1.0f; }

namespace {

constexpr const char* UI_FAMILY = "DejaVu Sans";

struct PatternRelease {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FontSetRelease {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using Pattern = std::unique_ptr<FcPattern, PatternRelease>;
using FontSet = std::unique_ptr<FcFontSet, FontSetRelease>;

// The UI family's pattern as fontconfig completes it with the system's and the user's settings.
Pattern ui_pattern() {
  Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(UI_FAMILY)));
  if (!pattern) return nullptr;
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

FontFace face_of(const FcPattern& font) {
  FcChar8* file = nullptr;
  int index = 0;
  FcBool outline = FcTrue;
  double bitmap_size = 0.0;
  if (FcPatternGetString(&font, FC_FILE, 0, &file) != FcResultMatch) return {};
  FcPatternGetInteger(&font, FC_INDEX, 0, &index);
  FcPatternGetBool(&font, FC_OUTLINE, 0, &outline);
  if (outline == FcFalse) FcPatternGetDouble(&font, FC_PIXEL_SIZE, 0, &bitmap_size);
  return {reinterpret_cast<const char*>(file), index, bitmap_size};
}

// Every font of the system, the nearest to the UI font first: sorted once, for the program's life
// (fontconfig's sort reads every font's pattern, some milliseconds).
const FcFontSet* sorted_fonts() {
  static std::once_flag sorted;
  static FontSet fonts;
  std::call_once(sorted, [] {
    const Pattern pattern = ui_pattern();
    if (!pattern) return;
    FcResult result = FcResultNoMatch;
    fonts.reset(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
  });
  return fonts.get();
}

bool has_char(const FcPattern& font, char32_t codepoint) {
  FcCharSet* charset = nullptr;
  return FcPatternGetCharSet(&font, FC_CHARSET, 0, &charset) == FcResultMatch &&
         FcCharSetHasChar(charset, codepoint);
}

bool is_colour(const FcPattern& font) {
  FcBool colour = FcFalse;
  return FcPatternGetBool(&font, FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue;
}

// The first font of `fonts` whose character set has `codepoint`, unless a colour font has it too:
// then the first of those, so that emoji come in their colours, as the desktop shows them, even
// where a monochrome font nearer to the UI font has them (DejaVu Sans has the emoticons).
FcPattern* font_with(const FcFontSet& fonts, char32_t codepoint) {
  FcPattern* first = nullptr;
  for (int i = 0; i < fonts.nfont; ++i) {
    FcPattern* font = fonts.fonts[i];
    if (!has_char(*font, codepoint)) continue;
    if (is_colour(*font)) return font;
    if (first == nullptr) first = font;
  }
  return first;
}

}  // namespace

FontFace ui_font() {
  const Pattern pattern = ui_pattern();
  if (!pattern) return {};
  FcResult result = FcResultNoMatch;
  const Pattern font(FcFontMatch(nullptr, pattern.get(), &result));
  if (!font) return {};
  return face_of(*font);
}

std::vector<FallbackFont> fallback_fonts_for(std::span<const char32_t> codepoints) {
  std::vector<FallbackFont> found;
  const FcFontSet* fonts = sorted_fonts();
  if (fonts == nullptr) return found;
  std::vector<const FcPattern*> patterns;  // of `found`, in the same order
  for (const char32_t codepoint : codepoints) {
    const FcPattern* font = font_with(*fonts, codepoint);
    if (font == nullptr) continue;
    std::size_t at = 0;
    while (at < patterns.size() && patterns[at] != font) ++at;
    if (at == patterns.size()) {
      patterns.push_back(font);
      found.push_back({face_of(*font), {}});
    }
    found[at].codepoints.push_back(codepoint);
  }
  return found;
}

#endif

}  // namespace pellowin
