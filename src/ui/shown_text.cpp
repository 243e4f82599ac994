#include "ui/shown_text.h"

#include <fribidi.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <utility>

namespace pellowin {
namespace {

// Arabic letters take their joined forms (and lam-alef its ligature), brackets in right-to-left
// runs are mirrored.
constexpr FriBidiFlags SHAPING = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;
// Marks follow their base letters, which ImGui draws first.
constexpr FriBidiFlags REORDERING = FRIBIDI_FLAGS_DEFAULT;
// How far past the drawn text a paragraph is read, so that the last letter drawn joins the next.
constexpr std::size_t SHAPING_CONTEXT = 64;

// The character at `s` as ImGui reads it, and where the next one starts.
std::pair<unsigned int, const char*> next_char(const char* s, const char* end) {
  unsigned int c = static_cast<unsigned char>(*s);
  if (c < 0x80) return {c, s + 1};
  const char* next = s + ImTextCharFromUtf8(&c, s, end);
  return {c > IM_UNICODE_CODEPOINT_MAX ? IM_UNICODE_CODEPOINT_INVALID : c, next};
}

// Steps through the text as ImFont::RenderText does (the same wrap points, the same blank
// skipping after a wrap, the same explicit line breaks) and calls `line(begin, end)` for each
// line drawn, down to the one that reaches `height`. Returns where drawing stops.
template <typename Line>
const char* step_drawn_lines(const char* text, const char* end, float wrap_width, float height,
                             Line&& line) {
  const ImFont& font = *ImGui::GetFont();
  const float line_height = ImGui::GetFontSize();
  const float scale = line_height / font.FontSize;
  float y = 0.0f;
  const char* wrap_at = nullptr;
  const char* line_begin = text;
  const char* s = text;
  while (s < end && y < height) {
    if (wrap_at == nullptr) {
      wrap_at = font.CalcWordWrapPositionA(scale, s, end, wrap_width);
      if (wrap_at == s) ++wrap_at;  // too narrow for anything: one character per line
    }
    if (s >= wrap_at) {
      line(line_begin, s);
      y += line_height;
      wrap_at = nullptr;
      while (s < end && ImCharIsBlankA(*s)) ++s;
      if (s < end && *s == '\n') ++s;
      line_begin = s;
      continue;
    }
    const char* at = s;
    unsigned int c = static_cast<unsigned char>(*s);
    if (c < 0x80) {
      ++s;
    } else {
      s += ImTextCharFromUtf8(&c, s, end);
      if (c == 0) {  // ImGui stops drawing there
        line(line_begin, at);
        return s;
      }
    }
    if (c == '\n') {
      line(line_begin, at);
      y += line_height;
      line_begin = s;
    }
  }
  if (s > line_begin) line(line_begin, s);
  return s;
}

// Directional formatting characters steer the order and are not drawn.
bool is_invisible_format(FriBidiChar c, FriBidiCharType type) {
  return FRIBIDI_IS_EXPLICIT_OR_BN(type) || FRIBIDI_IS_ISOLATE(type) || c == FRIBIDI_CHAR_LRM ||
         c == FRIBIDI_CHAR_RLM || c == 0x061C /* Arabic letter mark */ || c == FRIBIDI_CHAR_FILL;
}

void append_utf8(FriBidiChar c, std::string& out) {
  char buffer[5];
  out += ImTextCharToUtf8(buffer, c);
}

// One paragraph (text up to an explicit line break) as the bidirectional algorithm resolves it,
// in buffers kept from call to call.
class Paragraph {
 public:
  // Resolves the levels of `text` (its direction from its first strong letter, left to right
  // without one) and shapes it, still in logical order.
  void resolve(std::string_view text) {
    decode(text);
    const auto length = static_cast<FriBidiStrIndex>(chars_.size());
    types_.resize(chars_.size());
    fribidi_get_bidi_types(chars_.data(), length, types_.data());
    brackets_.resize(chars_.size());
    fribidi_get_bracket_types(chars_.data(), length, types_.data(), brackets_.data());
    levels_.resize(chars_.size());
    direction_ = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types_.data(), brackets_.data(), length, &direction_,
                                            levels_.data()) == 0) {
      // Out of memory: the text stays in stored order.
      std::fill(levels_.begin(), levels_.end(), FriBidiLevel{0});
      direction_ = FRIBIDI_PAR_LTR;
    }
    joining_.resize(chars_.size());
    fribidi_get_joining_types(chars_.data(), length, joining_.data());
    fribidi_join_arabic(types_.data(), length, levels_.data(), joining_.data());
    fribidi_shape(SHAPING, levels_.data(), length, joining_.data(), chars_.data());
    order_.resize(chars_.size());
    std::iota(order_.begin(), order_.end(), FriBidiStrIndex{0});
  }

  // Appends the line [begin, end) (byte offsets into the paragraph's text) in visual order.
  void append_line(std::size_t begin, std::size_t end, std::string& out) {
    const auto first = char_at(begin);
    const auto length = char_at(end) - first;
    if (length == 0) return;
    // Failing (out of memory), it leaves the line in logical order.
    [[maybe_unused]] const FriBidiLevel max_level =
        fribidi_reorder_line(REORDERING, types_.data(), length, first, direction_, levels_.data(),
                             chars_.data(), order_.data());
    for (FriBidiStrIndex i = first; i < first + length; ++i) {
      if (!is_invisible_format(chars_[i], types_[order_[i]])) append_utf8(chars_[i], out);
    }
  }

 private:
  void decode(std::string_view text) {
    chars_.clear();
    starts_.clear();
    const char* end = text.data() + text.size();
    for (const char* s = text.data(); s < end;) {
      const auto [c, next] = next_char(s, end);
      starts_.push_back(static_cast<std::size_t>(s - text.data()));
      chars_.push_back(c);
      s = next;
    }
  }

  FriBidiStrIndex char_at(std::size_t byte) const {
    return static_cast<FriBidiStrIndex>(std::lower_bound(starts_.begin(), starts_.end(), byte) -
                                        starts_.begin());
  }

  std::vector<FriBidiChar> chars_;
  std::vector<std::size_t> starts_;  // of each character, in bytes
  std::vector<FriBidiCharType> types_;
  std::vector<FriBidiBracketType> brackets_;
  std::vector<FriBidiLevel> levels_;
  std::vector<FriBidiArabicProp> joining_;
  std::vector<FriBidiStrIndex> order_;
  FriBidiParType direction_ = FRIBIDI_PAR_ON;
};

struct Line {
  std::size_t begin = 0;  // in bytes
  std::size_t end = 0;
};

// The buffers of visual_lines, kept between frames; the panel is drawn by one thread.
struct VisualLinesBuffers {
  std::vector<Line> lines;
  Paragraph paragraph;
  std::string out;
};

}  // namespace

void ShownCodepoints::add(std::string_view utf8) {
  const char* end = utf8.data() + utf8.size();
  for (const char* s = utf8.data(); s < end;) {
    const auto [c, next] = next_char(s, end);
    s = next;
    if (c < 0x20 || seen_[c]) continue;  // ImGui draws no glyph for control characters
    seen_[c] = true;
    list_.push_back(static_cast<ImWchar>(c));
  }
}

void ShownCodepoints::clear() {
  for (const ImWchar c : list_) seen_[c] = false;
  list_.clear();
}

const char* drawn_text_end(const char* text, const char* end, float wrap_width, float height) {
  return step_drawn_lines(text, end, wrap_width, height, [](const char*, const char*) {});
}

bool needs_visual_order(std::string_view text) {
  const char* end = text.data() + text.size();
  for (const char* s = text.data(); s < end;) {
    if (static_cast<unsigned char>(*s) < 0x80) {  // no ASCII character is right to left
      ++s;
      continue;
    }
    const auto [c, next] = next_char(s, end);
    s = next;
    const FriBidiCharType type = fribidi_get_bidi_type(c);
    if (FRIBIDI_IS_RTL(type) || FRIBIDI_IS_ARABIC(type)) return true;
  }
  return false;
}

std::string_view visual_lines(std::string_view text, float wrap_width, float height) {
  static VisualLinesBuffers buffers;
  auto& [lines, paragraph, out] = buffers;
  lines.clear();
  out.clear();
  const char* begin = text.data();
  const char* drawn_end = step_drawn_lines(
      begin, begin + text.size(), wrap_width, height, [&](const char* line_begin, const char* end) {
        lines.push_back(
            {static_cast<std::size_t>(line_begin - begin), static_cast<std::size_t>(end - begin)});
      });
  // What is read: the drawn text and a little more, however long the text.
  const std::string_view read =
      text.substr(0, static_cast<std::size_t>(drawn_end - begin) + SHAPING_CONTEXT);
  for (std::size_t i = 0; i < lines.size();) {
    // The paragraph of line i, and the lines that follow in it. A line break that ImGui reads as
    // part of a broken multibyte sequence breaks no line: the paragraph takes line i whole.
    const std::size_t paragraph_begin = lines[i].begin;
    const std::size_t paragraph_end =
        std::max(lines[i].end, std::min(read.find('\n', paragraph_begin), read.size()));
    paragraph.resolve(read.substr(paragraph_begin, paragraph_end - paragraph_begin));
    for (; i < lines.size() && lines[i].end <= paragraph_end; ++i) {
      if (i > 0) out += '\n';
      paragraph.append_line(lines[i].begin - paragraph_begin, lines[i].end - paragraph_begin, out);
    }
  }
  return out;
}

}  // namespace pellowin
