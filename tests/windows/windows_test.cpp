// What only the Windows build has, checked on the real executable: its file header, and the
// proxy it takes from the Internet Settings in the registry (written through the same Wine that
// runs it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../main/program_fixture.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t MACHINE_X86_64 = 0x8664;
constexpr std::uint16_t SUBSYSTEM_WINDOWS_GUI = 2;

// The executable is the command's last word, the launcher (wine with its environment) the rest.
std::string executable() { return program_command().back(); }

std::vector<std::string> launcher() {
  auto command = program_command();
  command.pop_back();
  return command;
}

std::uint32_t little_endian(const std::vector<char>& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  }
  return value;
}

// The system opens no console for a program of the GUI subsystem.
TEST(WindowsExecutable, IsAnX8664ProgramOfTheGuiSubsystem) {
  std::ifstream file(executable(), std::ios::binary);
  std::vector<char> head(4096);
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  ASSERT_EQ(std::string(head.data(), 2), "MZ");
  const std::size_t pe = little_endian(head, 0x3c, 4);
  ASSERT_EQ(std::string(head.data() + pe, 4), std::string("PE\0\0", 4));
  EXPECT_EQ(little_endian(head, pe + 4, 2), MACHINE_X86_64);
  const std::size_t optional_header = pe + 24;
  EXPECT_EQ(little_endian(head, optional_header, 2), 0x20bu) << "PE32+";
  EXPECT_EQ(little_endian(head, optional_header + 68, 2), SUBSYSTEM_WINDOWS_GUI);
}

constexpr const char* INTERNET_SETTINGS =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
constexpr const char* DESKTOP = R"(HKCU\Control Panel\Desktop)";

// The program with values of the current user's registry, written and removed through the same
// Wine that runs it. The registry is the Wine prefix's, shared by every test run in it:
// tests/windows run on their own, and each test restores what it changed.
class RegistryTest : public ProgramTest {
 protected:
  void TearDown() override {
    for (const auto& [key, name] : written_) registry({"delete", key, "/v", name, "/f"});
  }

  void registry(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = launcher();
    command.push_back("reg");
    // On the test's display, as the program: a Wine program without one can leave the next
    // program without a display.
    ChildProcess reg(command, arguments, xvfb_.child_environment());
    EXPECT_EQ(reg.wait_for_exit(60s), 0) << reg.stderr_text();
  }

  void set_value(const std::string& key, const std::string& name, const std::string& type,
                 const std::string& data) {
    registry({"add", key, "/v", name, "/t", type, "/d", data, "/f"});
    written_.emplace(key, name);
  }

  void close(ChildProcess& program) {
    const std::string window = wait_for_window(program);
    ASSERT_FALSE(window.empty());
    xvfb_.send_close_request(window);
    EXPECT_EQ(program.wait_for_exit(20s), 0) << program.stderr_text();
  }

 private:
  std::set<std::pair<std::string, std::string>> written_;
};

class RegistryProxyTest : public RegistryTest {
 protected:
  void set_proxy_server(const std::string& server) {
    set_value(INTERNET_SETTINGS, "ProxyEnable", "REG_DWORD", "1");
    set_value(INTERNET_SETTINGS, "ProxyServer", "REG_SZ", server);
  }

  // Runs the program until its first queue request has come through the stand-in's proxy.
  void expect_queue_through_the_proxy(const std::vector<std::string>& unset) {
    standin_.reset();
    auto program = start_program({}, unset);
    ASSERT_TRUE(wait_for_requests(standin_, "/queue", 1, 30s)) << program->stderr_text();
    EXPECT_EQ(requests_to(standin_, "/queue").front().tunnel, "radio.pellowin.net:443");
    close(*program);
  }

  std::string proxy_address() const {
    return standin_.proxy_url().substr(std::string("http://").size());
  }
};

TEST_F(RegistryProxyTest, CarriesTheRequestsWithoutAProxyVariableAndTheVariableWins) {
  set_proxy_server(proxy_address());  // "127.0.0.1:PORT", as Windows' settings write it
  expect_queue_through_the_proxy({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});

  set_proxy_server("127.0.0.1:1");  // nothing listens there
  expect_queue_through_the_proxy({});
}

// At 150 % (144 dots per inch) the window's 320 x 240 points are 480 x 360 pixels.
TEST_F(RegistryTest, TheWindowFollowsTheDisplaysScale) {
  set_value(DESKTOP, "LogPixels", "REG_DWORD", "144");
  auto program = start_program();
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  const std::string geometry = xvfb_.tool_output("xwininfo -id " + window);
  EXPECT_NE(geometry.find("Width: 480\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 360\n"), std::string::npos) << geometry;
  close(*program);
}

}  // namespace
}  // namespace pellowin::test
