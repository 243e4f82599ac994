// A private D-Bus session bus, and the screen reader's view through it (AT-SPI2).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "screen_reader_fixture.h"
#include "support/eventually.h"
#include "support/paths.h"
#include "support/program.h"
#include "support/xvfb.h"

namespace pellowin::test {

// A D-Bus session bus of this test's own, listening in a temporary directory.
class SessionBus {
 public:
  SessionBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellowin-bus-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory");
    directory_ = pattern;
    address_ = "unix:path=" + (directory_ / "bus").string();
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon"},
        std::vector<std::string>{"--session", "--nofork", "--address=" + address_},
        // The accessibility bus it starts listens there too, not in the user's one.
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + directory_.string()});
    std::error_code missing;
    if (!eventually([&] { return std::filesystem::exists(directory_ / "bus", missing); },
                    std::chrono::seconds(10))) {
      throw std::runtime_error("dbus-daemon did not start: " + daemon_->stderr_text());
    }
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    daemon_.reset();  // with the accessibility bus and the registry it started
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string environment_entry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  // The same bus as the system's, where a test's stand-ins of system services listen.
  std::string system_environment_entry() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

 private:
  std::filesystem::path directory_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

// What tests/main/atspi_client.py prints for `arguments` (see there) about the program's window
// on `xvfb`, reaching it through `bus`.
inline std::string screen_reader(const Xvfb& xvfb, const SessionBus& bus,
                                 const std::vector<std::string>& arguments) {
  const std::string script = (source_dir() / "tests/main/atspi_client.py").string();
  return xvfb.tool_output(bus.environment_entry() + " /usr/bin/python3" +
                          quoted({script, WINDOW_TITLE}) + quoted(arguments));
}

}  // namespace pellowin::test
