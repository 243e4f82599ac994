/*
 * Prints the message, then leaves through std::_Exit, which skips atexit handlers too.
 */
#include "base/fatal.h"

#include <cstdlib>
#include <string>

#include "platform/stderr_stream.h"

namespace pellowin {

void fatal_error(std::string_view message) {
  write_stderr_line(message);
  std::_Exit(FATAL_EXIT_STATUS);
}

}  // namespace pellowin
