// The log's colours as Windows console text attributes, for consoles that cannot process escape
// sequences.
#include "platform/console_colour.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "base/log_filter.h"

namespace pellowin {

void PrintTo(const ConsoleRun& run, std::ostream* out) {
  *out << testing::PrintToString(std::string(run.text)) << " 0x" << std::hex << run.attributes;
}

namespace {

constexpr ConsoleAttributes GREY = CONSOLE_RED | CONSOLE_GREEN | CONSOLE_BLUE;  // the default
constexpr ConsoleAttributes DARK_GREY = CONSOLE_INTENSITY;
constexpr ConsoleAttributes BRIGHT_RED = CONSOLE_RED | CONSOLE_INTENSITY;
constexpr ConsoleAttributes YELLOW = CONSOLE_RED | CONSOLE_GREEN;
constexpr ConsoleAttributes CYAN = CONSOLE_GREEN | CONSOLE_BLUE;
constexpr ConsoleAttributes ON_WHITE = 0xF0;  // black text on a bright white background

TEST(ConsoleRuns, ReplayTheEscapeSequencesAsAttributes) {
  const struct {
    std::string line;
    ConsoleAttributes plain;
    std::vector<ConsoleRun> runs;
  } cases[] = {
      {"", GREY, {}},
      {"plain text\n", GREY, {{"plain text\n", GREY}}},
      {"\x1b[90m[\x1b[0m", GREY, {{"[", DARK_GREY}}},
      {"\x1b[1m\x1b[31mERROR\x1b[0m", GREY, {{"ERROR", BRIGHT_RED}}},
      {"\x1b[33mWARN \x1b[0m", GREY, {{"WARN ", YELLOW}}},
      {"\x1b[32mINFO \x1b[0m", GREY, {{"INFO ", CONSOLE_GREEN}}},
      {"\x1b[34mDEBUG\x1b[0m", GREY, {{"DEBUG", CONSOLE_BLUE}}},
      {"\x1b[36mTRACE\x1b[0m after", GREY, {{"TRACE", CYAN}, {" after", GREY}}},
      {"\x1b[1;31mboth\x1b[m reset", GREY, {{"both", BRIGHT_RED}, {" reset", GREY}}},
      {"\x1b[31mred\x1b[39mdefault", GREY, {{"red", CONSOLE_RED}, {"default", GREY}}},
      {"\x1b[1mbold\x1b[22mnormal", GREY, {{"bold", GREY | CONSOLE_INTENSITY}, {"normal", GREY}}},
      {"\x1b[95mbright magenta",
       GREY,
       {{"bright magenta", CONSOLE_RED | CONSOLE_BLUE | CONSOLE_INTENSITY}}},
      {"\x1b[37;40mwhite", GREY, {{"white", GREY}}},  // a background code is left alone
      // Anything but a colour sequence is written as it is.
      {"a\x1b b\x1b[2Jc\x1b[", GREY, {{"a\x1b b\x1b[2Jc\x1b[", GREY}}},
      // The background stays the console's, and so does an intense default colour.
      {"\x1b[31mred\x1b[0mplain", ON_WHITE, {{"red", ON_WHITE | CONSOLE_RED}, {"plain", ON_WHITE}}},
      {"\x1b[90m[", ON_WHITE, {{"[", ON_WHITE | DARK_GREY}}},
      {"\x1b[31mred\x1b[0mplain",
       GREY | CONSOLE_INTENSITY,
       {{"red", CONSOLE_RED}, {"plain", GREY | CONSOLE_INTENSITY}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console_runs(c.line, c.plain), c.runs) << testing::PrintToString(c.line);
  }
}

// Every level of a line the log really formats: its text survives whole and each piece gets
// the colour the log gives it.
TEST(ConsoleRuns, ShowEachLevelOfAFormattedLogLine) {
  const std::chrono::sys_seconds time{std::chrono::seconds(1741940142)};  // 2025-03-14T08:15:42Z
  const struct {
    LogLevel level;
    const char* word;
    ConsoleAttributes attributes;
  } levels[] = {
      {LogLevel::Error, "ERROR", BRIGHT_RED},   {LogLevel::Warn, "WARN ", YELLOW},
      {LogLevel::Info, "INFO ", CONSOLE_GREEN}, {LogLevel::Debug, "DEBUG", CONSOLE_BLUE},
      {LogLevel::Trace, "TRACE", CYAN},
  };
  for (const auto& level : levels) {
    std::string line;
    format_log_line(line, time, level.level, "pellowin_radio_client", "two\nlines", true);
    const std::vector<ConsoleRun> expected = {
        {"[", DARK_GREY},
        {"2025-03-14T08:15:42Z ", GREY},
        {level.word, level.attributes},
        {" pellowin_radio_client", GREY},
        {"]", DARK_GREY},
        {" two\n    lines\n", GREY},
    };
    EXPECT_EQ(console_runs(line, GREY), expected) << level.word;
  }
}

}  // namespace
}  // namespace pellowin
