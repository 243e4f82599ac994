/*
 * Prints through stdio, then exits without unwinding the stack.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace pellowin {

void fatal_error(std::string_view message) {
  // The precision bounds the read, since a string_view needs no terminator.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(FATAL_EXIT_STATUS);
}

}  // namespace pellowin
