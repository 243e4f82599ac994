/*
 * Writes straight to the standard error descriptor, with no buffer in between.
 */
#ifndef _WIN32

#include <unistd.h>

#include <cerrno>

#include "platform/stderr_stream.h"

namespace pellowin {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Terminals here take escape sequences as they are.
void prepare_stderr_colour() {}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    // A signal that interrupts before anything is written means trying again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // After 50 of 80 bytes, the next round writes 30.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace pellowin

#endif
