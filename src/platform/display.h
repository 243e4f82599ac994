// What the window needs from the system it runs on: the display's scale and the panel's fonts.
#pragma once

#include <filesystem>
#include <vector>

namespace pellowin {

// Before the video system starts: on Windows the process declares itself aware of each
// display's scale, so the system does not stretch the window's pixels and the program draws at
// the display's resolution itself.
void prepare_display_scaling();

// The scale factor of the display that a new window opens on (the first one), which turns
// points into pixels: 1.5 at Windows' 150 %. 1 where the system reports none (X11 through SDL).
float display_scale();

// A font file with wide script coverage that the system normally has: Segoe UI in the Windows
// font folder, DejaVu Sans elsewhere. It may still be missing.
std::filesystem::path ui_font_file();

// Font files for the scripts the UI font lacks (Chinese, Japanese, Korean), in the order they are
// tried: WenQuanYi Micro Hei elsewhere; Microsoft YaHei, then Malgun Gothic on Windows. Any of
// them may be missing.
std::vector<std::filesystem::path> fallback_font_files();

}  // namespace pellowin
