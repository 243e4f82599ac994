// The process-wide diagnostic log: one line per survived failure on standard error.
// Filter from PELLOWIN_LOG, colour choice from PELLOWIN_LOG_STYLE, both read once by log_init().
#pragma once

#include <source_location>
#include <string_view>

namespace pellowin {

// Most to least severe; Off admits nothing.
enum class LogLevel { Off = 0, Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view CLIENT_TARGET = "pellowin_radio_client";

// Reads the environment and installs the logger. Must run once, before any other thread starts;
// a second call is fatal.
void log_init();

// True when a record of this level could pass any directive (one comparison).
bool log_enabled(LogLevel level);

// Filters and writes one record. `module_path`, `file` and `line` travel with the record only.
void log_write(LogLevel level, std::string_view target, std::string_view module_path,
               std::string_view file, unsigned line, std::string_view message);

// The system's own call sites: one error record with the message alone.
void log_error(std::string_view message,
               std::source_location where = std::source_location::current());

}  // namespace pellowin
