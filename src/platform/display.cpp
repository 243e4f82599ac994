/*
 * Answers the window's questions about scaling and fonts with one of two sets of definitions
 * chosen at compile time: on Windows from SDL and the Windows directory, elsewhere from constants.
 */
#include "platform/display.h"

#include <SDL.h>

#ifdef _WIN32
#include <windows.h>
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

std::filesystem::path ui_font_file() { return windows_font_file(L"segoeui.ttf"); }

// YaHei has Chinese and the Japanese kana; Malgun Gothic the Korean Hangul.
std::vector<std::filesystem::path> fallback_font_files() {
  return {windows_font_file(L"msyh.ttc"), windows_font_file(L"malgun.ttf")};
}

#else

void prepare_display_scaling() {}

float display_scale() { return 1.0f; }

std::filesystem::path ui_font_file() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

std::vector<std::filesystem::path> fallback_font_files() {
  return {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
}

#endif

}  // namespace pellowin
