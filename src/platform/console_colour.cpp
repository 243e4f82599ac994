#include "platform/console_colour.h"

#include <algorithm>
#include <charconv>

namespace pellowin {
namespace {

constexpr ConsoleAttributes FOREGROUND =
    CONSOLE_RED | CONSOLE_GREEN | CONSOLE_BLUE | CONSOLE_INTENSITY;

constexpr int CONSOLE_OWN = -1;  // the console's own foreground colour

// What the sequences so far have chosen.
struct Rendition {
  int colour = CONSOLE_OWN;  // else 0 to 7 in escape-code order: black, red, green, yellow, …
  bool bright = false;       // a colour from the 90 to 97 codes
  bool bold = false;
};

// Escape codes count red as 1, green as 2 and blue as 4; the console has them the other way round.
ConsoleAttributes foreground_of(int colour) {
  return static_cast<ConsoleAttributes>(((colour & 1) != 0 ? CONSOLE_RED : 0) |
                                        ((colour & 2) != 0 ? CONSOLE_GREEN : 0) |
                                        ((colour & 4) != 0 ? CONSOLE_BLUE : 0));
}

ConsoleAttributes attributes_of(const Rendition& rendition, ConsoleAttributes plain) {
  ConsoleAttributes foreground = plain & FOREGROUND;
  if (rendition.colour != CONSOLE_OWN) {
    foreground = foreground_of(rendition.colour) | (rendition.bright ? CONSOLE_INTENSITY : 0);
  }
  if (rendition.bold) foreground |= CONSOLE_INTENSITY;
  return static_cast<ConsoleAttributes>((plain & ~FOREGROUND) | foreground);
}

void apply_code(Rendition& rendition, int code) {
  if (code == 0) {
    rendition = {};
  } else if (code == 1) {
    rendition.bold = true;
  } else if (code == 22) {
    rendition.bold = false;
  } else if (code >= 30 && code <= 37) {
    rendition.colour = code - 30;
    rendition.bright = false;
  } else if (code == 39) {
    rendition.colour = CONSOLE_OWN;
    rendition.bright = false;
  } else if (code >= 90 && code <= 97) {
    rendition.colour = code - 90;
    rendition.bright = true;
  }
}

// `codes` is what stands between "ESC [" and "m": numbers separated by ";", an empty one being 0.
void apply_codes(Rendition& rendition, std::string_view codes) {
  while (true) {
    const auto end = std::min(codes.find(';'), codes.size());
    int code = 0;
    std::from_chars(codes.data(), codes.data() + end, code);
    apply_code(rendition, code);
    if (end == codes.size()) return;
    codes.remove_prefix(end + 1);
  }
}

// The length of the select-graphic-rendition sequence at the start of `text`, 0 when there is
// none.
std::size_t sequence_length(std::string_view text) {
  if (!text.starts_with("\x1b[")) return 0;
  const auto end = text.find_first_not_of("0123456789;", 2);
  if (end == std::string_view::npos || text[end] != 'm') return 0;
  return end + 1;
}

}  // namespace

std::vector<ConsoleRun> console_runs(std::string_view line, ConsoleAttributes plain) {
  std::vector<ConsoleRun> runs;
  Rendition rendition;
  const auto add_run = [&](std::size_t from, std::size_t to) {
    if (to > from) runs.push_back({line.substr(from, to - from), attributes_of(rendition, plain)});
  };
  std::size_t text_start = 0;
  for (auto at = line.find('\x1b'); at != std::string_view::npos; at = line.find('\x1b', at + 1)) {
    const std::size_t length = sequence_length(line.substr(at));
    if (length == 0) continue;  // not a colour: written as it is
    add_run(text_start, at);
    apply_codes(rendition, line.substr(at + 2, length - 3));
    text_start = at + length;
    at = text_start - 1;
  }
  add_run(text_start, line.size());
  return runs;
}

}  // namespace pellowin
