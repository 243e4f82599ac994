// The standard error stream as the diagnostic log sees it: raw, unbuffered, errors ignored.
#pragma once

#include <string_view>

namespace pellowin {

bool stderr_is_terminal();

// Lets the terminal show the log's colours; called once, when colour is on.
void prepare_stderr_colour();

// Writes `text` whole, so concurrent lines never interleave. A failed write loses the text.
void write_stderr(std::string_view text);

}  // namespace pellowin
