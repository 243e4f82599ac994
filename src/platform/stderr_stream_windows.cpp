#ifdef _WIN32

#include <windows.h>

#include <mutex>

#include "platform/console_colour.h"
#include "platform/stderr_stream.h"

namespace pellowin {
namespace {

static_assert(CONSOLE_BLUE == FOREGROUND_BLUE && CONSOLE_GREEN == FOREGROUND_GREEN &&
              CONSOLE_RED == FOREGROUND_RED && CONSOLE_INTENSITY == FOREGROUND_INTENSITY);

// Set by prepare_stderr_colour() when the console cannot process escape sequences.
bool g_use_attributes = false;
ConsoleAttributes g_plain_attributes = 0;

HANDLE stderr_handle() { return GetStdHandle(STD_ERROR_HANDLE); }

void write_handle(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

// The attributes hold for the console as a whole, so a line's runs are written under one lock.
void write_with_attributes(HANDLE handle, std::string_view line) {
  static std::mutex console;
  const std::lock_guard lock(console);
  for (const ConsoleRun& run : console_runs(line, g_plain_attributes)) {
    SetConsoleTextAttribute(handle, run.attributes);
    write_handle(handle, run.text);
  }
  SetConsoleTextAttribute(handle, g_plain_attributes);
}

}  // namespace

bool stderr_is_terminal() {
  DWORD mode = 0;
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
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (g_use_attributes) {
    write_with_attributes(handle, text);
  } else {
    write_handle(handle, text);
  }
}

}  // namespace pellowin

#endif
