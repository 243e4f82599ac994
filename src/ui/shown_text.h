// Text from outside the program (queue entries, the typed request) as the panel shows it: which
// codepoints a frame shows, so that the window can give the font the glyphs they need, and lines
// of right-to-left scripts in the order they are read on screen.
#pragma once

#include <imgui.h>

#include <span>
#include <string_view>
#include <vector>

namespace pellowin {

// The distinct codepoints of some text, as ImGui reads it (beyond what ImWchar holds, U+FFFF
// where it has 16 bits: U+FFFD), without the control characters ImGui draws no glyph for.
class ShownCodepoints {
 public:
  void add(std::string_view utf8);
  void clear();
  // In the order first added.
  std::span<const ImWchar> codepoints() const { return list_; }

 private:
  // On the heap: with 32-bit ImWchar, 136 KB.
  std::vector<bool> seen_ = std::vector<bool>(IM_UNICODE_CODEPOINT_MAX + 1);
  std::vector<ImWchar> list_;  // keeps its capacity: a frame like the last one allocates nothing
};

// Where ImGui stops drawing [text, end) in the current font, wrapped at `wrap_width`, once a line
// reaches `height` below the top: the lines drawn from [text, returned) are exactly the first
// lines of the whole text.
const char* drawn_text_end(const char* text, const char* end, float wrap_width, float height);

// Whether `text` reads differently on screen than stored: right-to-left letters, Arabic (whose
// letters take joined forms), right-to-left embeddings.
bool needs_visual_order(std::string_view text);

// The lines ImGui draws of `text` wrapped at `wrap_width` down to `height` (as drawn_text_end
// gives them), each in visual order with Arabic joined (presentation forms), joined by '\n': drawn
// unwrapped, the same lines at the same places. Valid until the next call.
std::string_view visual_lines(std::string_view text, float wrap_width, float height);

}  // namespace pellowin
