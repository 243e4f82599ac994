// Errors the process does not survive: the message goes to standard error and the process ends.
#pragma once

#include <string_view>

namespace pellowin {

inline constexpr int FATAL_EXIT_STATUS = 101;

// Writes `message` and a line break to standard error, then ends the process with status 101
// without running static destructors, which other threads may still be using.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace pellowin
