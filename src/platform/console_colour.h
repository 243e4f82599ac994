// The log's colours on a Windows console that cannot process escape sequences: the line's
// select-graphic-rendition sequences replayed as console text attributes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pellowin {

// Console text attributes, bit for bit as the Windows console takes them (FOREGROUND_BLUE, …).
using ConsoleAttributes = std::uint16_t;
inline constexpr ConsoleAttributes CONSOLE_BLUE = 0x1;
inline constexpr ConsoleAttributes CONSOLE_GREEN = 0x2;
inline constexpr ConsoleAttributes CONSOLE_RED = 0x4;
inline constexpr ConsoleAttributes CONSOLE_INTENSITY = 0x8;

// A piece of a line and the attributes to write it with.
struct ConsoleRun {
  std::string_view text;
  ConsoleAttributes attributes;

  bool operator==(const ConsoleRun&) const = default;
};

// Splits `line` at its escape sequences ("ESC [ codes m") into the runs of text between them.
// `plain` is what the console showed before: a line starts with it, a reset returns to it, and
// its background is kept throughout. Bold shows as intensity, as consoles show it. Runs are never
// empty; they point into `line`.
std::vector<ConsoleRun> console_runs(std::string_view line, ConsoleAttributes plain);

}  // namespace pellowin
