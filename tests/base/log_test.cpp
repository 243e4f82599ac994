/*
 * Runs the logger in child processes and compares what they write to standard error with the
 * expected text. A test names a set of environment variables; the child applies them in
 * run_logging, calls log_init, emits fixed records and exits with 0. The parent then passes the
 * captured output through with_times_checked, so that expected strings can hold "<time>" where the
 * clock's value would stand. For terminal cases the child logs into a pseudo-terminal, and
 * relay_terminal copies the result back to the captured file before the exit.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <ostream>

#include "base/log_filter.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using enum LogLevel;

// End to end: log_init reads the real environment once, so each run is a fresh child process.
// Its standard error is a file the parent reads (or a terminal the child relays to that file).

std::string utc_now() {
  // The same clock the log reads: time() may lag it by a clock tick.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Compares the first 20 characters with the shape position by position, so a shorter text never
// matches.
bool starts_with_time_stamp(std::string_view text) {
  constexpr std::string_view shape = "0000-00-00T00:00:00Z";  // '0': any digit
  return text.size() >= shape.size() &&
         std::ranges::equal(text.substr(0, shape.size()), shape, [](char c, char expected) {
           // std::isdigit is undefined for negative values, which a plain char holding a non-ASCII
           // byte may have; hence the cast.
           return expected == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                                  : c == expected;
         });
}

// Replaces each time stamp taken between `before` and now by "<time>".
std::string with_times_checked(std::string_view output, const std::string& before) {
  // Taken when the parent examines the output, after the child has exited, so it is the upper
  // bound for the child's stamps.
  const std::string after = utc_now();
  std::string checked;
  while (!output.empty()) {
    if (!starts_with_time_stamp(output)) {
      checked += output.front();
      output.remove_prefix(1);
      continue;
    }
    const std::string time(output.substr(0, after.size()));
    // Stamps have a fixed width and run from year down to second, so comparing them as strings
    // orders them by time: "2024-01-01T00:00:09Z" sorts before "2024-01-01T00:00:10Z". A stamp
    // outside the bounds stays visible in the mismatch.
    checked += before <= time && time <= after ? "<time>" : "<out of range " + time + ">";
    output.remove_prefix(time.size());
  }
  return checked;
}

// The two ends of a pseudo-terminal: what is written to `device` is read from `controller`. Both
// are -1 when a run has no terminal.
struct Terminal {
  int controller;
  int device;
};

// O_NOCTTY keeps the terminal from becoming the process's controlling one. A failure aborts the
// child, which the parent sees as a wrong exit status.
Terminal open_terminal() {
  const int controller = posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) std::abort();
  const int device = open(ptsname(controller), O_RDWR | O_NOCTTY);
  if (device < 0) std::abort();
  return {controller, device};
}

// Hangs up the terminal, restoring `file` as standard error, and copies everything the terminal
// received there, undoing its "\r\n". Reading stops at the hang-up, once all is drained.
void relay_terminal(Terminal terminal, int file) {
  // Standard error and `terminal.device` are the two descriptors open on the device. Both must go
  // before the loop: while one remains there is no hang-up, and the last poll would wait out its
  // ten seconds.
  dup2(file, STDERR_FILENO);
  close(terminal.device);
  std::string received;
  char chunk[4096];
  for (;;) {
    pollfd ready{terminal.controller, POLLIN, 0};
    if (poll(&ready, 1, 10'000) <= 0) break;
    const ssize_t n = read(terminal.controller, chunk, sizeof chunk);
    // After a hang-up Linux still hands out buffered bytes, then fails the read with EIO; that is
    // the normal end here.
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  std::erase(received, '\r');
  if (write(file, received.data(), received.size()) < 0) std::abort();
}

// The records differ in level, target and wording so that each kind of filter splits them
// differently: the warning tests levels, "decoding" occurs in the first alone, and the line break
// in the last shows how continuation lines are indented.
void emit_records() {
  log_error("error decoding response body");
  log_write(Warn, "hyper", "hyper::proto", "proto.rs", 7, "slow response");
  log_write(Error, "hyper", "hyper::proto", "proto.rs", 9, "connection reset\nby peer");
}

using Env = std::map<std::string, std::string>;

// Runs in the child and never returns. The environment and standard error must be in place before
// log_init.
[[noreturn]] void run_logging(const Env& env, bool on_terminal, void (*emit)() = emit_records) {
  // Cleared first so that settings of the shell or build machine can't change the result; the
  // case's own values are set afterwards.
  for (const char* name :
       {LOG_FILTER_VAR, LOG_STYLE_VAR, "NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM", "CI"}) {
    unsetenv(name);
  }
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  // Keeps the captured file reachable while standard error points to the terminal.
  const int file = dup(STDERR_FILENO);
  const Terminal terminal = on_terminal ? open_terminal() : Terminal{-1, -1};
  if (on_terminal) dup2(terminal.device, STDERR_FILENO);
  log_init();
  // On a terminal nothing reads until this returns, so `emit` must write no more than the
  // terminal's buffer holds, or it would block.
  emit();
  if (on_terminal) relay_terminal(terminal, file);
  std::exit(0);
}

class LogEndToEnd : public testing::Test {
 protected:
  // The "threadsafe" style starts the test binary again for the child instead of merely forking,
  // so no logger state is inherited from the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

constexpr std::string_view CLIENT_LINE =
    "[<time> ERROR pellowin_radio_client] error decoding response body\n";
constexpr std::string_view HYPER_WARN_LINE = "[<time> WARN  hyper] slow response\n";
constexpr std::string_view HYPER_ERROR_LINE =
    "[<time> ERROR hyper] connection reset\n    by peer\n";

std::string join(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (const auto piece : pieces) joined += piece;
  return joined;
}

TEST_F(LogEndToEnd, FilterAndColourFromTheEnvironment) {
  struct Case {
    Env env;
    bool on_terminal;
    std::string output;
  };
  // Brackets are bright black and the level bold red, each followed by a reset; target and message
  // stay plain.
  const std::string coloured_client_line =
      "\x1b[90m[\x1b[0m<time> \x1b[1m\x1b[31mERROR\x1b[0m pellowin_radio_client\x1b[90m]\x1b[0m "
      "error decoding response body\n";
  const std::string coloured_hyper_line =
      "\x1b[90m[\x1b[0m<time> \x1b[1m\x1b[31mERROR\x1b[0m hyper\x1b[90m]\x1b[0m "
      "connection reset\n    by peer\n";
  // Rejected specs are reported ahead of the records and the default filter remains:
  // "hyper=loud,x=y=z" gives two warnings, then the same two errors as an empty variable.
  // "/decoding" drops the hyper error because its message lacks that word. In the last case
  // "never" wins over both CLICOLOR_FORCE and the terminal.
  const Case cases[] = {
      {{{"TERM", "xterm"}}, false, join({CLIENT_LINE, HYPER_ERROR_LINE})},
      {{{LOG_FILTER_VAR, ""}}, false, join({CLIENT_LINE, HYPER_ERROR_LINE})},
      {{{LOG_FILTER_VAR, "off"}}, false, ""},
      {{{LOG_FILTER_VAR, "pellowin_radio_client=off"}}, false, join({HYPER_ERROR_LINE})},
      {{{LOG_FILTER_VAR, "hyper=warn"}},
       false,
       join({CLIENT_LINE, HYPER_WARN_LINE, HYPER_ERROR_LINE})},
      {{{LOG_FILTER_VAR, "/decoding"}}, false, join({CLIENT_LINE})},
      {{{LOG_FILTER_VAR, "warn/a/b"}},
       false,
       join({"warning: invalid logging spec 'warn/a/b' (too many '/'s), ignoring it\n", CLIENT_LINE,
             HYPER_ERROR_LINE})},
      {{{LOG_FILTER_VAR, "hyper=loud,x=y=z"}},
       false,
       join({"warning: invalid logging spec 'loud', ignoring it\n",
             "warning: invalid logging spec 'x=y=z', ignoring it\n", CLIENT_LINE,
             HYPER_ERROR_LINE})},
      {{{LOG_STYLE_VAR, "always"}}, false, coloured_client_line + coloured_hyper_line},
      {{{"TERM", "xterm"}}, true, coloured_client_line + coloured_hyper_line},
      {{{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true, join({CLIENT_LINE, HYPER_ERROR_LINE})},
      {{{LOG_STYLE_VAR, "never"}, {"CLICOLOR_FORCE", "1"}},
       true,
       join({CLIENT_LINE, HYPER_ERROR_LINE})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.env) << " terminal=" << c.on_terminal);
    const std::string before = utc_now();
    const auto output_times_checked = [before](const std::string& output) {
      return with_times_checked(output, before);
    };
    // The first argument runs in the child; the matcher runs in the parent on the child's captured
    // standard error.
    EXPECT_EXIT(run_logging(c.env, c.on_terminal), testing::ExitedWithCode(0),
                testing::ResultOf(output_times_checked, testing::Eq(c.output)));
  }
}

// An error value as every error type has it.
struct SampleError {
  enum class Kind { Sample };
  Kind kind = Kind::Sample;
  std::string detail;
  std::string shown;
  std::string text() const { return shown; }
};
// Stops the build if SampleError no longer meets the concept that the real error types are held
// to.
static_assert(ErrorValue<SampleError>);

// Three relations of detail to text: absent from it, already contained in it, and empty. Only the
// first should yield a debug record.
void emit_failures() {
  log_failure(SampleError{.detail = "SSL certificate problem: unable to get local issuer "
                                    "certificate (curl error 60)",
                          .shown = "error sending request for url (https://x/queue)"});
  log_failure(
      SampleError{.detail = "Invalid data found", .shown = "malformed: Invalid data found"});
  log_failure(SampleError{.detail = "", .shown = "error decoding response body"});
}

// The error record is the display text alone; the detail beneath it is a debug record, written
// only when debug records pass and only where the text does not already hold it.
TEST_F(LogEndToEnd, FailuresGiveTheirDetailAsADebugRecord) {
  const std::string send =
      "[<time> ERROR pellowin_radio_client] error sending request for url "
      "(https://x/queue)\n";
  const std::string cause =
      "[<time> DEBUG pellowin_radio_client] SSL certificate problem: unable to get local issuer "
      "certificate (curl error 60)\n";
  const std::string malformed =
      "[<time> ERROR pellowin_radio_client] malformed: Invalid data found\n";
  const std::string decode = "[<time> ERROR pellowin_radio_client] error decoding response body\n";
  // "debug/SSL" leaves the cause alone: the pattern is matched against each record's message, and
  // none of the error texts contains "SSL".
  const std::pair<Env, std::string> cases[] = {
      {{}, send + malformed + decode},
      {{{LOG_FILTER_VAR, "debug"}}, send + cause + malformed + decode},
      {{{LOG_FILTER_VAR, "pellowin_radio_client=debug"}}, send + cause + malformed + decode},
      {{{LOG_FILTER_VAR, "info"}}, send + malformed + decode},
      {{{LOG_FILTER_VAR, "debug/SSL"}}, cause},
      {{{LOG_FILTER_VAR, "off"}}, ""},
  };
  for (const auto& [env, output] : cases) {
    SCOPED_TRACE(testing::PrintToString(env));
    const std::string before = utc_now();
    const auto output_times_checked = [before](const std::string& written) {
      return with_times_checked(written, before);
    };
    EXPECT_EXIT(run_logging(env, false, emit_failures), testing::ExitedWithCode(0),
                testing::ResultOf(output_times_checked, testing::Eq(output)));
  }
}

TEST_F(LogEndToEnd, SecondInitIsFatal) {
  // Both calls share one child, since the second must find the first one's state. The expectation
  // also fails if the block simply returns.
  EXPECT_EXIT(
      {
        log_init();
        log_init();
      },
      testing::ExitedWithCode(101), testing::HasSubstr("log_init called twice"));
}

}  // namespace
}  // namespace pellowin
