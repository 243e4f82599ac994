/*
 * Writes log text straight to standard error, with one implementation for Windows and one for
 * POSIX systems. On Windows, prepare_stderr_colour first asks the console to process escape
 * sequences itself; if it refuses, the console's current attributes are recorded and write_stderr
 * translates each sequence into attribute calls. Files, pipes and POSIX terminals receive the text
 * unchanged.
 */
#include "service/log_stderr.h"

#ifdef _WIN32

#include <windows.h>

#include <charconv>
#include <mutex>

namespace pellowin {
namespace {

// Set when the console cannot process escape sequences: colours then go through text attributes.
bool g_use_attributes = false;
// The attributes prepare_stderr_colour found; a reset code returns to them, so the console's
// earlier colours come back.
WORD g_plain_attributes = 0;

HANDLE stderr_handle() { return GetStdHandle(STD_ERROR_HANDLE); }

void write_handle(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    // A write may take only part of the text, so the loop goes on with the rest. It gives up when
    // nothing was written, which could otherwise repeat forever.
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

WORD with_foreground(WORD attributes, WORD colour) {
  constexpr WORD colours = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  // Only the three colour bits change; background and intensity stay. That lets code 1 followed by
  // 31 add up: 0x07 becomes 0x0F, then 0x0C, bright red.
  return static_cast<WORD>((attributes & ~colours) | colour);
}

// The few select-graphic-rendition codes the log's lines use.
WORD apply_sgr(WORD attributes, int code) {
  switch (code) {
    case 0:
      return g_plain_attributes;
    case 1:
      return static_cast<WORD>(attributes | FOREGROUND_INTENSITY);
    case 31:
      return with_foreground(attributes, FOREGROUND_RED);
    case 32:
      return with_foreground(attributes, FOREGROUND_GREEN);
    case 33:
      return with_foreground(attributes, FOREGROUND_RED | FOREGROUND_GREEN);
    case 34:
      return with_foreground(attributes, FOREGROUND_BLUE);
    case 36:
      return with_foreground(attributes, FOREGROUND_GREEN | FOREGROUND_BLUE);
    case 90:
      return with_foreground(attributes, 0) | FOREGROUND_INTENSITY;
    default:
      return attributes;
  }
}

// Replays the line's escape sequences as text attributes; the lock keeps each line in one piece.
void write_with_attributes(HANDLE handle, std::string_view line) {
  static std::mutex console;
  const std::lock_guard lock(console);
  WORD attributes = g_plain_attributes;
  while (!line.empty()) {
    const auto escape = line.find("\x1b[");
    // Goes out before the attributes change, so it keeps the colour set so far. Without an escape
    // this is the whole remainder.
    write_handle(handle, line.substr(0, escape));
    if (escape == std::string_view::npos) return;
    const auto end = line.find('m', escape);
    if (end == std::string_view::npos) return;
    // Stays 0, a reset, when no digits follow the bracket.
    int code = 0;
    std::from_chars(line.data() + escape + 2, line.data() + end, code);
    attributes = apply_sgr(attributes, code);
    SetConsoleTextAttribute(handle, attributes);
    line.remove_prefix(end + 1);
  }
}

}  // namespace

bool stderr_is_terminal() {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or pipe, so success marks a console.
  return GetConsoleMode(stderr_handle(), &mode) != 0;
}

void prepare_stderr_colour() {
  const HANDLE handle = stderr_handle();
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return;  // a file or pipe takes the escapes as they are
  if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle, &info)) return;
  g_plain_attributes = info.wAttributes;
  g_use_attributes = true;
}

void write_stderr(std::string_view text) {
  const HANDLE handle = stderr_handle();
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // windowed: no stream at all
  if (g_use_attributes) {
    write_with_attributes(handle, text);
  } else {
    write_handle(handle, text);
  }
}

}  // namespace pellowin

#else

#include <unistd.h>

#include <cerrno>

namespace pellowin {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Terminals here take escape sequences as they are.
void prepare_stderr_colour() {}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    // A signal that arrives before any byte is written is no failure, so the same text is tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace pellowin

#endif
