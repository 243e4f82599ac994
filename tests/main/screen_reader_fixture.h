// The real program as a screen reader meets it: window drawn, first queue fetched, the HQ stream
// routed to a tone. The base of the AT-SPI tests (Linux) and the MSAA tests (Windows, under Wine).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/program_fixture.h"
#include "support/fixtures.h"
#include "ui/heard_tone.h"

namespace pellowin::test {

inline constexpr double HQ_TONE_HZ = 440.0;  // tone.mp3 on "/stream"
inline constexpr double LQ_TONE_HZ = 660.0;  // tone.aac, where a test routes "/straem" to it

// `words`, each in single quotes, for the shell.
inline std::string quoted(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line.append(" '").append(word).append("'");
  return line;
}

class ScreenReaderTest : public ProgramTest {
 protected:
  // Starts the program, with `environment` added, and waits until a screen reader can find it.
  void start(const std::vector<std::string>& environment = {}) {
    using namespace std::chrono_literals;
    standin_.set_route("/stream",
                       R"({"file": ")" + fixture_path(tone("tone.mp3")).string() + "\"}");
    standin_.set_queue({"First song", "Second song"});
    open_window(environment);
    ASSERT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s));
  }

  void press(const std::string& keys) {
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " key --delay 100 " + keys);
  }

  static std::optional<double> heard() { return heard_tone({HQ_TONE_HZ, LQ_TONE_HZ}); }
};

}  // namespace pellowin::test
