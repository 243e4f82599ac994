/*
 * Filters, formats and writes log records, using a logger that log_init() builds from the
 * environment. The functions for single levels go through write_own() to log_write(), which
 * compares the level with g_max_level before it asks the filter. Until log_init() has run that
 * maximum is Off, so records are dropped before the empty g_logger is dereferenced.
 */
#include "base/log.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/log_filter.h"
#include "platform/stderr_stream.h"

namespace pellowin {
namespace {

struct Logger {
  LogFilter filter;
  bool colour;
};

// Written once by log_init, before any other thread exists; read-only afterwards. Every thread
// that logs is joined before the process exits, so the logger can go with the other statics.
std::optional<Logger> g_logger;
LogLevel g_max_level = LogLevel::Off;

std::string_view filter_text() {
  // Null when the variable is unset, and a string_view must not be built from null; unset
  // therefore reads as an empty filter.
  const char* text = std::getenv(LOG_FILTER_VAR);
  return text == nullptr ? "" : text;
}

void write_own(LogLevel level, std::string_view message, std::source_location where) {
  log_write(level, CLIENT_TARGET, CLIENT_TARGET, where.file_name(), where.line(), message);
}

}  // namespace

void log_init() {
  if (g_logger) {
    fatal_error("log_init called twice; the diagnostic log is installed once");
  }
  ParsedLogFilter parsed = parse_log_filter(filter_text());
  for (const std::string& warning : parsed.warnings) {
    // Written directly, since the logger is not installed yet.
    write_stderr("warning: " + warning + ", ignoring it\n");
  }
  const bool colour =
      log_colour_enabled([](const char* name) { return std::getenv(name); }, stderr_is_terminal());
  if (colour) prepare_stderr_colour();
  // Must come before the next statement, which moves the filter away.
  g_max_level = parsed.filter.max_level();
  g_logger.emplace(std::move(parsed.filter), colour);
}

bool log_enabled(LogLevel level) { return log_level_admits(g_max_level, level); }

void log_write(LogLevel level, std::string_view target, std::string_view /*module_path*/,
               std::string_view /*file*/, unsigned /*line*/, std::string_view message) {
  if (!log_enabled(level)) return;
  if (!g_logger->filter.passes(level, target, message)) return;
  // One buffer per thread: threads logging at once do not mix their text, and its memory can be
  // reused.
  thread_local std::string line;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  format_log_line(line, now, level, target, message, g_logger->colour);
  write_stderr(line);
}

void log_error(std::string_view message, std::source_location where) {
  write_own(LogLevel::Error, message, where);
}

void log_warn(std::string_view message, std::source_location where) {
  write_own(LogLevel::Warn, message, where);
}

void log_debug(std::string_view message, std::source_location where) {
  write_own(LogLevel::Debug, message, where);
}

void log_trace(std::string_view message, std::source_location where) {
  write_own(LogLevel::Trace, message, where);
}

void log_failure(std::string_view text, std::string_view detail, std::source_location where) {
  log_error(text, where);
  // With the text "connect: timed out" the detail "timed out" adds nothing; with "connect failed"
  // it follows as a debug record.
  if (!detail.empty() && !text.contains(detail)) log_debug(detail, where);
}

}  // namespace pellowin
