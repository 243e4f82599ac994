// The standard error stream as the diagnostic log sees it: raw, unbuffered, errors ignored.
#pragma once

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

}  // namespace pellowin
