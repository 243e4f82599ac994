/*
 * Reads fonts held in memory through FreeType, for measuring a face's line and for turning bitmap
 * glyphs into text-sized pixels. Both entry points open the face afresh through open_face and
 * release it on return, so no state outlives a call. A bitmap glyph is loaded, checked for a
 * readable pixel format, averaged down in premultiplied colour and converted to straight alpha
 * last. Failures yield zero or fewer glyphs, not errors.
 */
#include "window/freetype_faces.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace pellowin {
namespace {

struct LibraryRelease {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceRelease {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<FT_LibraryRec_, LibraryRelease>;
using Face = std::unique_ptr<FT_FaceRec_, FaceRelease>;

// A bitmap pixel as premultiplied red, green, blue and alpha.
struct Premultiplied {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

Premultiplied source_pixel(const FT_Bitmap& bitmap, unsigned x, unsigned y) {
  const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
  if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {  // premultiplied already
    const unsigned char* p = row + x * 4;
    return {static_cast<float>(p[2]), static_cast<float>(p[1]), static_cast<float>(p[0]),
            static_cast<float>(p[3])};
  }
  const auto coverage = static_cast<float>(row[x]);
  return {coverage, coverage, coverage, coverage};
}

// Divides the colour by the alpha again after averaging, since the atlas holds straight alpha.
// With a count of 1, red 64 under alpha 128 becomes 128; a fully transparent sum returns early, as
// it would divide by zero.
ImU32 straight(const Premultiplied& sum, float count) {
  const float a = sum.a / count;
  if (a <= 0.0f) return 0;
  const auto channel = [&](float premultiplied) {
    return static_cast<ImU32>(
        std::lround(std::clamp(premultiplied / count * 255.0f / a, 0.0f, 255.0f)));
  };
  return IM_COL32(channel(sum.r), channel(sum.g), channel(sum.b), std::lround(a));
}

// Each target pixel is the average of the source pixels under it (a box filter): an 8-fold
// reduction keeps the picture's detail instead of sampling every eighth pixel.
std::vector<ImU32> box_scaled(const FT_Bitmap& bitmap, int width, int height) {
  std::vector<ImU32> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const double step_x = static_cast<double>(bitmap.width) / width;
  const double step_y = static_cast<double>(bitmap.rows) / height;
  for (int y = 0; y < height; ++y) {
    const auto top = static_cast<unsigned>(y * step_y);
    // At least one source row is taken even when enlarging, where a step below 1 could leave the
    // range empty. Reducing 136 rows to 17 gives a step of 8, so target row 1 averages rows 8 to
    // 15.
    const auto bottom = std::max(top + 1, static_cast<unsigned>((y + 1) * step_y));
    for (int x = 0; x < width; ++x) {
      const auto left = static_cast<unsigned>(x * step_x);
      const auto right = std::max(left + 1, static_cast<unsigned>((x + 1) * step_x));
      Premultiplied sum;
      for (unsigned sy = top; sy < bottom && sy < bitmap.rows; ++sy) {
        for (unsigned sx = left; sx < right && sx < bitmap.width; ++sx) {
          const Premultiplied p = source_pixel(bitmap, sx, sy);
          sum = {sum.r + p.r, sum.g + p.g, sum.b + p.b, sum.a + p.a};
        }
      }
      pixels[static_cast<std::size_t>(y * width + x)] =
          straight(sum, static_cast<float>((bottom - top) * (right - left)));
    }
  }
  return pixels;
}

// Empty bitmaps, such as a space's, would make the width calculation divide by zero; source_pixel
// can read only these two layouts, four bytes or one byte per pixel.
bool is_scalable_here(const FT_Bitmap& bitmap) {
  return bitmap.width > 0 && bitmap.rows > 0 &&
         (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY);
}

// The order of the members matters: they are destroyed in reverse, so the face goes before the
// library it belongs to.
struct Opened {
  Library library;
  Face face;
};

// FreeType reads from `font` without copying it, so the bytes must outlive the returned face.
std::optional<Opened> open_face(std::span<const unsigned char> font, int index) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  Opened opened{Library(library), nullptr};
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), index, &face) !=
      0) {
    return std::nullopt;
  }
  opened.face.reset(face);
  return opened;
}

}  // namespace

double line_height_in_ems(std::span<const unsigned char> font, int index) {
  const auto opened = open_face(font, index);
  if (!opened || !FT_IS_SCALABLE(opened->face) || opened->face->units_per_EM == 0) return 0.0;
  const FT_Face face = opened->face.get();
  // The descender is normally negative, so subtracting it adds the depth below the baseline: (1900
  // + 500) / 2000 gives 1.2 ems.
  return static_cast<double>(face->ascender - face->descender) / face->units_per_EM;
}

std::vector<BitmapGlyph> scaled_bitmap_glyphs(std::span<const unsigned char> font, int index,
                                              std::span<const char32_t> codepoints, float pixels) {
  std::vector<BitmapGlyph> glyphs;
  const auto opened = open_face(font, index);
  if (!opened) return glyphs;
  const FT_Face face = opened->face.get();
  if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) return glyphs;
  const int height = std::max(1, static_cast<int>(std::lround(pixels)));
  for (const char32_t codepoint : codepoints) {
    if (FT_Load_Char(face, codepoint, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0) continue;
    // This bitmap belongs to the face's single glyph slot and the next load overwrites it, so it
    // is scaled into its own vector within this pass.
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (!is_scalable_here(bitmap)) continue;
    // Keeps the bitmap's proportions: 136 by 128 at a height of 16 becomes 17 wide.
    const int width = std::max(
        1, static_cast<int>(std::lround(static_cast<double>(height) * bitmap.width / bitmap.rows)));
    glyphs.push_back({codepoint, width, height, static_cast<float>(width + 1),
                      box_scaled(bitmap, width, height)});
  }
  return glyphs;
}

}  // namespace pellowin
