// The real program in a private X server, with a captured audio device and the stand-in
// service.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_capture.h"
#include "support/paths.h"
#include "support/program.h"
#include "support/standin.h"
#include "support/xvfb.h"

namespace pellowin::test {

inline constexpr const char* WINDOW_TITLE = "Pellowin Radio";

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::vector<RecordedRequest> requests_to(const StandIn& standin, const std::string& path) {
  std::vector<RecordedRequest> found;
  for (auto& request : standin.requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

// Waits until the stand-in has seen `count` requests to `path`.
inline bool wait_for_requests(const StandIn& standin, const std::string& path, std::size_t count,
                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (requests_to(standin, path).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override { standin_.reset(); }

  // The program with a display, an audio device and the stand-in service, plus `extra`, less
  // `unset`. The capture exists before the program opens its output.
  std::unique_ptr<ChildProcess> start_program(const std::vector<std::string>& extra = {},
                                              const std::vector<std::string>& unset = {}) {
    return start_command(program_command(), {"--ignored", "arguments"}, extra, unset);
  }

  // `command` with `arguments`, in the environment that start_program gives the program.
  std::unique_ptr<ChildProcess> start_command(const std::vector<std::string>& command,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& extra = {},
                                              const std::vector<std::string>& unset = {}) {
    return std::make_unique<ChildProcess>(command, arguments, program_environment(extra), unset);
  }

  // The same program, started by bash running `script`, in which "$@" is the program's command:
  // e.g. `exec "$@" 2>&-` starts it without standard error.
  std::unique_ptr<ChildProcess> start_program_by_shell(const std::string& script) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/bash"},
                                          joined({{"-c", script, "bash"}, program_command()}),
                                          program_environment({}));
  }

  // The program's window id, or empty (with a failure recorded) when none appears.
  std::string wait_for_window(ChildProcess& program) {
    const auto window = xvfb_.wait_for_window(WINDOW_TITLE, std::chrono::seconds(30));
    if (!window) {
      ADD_FAILURE() << "no window titled \"" << WINDOW_TITLE << "\"; standard error:\n"
                    << program.stderr_text();
      return {};
    }
    return *window;
  }

  // Waits until the program has drawn its panel: the Play button's blue background shows in
  // the corner where the button starts. Keys pressed before the first frame would be lost.
  bool wait_until_drawn(const std::string& window) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::uint32_t colour = xvfb_.pixel(window, 10, 10);
      const int red = static_cast<int>(colour >> 16);
      const int blue = static_cast<int>(colour & 0xff);
      if (blue > red + 30) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Starts the program with start_program's `extra` and waits until its window has drawn its
  // panel; the test's end then closes the window as a listener does, which must end the program
  // with status 0. A test that closes it itself clears window_.
  void open_window(const std::vector<std::string>& extra = {}) {
    program_ = start_program(extra);
    window_ = wait_for_window(*program_);
    ASSERT_FALSE(window_.empty());
    ASSERT_TRUE(wait_until_drawn(window_)) << program_->stderr_text();
  }

  void TearDown() override {
    if (window_.empty()) return;
    xvfb_.send_close_request(window_);
    EXPECT_EQ(program_->wait_for_exit(std::chrono::seconds(20)), 0) << program_->stderr_text();
  }

  StandIn& standin_ = StandIn::shared();
  Xvfb xvfb_;
  std::unique_ptr<ChildProcess> program_;  // the one open_window started
  std::string window_;

 private:
  std::vector<std::string> program_environment(const std::vector<std::string>& extra) const {
    return joined({xvfb_.child_environment(),
                   AudioCapture::shared().child_environment(),
                   standin_.child_environment(),
                   {"LIBGL_ALWAYS_SOFTWARE=1"},
                   extra});
  }
};

}  // namespace pellowin::test
