// The process-wide diagnostic log: one line per survived failure on standard error.
// Filter from PELLOWIN_LOG, colour choice from PELLOWIN_LOG_STYLE, both read once by log_init().
#pragma once

#include <source_location>
#include <string_view>

#include "base/error.h"

namespace pellowin {

// Most to least severe; Off admits nothing.
enum class LogLevel { Off = 0, Error, Warn, Info, Debug, Trace };

// The target and module path of every record the program writes itself.
inline constexpr std::string_view CLIENT_TARGET = "pellowin_radio_client";

// Reads the environment and installs the logger. Must run once, before any other thread starts;
// a second call is fatal.
void log_init();

// True when a record of this level could pass any directive (one comparison).
bool log_enabled(LogLevel level);

// Filters and writes one record. The filter looks at the level, the target and the message, and
// the line shows the time, the level, the target and the message: `module_path`, `file` and
// `line` travel with the record but neither decides nor shows anything.
void log_write(LogLevel level, std::string_view target, std::string_view module_path,
               std::string_view file, unsigned line, std::string_view message);

// The program's own records, at each level, with the calling site.
void log_error(std::string_view message,
               std::source_location where = std::source_location::current());
void log_warn(std::string_view message,
              std::source_location where = std::source_location::current());
void log_debug(std::string_view message,
               std::source_location where = std::source_location::current());
void log_trace(std::string_view message,
               std::source_location where = std::source_location::current());

// A failure the program survives: one error record with the display text alone, then, where the
// text does not already say it, the error's detail as a debug record.
void log_failure(std::string_view text, std::string_view detail,
                 std::source_location where = std::source_location::current());

template <ErrorValue E>
void log_failure(const E& error, std::source_location where = std::source_location::current()) {
  log_failure(error.text(), error.detail, where);
}

}  // namespace pellowin
