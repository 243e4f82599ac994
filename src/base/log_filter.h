// The diagnostic log's pure parts: filter text, colour choice and line format. log.cpp installs
// them process-wide; keeping them free of globals lets each be checked on its own.
#pragma once

#include <re2/re2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "platform/environment.h"

namespace pellowin {

inline constexpr const char* LOG_FILTER_VAR = "PELLOWIN_LOG";
inline constexpr const char* LOG_STYLE_VAR = "PELLOWIN_LOG_STYLE";

// True when `limit` lets a record of `level` through. Off is never a record's level: shifted down
// by one it wraps to the largest value, so this stays one comparison.
constexpr bool log_level_admits(LogLevel limit, LogLevel level) {
  return static_cast<unsigned>(level) - 1 < static_cast<unsigned>(limit);
}

// Admits records of `level` and more severe ones whose target starts with `name`; every target
// when there is no name.
struct LogDirective {
  std::optional<std::string> name;
  LogLevel level;

  bool operator==(const LogDirective&) const = default;
};

struct LogFilter {
  std::vector<LogDirective> directives;     // shortest name first, no name counting as shortest
  std::unique_ptr<const re2::RE2> pattern;  // null: every message matches

  // The least severe level that any directive admits.
  LogLevel max_level() const;
  bool passes(LogLevel level, std::string_view target, std::string_view message) const;
};

struct ParsedLogFilter {
  LogFilter filter;
  std::vector<std::string> warnings;  // one per rejected piece of the text, in order
};

// Builds the filter from the filter variable's text; unset and empty both mean "".
ParsedLogFilter parse_log_filter(std::string_view text);

// Settles the style variable's always / never / automatic for standard error.
bool log_colour_enabled(const EnvLookup& env, bool stderr_is_terminal);

// Replaces `out` with one complete line; `out` is the caller's buffer, reused between records.
void format_log_line(std::string& out, std::chrono::sys_seconds time, LogLevel level,
                     std::string_view target, std::string_view message, bool colour);

}  // namespace pellowin
