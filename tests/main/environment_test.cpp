// The real program changes its environment only while it is alone in its process: glibc's
// setenv may move the environment while another thread's getenv reads it, which then reads freed
// memory (SDL's audio thread looks up its hints that way, libcurl its proxy).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "support/fixtures.h"
#include "support/temp_directory.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

struct Change {
  std::string call;
  std::string name;
  int threads = 0;
};

std::vector<Change> read_changes(const std::filesystem::path& path) {
  std::vector<Change> changes;
  std::ifstream file(path);
  for (Change change; file >> change.call >> change.name >> change.threads;) {
    changes.push_back(change);
  }
  return changes;
}

// A sanitized program's runtime must come first among its libraries, which a preloaded one is
// not; its leak check stays off, as for every child.
constexpr const char* SANITIZER_OPTIONS = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

class EnvironmentTest : public ProgramTest {};

TEST_F(EnvironmentTest, ChangesItsEnvironmentOnlyBeforeItsFirstThread) {
  standin_.set_route("/stream", R"({"file": ")" + fixture_path(tone("tone.mp3")).string() + "\"}");
  const TempDirectory folder("pellowin-environment");
  const auto changes_file = folder.path() / "changes";
  open_window({"LD_PRELOAD=" PELLOWIN_ENVIRONMENT_WATCH,
               "PELLOWIN_ENVIRONMENT_WATCH=" + changes_file.string(), SANITIZER_OPTIONS,
               "DESKTOP_STARTUP_ID=launcher-1-host-pellowin-radio-0_TIME1"});
  const auto press = [&](const std::string& keys) {
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " key --delay 100 " + keys);
  };
  press("Up space");  // Play
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  press("space");  // Stop
  xvfb_.send_close_request(window_);
  EXPECT_EQ(program_->wait_for_exit(20s), 0) << program_->stderr_text();
  window_.clear();

  const auto changes = read_changes(changes_file);
  const auto names = [&](const std::string& call) {
    std::vector<std::string> found;
    for (const auto& change : changes) {
      if (change.call == call) found.push_back(change.name);
    }
    return found;
  };
  // What the program names itself by, and the startup id it takes out.
  EXPECT_THAT(names("setenv"), testing::IsSupersetOf({"PULSE_PROP", "SDL_VIDEO_X11_WMCLASS"}));
  EXPECT_THAT(names("unsetenv"), testing::Contains("DESKTOP_STARTUP_ID"));
  for (const auto& change : changes) {
    EXPECT_EQ(change.threads, 1) << change.call << " " << change.name;
  }
}

}  // namespace
}  // namespace pellowin::test
