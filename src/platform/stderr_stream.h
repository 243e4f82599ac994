// The standard error stream as the program writes it: raw, unbuffered, errors ignored, and
// every line whole. Every line the program writes there goes through write_stderr, and ends in a
// line feed alone, on Windows too.
#pragma once

#include <string>
#include <string_view>

namespace pellowin {

// A terminal on POSIX systems; a console on Windows.
bool stderr_is_terminal();

// Lets the terminal show the log's colours; called once, when colour is on, before other threads
// exist. A Windows console is switched to processing escape sequences; where that cannot be done,
// later writes show the colours through the console's text attributes.
void prepare_stderr_colour();

// Writes `text` whole, so concurrent lines never interleave. A failed write loses the text, and
// without any standard error stream (a windowed program nobody redirected) it vanishes.
void write_stderr(std::string_view text);

// Writes `line` and a line feed as one piece.
inline void write_stderr_line(std::string_view line) { write_stderr(std::string(line) + '\n'); }

}  // namespace pellowin
