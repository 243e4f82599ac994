// Server text as the panel shows it: any bytes as a queue entry, wrapped at a fuzzed width and cut
// at a fuzzed height, reordered for right-to-left scripts through FriBidi. The input's first two
// bytes choose the width and the height; the rest is the entry.
#include <imgui.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/shown_text.h"

namespace {

// An ImGui frame with its built-in font, for the text measurements; made once.
void begin_frame_once() {
  static const bool begun = [] {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(320.0f, 240.0f);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    ImGui::NewFrame();
    return true;
  }();
  (void)begun;
}

// Every character of `text` is UTF-8 as ImGui itself would write it: an invalid sequence reads as
// U+FFFD, whose own encoding differs from it.
bool is_whole_utf8(std::string_view text) {
  const char* end = text.data() + text.size();
  for (const char* s = text.data(); s < end;) {
    unsigned int c = 0;
    const int length = ImTextCharFromUtf8(&c, s, end);
    char encoded[5];
    const std::string_view canonical = ImTextCharToUtf8(encoded, c);
    if (length == 0 || std::string_view(s, length) != canonical) {
      return false;
    }
    s += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  begin_frame_once();
  const float wrap_width = 1.0f + data[0] * 2.0f;
  const float height = 1.0f + data[1] * 2.0f;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const char* drawn_end =
      pellowin::drawn_text_end(text.data(), text.data() + text.size(), wrap_width, height);
  if (drawn_end < text.data() || drawn_end > text.data() + text.size()) __builtin_trap();
  pellowin::ShownCodepoints shown;
  shown.add(text);
  if (pellowin::needs_visual_order(text)) {
    // What the program writes itself is always whole UTF-8, whatever the server sent.
    if (!is_whole_utf8(pellowin::visual_lines(text, wrap_width, height))) __builtin_trap();
  }
  return 0;
}
