/*
 * Turns the filter text into directives and an optional pattern, judges records against them,
 * decides on colour and lays out the log line. parse_log_filter() splits the text at '/' into a
 * directive list and a pattern; an item that does not parse becomes a warning and the others still
 * count. insert_directive() keeps the directives ordered from shortest to longest name, and
 * LogFilter::passes() depends on that order: it searches from the end, so the longest matching
 * prefix decides.
 */
#include "base/log_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ranges>
#include <utility>

namespace pellowin {
namespace {

// Indexed by LogLevel.
constexpr std::array<std::string_view, 6> LEVEL_WORDS = {"off",  "error", "warn",
                                                         "info", "debug", "trace"};
// Padded to five characters, so that whatever follows the level lines up.
constexpr std::array<std::string_view, 6> PADDED_LEVEL_WORDS = {"OFF  ", "ERROR", "WARN ",
                                                                "INFO ", "DEBUG", "TRACE"};
constexpr std::array<std::string_view, 6> LEVEL_STYLES = {
    "", "\x1b[1m\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[36m"};
constexpr std::string_view BRACKET_STYLE = "\x1b[90m";
constexpr std::string_view STYLE_RESET = "\x1b[0m";

// Every component's errors pass unless the text says otherwise for all targets or for this one.
const LogDirective DEFAULT_DIRECTIVE{std::nullopt, LogLevel::Error};

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Like the text's own pieces between separators: an empty text is one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // "a,,b" gives "a", "" and "b". The pieces are views into the caller's text, which must outlive
  // them.
  std::vector<std::string_view> parts;
  for (auto end = text.find(separator); end != std::string_view::npos; end = text.find(separator)) {
    parts.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  parts.push_back(text);
  return parts;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // std::tolower is undefined for negative values other than EOF, hence the casts through
    // unsigned char.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<LogLevel> parse_level(std::string_view word) {
  for (std::size_t i = 0; i < LEVEL_WORDS.size(); ++i) {
    if (equal_ignoring_case(word, LEVEL_WORDS[i])) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

// A directive for all targets counts as length 0, so it sorts first and is tried last.
std::size_t name_length(const LogDirective& directive) {
  return directive.name ? directive.name->size() : 0;
}

// Keeps the directives ordered by name length; a directive with a name already present replaces it.
void insert_directive(std::vector<LogDirective>& directives, LogDirective directive) {
  const auto same_name = std::ranges::find(directives, directive.name, &LogDirective::name);
  if (same_name != directives.end()) {
    *same_name = std::move(directive);
    return;
  }
  // Two different names of equal length cannot both begin the same target, so their order among
  // themselves does not matter.
  const auto after_shorter =
      std::ranges::upper_bound(directives, name_length(directive), {}, name_length);
  directives.insert(after_shorter, std::move(directive));
}

std::string invalid_spec(std::string_view piece) {
  return "invalid logging spec '" + std::string(piece) + "'";
}

// One trimmed, non-empty item of the directive list: a directive, or the warning rejecting it.
std::optional<LogDirective> parse_directive(std::string_view item,
                                            std::vector<std::string>& warnings) {
  const auto parts = split(item, '=');
  if (parts.size() == 1) {
    // "warn" sets the level for all targets; a word that is no level, such as "net", is a target
    // admitted down to Trace.
    if (const auto level = parse_level(item)) return LogDirective{std::nullopt, *level};
    return LogDirective{std::string(item), LogLevel::Trace};
  }
  if (parts.size() == 2) {
    const std::string_view level_word = trim(parts[1]);
    // "net=" means the same as "net".
    if (level_word.empty()) return LogDirective{std::string(parts[0]), LogLevel::Trace};
    if (const auto level = parse_level(level_word)) {
      return LogDirective{std::string(parts[0]), *level};
    }
    warnings.push_back(invalid_spec(level_word));
    return std::nullopt;
  }
  warnings.push_back(invalid_spec(item));
  return std::nullopt;
}

std::unique_ptr<const re2::RE2> compile_pattern(std::string_view pattern,
                                                std::vector<std::string>& warnings) {
  // Quiet: a bad pattern becomes our one warning line, not RE2's own log output.
  auto compiled = std::make_unique<const re2::RE2>(pattern, re2::RE2::Quiet);
  if (compiled->ok()) return compiled;
  warnings.push_back("invalid regex filter - " + compiled->error());
  // passes() takes a null pattern as no condition on the message, so a bad regex leaves the
  // directives working alone.
  return nullptr;
}

void append_styled(std::string& out, std::string_view style, std::string_view text, bool colour) {
  if (!colour || style.empty()) {
    out += text;
    return;
  }
  out += style;
  out += text;
  out += STYLE_RESET;
}

void append_time(std::string& out, std::chrono::sys_seconds time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  // What remains is the time since midnight UTC: 3,725 seconds become 01:02:05.
  const std::chrono::hh_mm_ss clock{time - day};
  char text[32];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  out.append(text, static_cast<std::size_t>(length));
}

// Continuation lines are indented so each record still reads as one block.
void append_indented(std::string& out, std::string_view message) {
  for (const char c : message) {
    out += c;
    if (c == '\n') out += "    ";
  }
}

}  // namespace

// Needs at least one directive, because the maximum of an empty range is undefined;
// parse_log_filter() puts one in before anything else.
LogLevel LogFilter::max_level() const {
  return std::ranges::max(directives, {}, &LogDirective::level).level;
}

// The longest match decides alone, with no fallback to a shorter one: under "warn,net=off" an
// error from "net::http" is dropped, although "warn" would admit it. The pattern is tried last,
// after the cheaper checks.
bool LogFilter::passes(LogLevel level, std::string_view target, std::string_view message) const {
  const auto longest_match = std::ranges::find_if(
      directives | std::views::reverse,
      [target](const LogDirective& d) { return !d.name || target.starts_with(*d.name); });
  if (longest_match == directives.rend()) return false;
  if (!log_level_admits(longest_match->level, level)) return false;
  return !pattern || re2::RE2::PartialMatch(message, *pattern);
}

ParsedLogFilter parse_log_filter(std::string_view text) {
  ParsedLogFilter parsed{.filter = {.directives = {DEFAULT_DIRECTIVE}}, .warnings = {}};
  const auto sections = split(text, '/');
  if (sections.size() > 2) {
    // A second '/' rejects the whole text, directives included, and leaves just the default.
    parsed.warnings.push_back(invalid_spec(text) + " (too many '/'s)");
    return parsed;
  }
  for (const auto raw_item : split(sections[0], ',')) {
    const std::string_view item = trim(raw_item);
    if (item.empty()) continue;
    if (auto directive = parse_directive(item, parsed.warnings)) {
      // A bare level has no name, like the default, and so takes its place.
      insert_directive(parsed.filter.directives, std::move(*directive));
    }
  }
  // A text ending in '/' gives an empty pattern, which matches every message.
  if (sections.size() == 2) parsed.filter.pattern = compile_pattern(sections[1], parsed.warnings);
  return parsed;
}

bool log_colour_enabled(const EnvLookup& env, bool stderr_is_terminal) {
  // Keeps unset apart from set but empty, which the last line of the function needs.
  const auto value = [&env](const char* name) -> std::optional<std::string_view> {
    const char* text = env(name);
    if (text == nullptr) return std::nullopt;
    return text;
  };
  const auto non_empty = [&value](const char* name) { return !value(name).value_or("").empty(); };

  // The program's own variable comes first; values other than these two leave the choice to the
  // common variables below.
  const auto choice = value(LOG_STYLE_VAR);
  if (choice == "always") return true;
  if (choice == "never") return false;

  // The order settles conflicts: NO_COLOR beats CLICOLOR_FORCE, and both beat the terminal check.
  if (non_empty("NO_COLOR")) return false;
  if (non_empty("CLICOLOR_FORCE")) return true;
  const auto clicolor = value("CLICOLOR");
  if (clicolor == "0") return false;
  if (!stderr_is_terminal) return false;
  if (value("TERM") != "dumb") return true;
  // Reached for a "dumb" terminal: colour then needs CLICOLOR with a value other than 0, or CI
  // set, even to nothing. An unset TERM has already returned true above.
  return clicolor.has_value() || value("CI").has_value();
}

// Replaces the contents of `out`. Without colour, a warning from "net" reads as "[", the time, "
// WARN  net] " and the message; an empty target is left out together with its space.
void format_log_line(std::string& out, std::chrono::sys_seconds time, LogLevel level,
                     std::string_view target, std::string_view message, bool colour) {
  const auto index = static_cast<std::size_t>(level);
  out.clear();
  append_styled(out, BRACKET_STYLE, "[", colour);
  append_time(out, time);
  out += ' ';
  append_styled(out, LEVEL_STYLES[index], PADDED_LEVEL_WORDS[index], colour);
  if (!target.empty()) {
    out += ' ';
    out += target;
  }
  append_styled(out, BRACKET_STYLE, "]", colour);
  out += ' ';
  append_indented(out, message);
  out += '\n';
}

}  // namespace pellowin
