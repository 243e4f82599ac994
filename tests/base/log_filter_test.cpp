// The diagnostic log's pure parts: the filter text, the colour choice and the exact line bytes.
#include "base/log_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace pellowin {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stand
// in the directive's own namespace, outside the unnamed one below.
void PrintTo(const LogDirective& directive, std::ostream* out) {
  *out << (directive.name ? "'" + *directive.name + "'" : "(no name)") << '='
       << static_cast<int>(directive.level);
}

namespace {

using namespace std::chrono_literals;
using std::chrono::March;
using enum LogLevel;

// The nameless directive expected wherever a filter text sets no general level of its own.
const LogDirective ALL_ERRORS{std::nullopt, Error};

LogDirective named(const char* name, LogLevel level) { return {name, level}; }

TEST(LogFilterParse, DirectivesAndWarnings) {
  struct Case {
    std::string_view text;
    std::vector<LogDirective> directives;
    std::vector<std::string> warnings;
  };
  // The expected directives are ordered by name length, nameless first, then "x", "ab",
  // "longer_name". For a repeated name the later item wins: in "foo=info,warn,foo=DEBUG,error" foo
  // ends at Debug and the general level at Error. A name without a level means Trace. A bad item
  // costs only itself and a warning, but a second "/" discards the entire text, so "trace,x/y/z"
  // falls back to errors only.
  const Case cases[] = {
      {"", {ALL_ERRORS}, {}},
      {"off", {{std::nullopt, Off}}, {}},
      {"Info", {{std::nullopt, Info}}, {}},
      {"pellowin_radio_client=off", {ALL_ERRORS, named("pellowin_radio_client", Off)}, {}},
      // Items are trimmed; the name before "=" keeps its own spaces.
      {" foo = WARN , ,bar\t", {ALL_ERRORS, named("bar", Trace), named("foo ", Warn)}, {}},
      {"foo=", {ALL_ERRORS, named("foo", Trace)}, {}},
      {"foo=info,warn,foo=DEBUG,error", {ALL_ERRORS, named("foo", Debug)}, {}},
      {"longer_name=info,ab,x=off",
       {ALL_ERRORS, named("x", Off), named("ab", Trace), named("longer_name", Info)},
       {}},
      {"foo=loud,a=b=c,bar=info",
       {ALL_ERRORS, named("bar", Info)},
       {"invalid logging spec 'loud'", "invalid logging spec 'a=b=c'"}},
      {"trace,x/y/z", {ALL_ERRORS}, {"invalid logging spec 'trace,x/y/z' (too many '/'s)"}},
      {"debug/", {{std::nullopt, Debug}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedLogFilter parsed = parse_log_filter(c.text);
    EXPECT_EQ(parsed.filter.directives, c.directives);
    EXPECT_EQ(parsed.warnings, c.warnings);
  }
}

TEST(LogFilterParse, MaxLevelIsTheLeastSevereAdmitted) {
  // The maximum is taken over all directives, named ones included: "warn,foo=trace" gives Trace,
  // while "warn,foo=off" stays at Warn. Switching one name off leaves the implied general Error in
  // place.
  const std::pair<std::string_view, LogLevel> cases[] = {
      {"", Error},
      {"off", Off},
      {"pellowin_radio_client=off", Error},
      {"a/b/c", Error},
      {"warn,foo=trace", Trace},
      {"warn,foo=off", Warn},
  };
  for (const auto& [text, level] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_log_filter(text).filter.max_level(), level);
  }
}

TEST(LogFilterPasses, LongestMatchingNameDecides) {
  struct Case {
    std::string_view filter;
    std::string_view target;
    LogLevel level;
    bool passes;
  };
  // A name matches as a plain prefix of the target, with no separator needed: "pellowin_audio"
  // falls under "pellowin" and passes at Info. "pellowin_radio_client::http" matches two names,
  // and the longer one turns it off. "pello" is shorter than both names, so the general Warn
  // applies to it.
  const Case cases[] = {
      {"", "hyper", Error, true},
      {"", "hyper", Warn, false},
      {"off", "pellowin_radio_client", Error, false},
      {"pellowin_radio_client=off", "pellowin_radio_client", Error, false},
      {"pellowin_radio_client=off", "hyper", Error, true},
      {"pellowin_radio_client=off", "hyper", Warn, false},
      {"warn,pellowin=info,pellowin_radio_client=off", "pellowin_radio_client::http", Error, false},
      {"warn,pellowin=info,pellowin_radio_client=off", "pellowin_audio", Info, true},
      {"warn,pellowin=info,pellowin_radio_client=off", "pellowin_audio", Debug, false},
      {"warn,pellowin=info,pellowin_radio_client=off", "pellowin", Info, true},
      {"warn,pellowin=info,pellowin_radio_client=off", "pello", Warn, true},
      {"warn,pellowin=info,pellowin_radio_client=off", "pello", Info, false},
      {"warn,pellowin=info,pellowin_radio_client=off", "", Warn, true},
      {"trace", "anything", Off, false},  // Off is no record level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.filter << " | " << c.target << " | " << static_cast<int>(c.level));
    EXPECT_EQ(parse_log_filter(c.filter).filter.passes(c.level, c.target, "message"), c.passes);
  }
}

// The pattern is what follows the "/". Nothing stands before it here, so the errors-only default
// still applies, and the Warn record is refused although its message matches: level and pattern
// must both pass.
TEST(LogFilterPattern, PlainWordMatchesAnywhereInTheMessage) {
  const LogFilter filter = parse_log_filter("/decoding").filter;
  EXPECT_TRUE(filter.passes(Error, "pellowin_radio_client", "error decoding response body"));
  EXPECT_FALSE(filter.passes(Error, "pellowin_radio_client", "operation timed out"));
  EXPECT_FALSE(filter.passes(Warn, "pellowin_radio_client", "error decoding response body"));
}

// Only the pattern is lost: the "info" before the slash stays in force, and a null pattern lets
// every message through. The reason after the prefix is checked for presence, not wording.
TEST(LogFilterPattern, InvalidPatternWarnsAndIsDropped) {
  const ParsedLogFilter parsed = parse_log_filter("info/(unclosed");
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_THAT(parsed.warnings[0], testing::StartsWith("invalid regex filter - "));
  EXPECT_GT(parsed.warnings[0].size(), std::string_view("invalid regex filter - ").size());
  EXPECT_EQ(parsed.filter.pattern, nullptr);
  EXPECT_THAT(parsed.filter.directives, testing::ElementsAre(LogDirective{std::nullopt, Info}));
  EXPECT_TRUE(parsed.filter.passes(Info, "hyper", "anything at all"));
}

TEST(LogFilterPattern, NestedRepetitionStaysLinear) {
  // A backtracking engine would take exponential time on this pair.
  const LogFilter filter = parse_log_filter("/(a*)*b").filter;
  // Without a "b" the match must fail, which is where backtracking would try every way of dividing
  // the run between the two stars. No time is measured, so a slow engine would show as a test that
  // does not finish. The second check proves that the pattern can match at this length.
  const std::string many_a(200'000, 'a');
  EXPECT_FALSE(filter.passes(Error, "hyper", many_a));
  EXPECT_TRUE(filter.passes(Error, "hyper", many_a + "b"));
}

TEST(LogColour, ChoiceFromEnvironmentAndTerminal) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    bool terminal;
    bool colour;
  };
  // The cases fix an order of precedence: an exact "always" or "never" in PELLOWIN_LOG_STYLE, then
  // a non-empty NO_COLOR, then a non-empty CLICOLOR_FORCE, and after these CLICOLOR=0 and the
  // terminal. A dumb terminal gets no colour unless CLICOLOR=1 or CI is set, and CI counts even
  // when empty.
  const Case cases[] = {
      {{{"PELLOWIN_LOG_STYLE", "always"}, {"NO_COLOR", "1"}}, false, true},
      {{{"PELLOWIN_LOG_STYLE", "never"}, {"CLICOLOR_FORCE", "1"}}, true, false},
      {{{"PELLOWIN_LOG_STYLE", "ALWAYS"}}, false, false},  // anything else: automatic
      {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true, false},
      {{{"NO_COLOR", ""}}, true, true},
      {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, false, true},
      {{{"CLICOLOR_FORCE", ""}}, false, false},
      {{{"CLICOLOR", "0"}}, true, false},
      {{{"TERM", "xterm"}}, false, false},
      {{}, true, true},
      {{{"TERM", "xterm"}}, true, true},
      {{{"TERM", "dumb"}}, true, false},
      {{{"TERM", "dumb"}, {"CLICOLOR", "1"}}, true, true},
      {{{"TERM", "dumb"}, {"CI", ""}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.env) << " terminal=" << c.terminal);
    // An unset variable gives null and an empty one gives "", a difference that the empty CI case
    // depends on. The returned pointer stays valid because the case's map outlives the call.
    const auto lookup = [&c](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(log_colour_enabled(lookup, c.terminal), c.colour);
  }
}

TEST(LogLine, ExactBytes) {
  struct Case {
    LogLevel level;
    std::string_view target;
    std::string_view message;
    bool colour;
    std::string_view line;
  };
  // Levels are padded to five characters, and with colour the padding lies inside the coloured
  // part. Later lines of a message are indented by four spaces, so a message that ends in a
  // newline gains a line of only spaces. An empty target also drops the space before it, giving
  // "INFO ]". Error alone is bold as well as coloured.
  const Case cases[] = {
      {Error, CLIENT_TARGET, "error decoding response body", false,
       "[2025-03-14T08:15:42Z ERROR pellowin_radio_client] error decoding response body\n"},
      {Warn, "hyper", "first\nsecond\n", false,
       "[2025-03-14T08:15:42Z WARN  hyper] first\n    second\n    \n"},
      {Info, "", "no target", false, "[2025-03-14T08:15:42Z INFO ] no target\n"},
      {Error, CLIENT_TARGET, "m", true,
       "\x1b[90m[\x1b[0m2025-03-14T08:15:42Z \x1b[1m\x1b[31mERROR\x1b[0m "
       "pellowin_radio_client\x1b[90m]\x1b[0m m\n"},
      {Warn, "t", "a\nb", true,
       "\x1b[90m[\x1b[0m2025-03-14T08:15:42Z \x1b[33mWARN \x1b[0m t\x1b[90m]\x1b[0m a\n    b\n"},
      {Info, "", "m", true,
       "\x1b[90m[\x1b[0m2025-03-14T08:15:42Z \x1b[32mINFO \x1b[0m\x1b[90m]\x1b[0m m\n"},
      {Debug, "t", "m", true,
       "\x1b[90m[\x1b[0m2025-03-14T08:15:42Z \x1b[34mDEBUG\x1b[0m t\x1b[90m]\x1b[0m m\n"},
      {Trace, "t", "m", true,
       "\x1b[90m[\x1b[0m2025-03-14T08:15:42Z \x1b[36mTRACE\x1b[0m t\x1b[90m]\x1b[0m m\n"},
  };
  const auto time = std::chrono::sys_days{2025y / March / 14} + 8h + 15min + 42s;
  // Starts non-empty and is reused for each case, so a formatter that appended instead of
  // replacing the contents would fail from the first case on.
  std::string buffer = "left over from an earlier record";
  for (const Case& c : cases) {
    format_log_line(buffer, time, c.level, c.target, c.message, c.colour);
    EXPECT_EQ(buffer, c.line);
  }
  // Single-digit month, day, hour, minute and second show that each is padded with a zero; in the
  // time used above only the month would.
  format_log_line(buffer, std::chrono::sys_days{2007y / 1 / 2} + 3h + 4min + 5s, Error, "t", "m",
                  false);
  EXPECT_EQ(buffer, "[2007-01-02T03:04:05Z ERROR t] m\n");
}

}  // namespace
}  // namespace pellowin
