// The program as a listener installs it: by `cmake --install` of this build tree into a fresh
// prefix or, when PELLOWIN_INSTALLED_PREFIX names one (/usr once the Debian package is installed,
// scripts/package-test.sh), there. Its desktop files validate, its manual page renders, and the
// desktop entry's Exec line starts a program that shows the queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/program_fixture.h"
#include "support/eventually.h"
#include "support/temp_directory.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* APP_ID = "net.pellowin.Radio";

// Runs `command` to its end; its exit status, with its standard error on failure.
testing::AssertionResult runs_cleanly(const std::vector<std::string>& command) {
  ChildProcess child(command, {}, {});
  const auto status = child.wait_for_exit(120s);
  if (status == 0) return testing::AssertionSuccess();
  std::string shown;
  for (const auto& word : command) shown += word + " ";
  return testing::AssertionFailure()
         << shown << "ended with " << (status ? std::to_string(*status) : "no exit") << ":\n"
         << child.stderr_text();
}

// This build tree installed by `cmake --install` into a prefix of this test process's own,
// removed when the process ends.
class FreshInstall {
 public:
  FreshInstall()
      : prefix_(fs::temp_directory_path() / ("pellowin-installed-" + std::to_string(getpid()))) {
    fs::remove_all(prefix_);
    EXPECT_TRUE(
        runs_cleanly({"cmake", "--install", binary_dir().string(), "--prefix", prefix_.string()}));
  }
  ~FreshInstall() { fs::remove_all(prefix_); }
  const fs::path& prefix() const { return prefix_; }

 private:
  fs::path prefix_;
};

fs::path installed_prefix() {
  if (const char* given = std::getenv("PELLOWIN_INSTALLED_PREFIX"); given && *given) return given;
  static const FreshInstall fresh;
  return fresh.prefix();
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command of the desktop entry's Exec line, split at spaces (it has no field codes).
std::vector<std::string> exec_line(const fs::path& desktop_entry) {
  std::istringstream lines(file_text(desktop_entry));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Exec=")) continue;
    std::istringstream words(line.substr(5));
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    return command;
  }
  return {};
}

// Width and height from a PNG's header, or zeros when it is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  const std::string bytes = file_text(file);
  if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1a\n")) return {0, 0};
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

fs::path desktop_entry_in(const fs::path& prefix) {
  return prefix / "share" / "applications" / (std::string(APP_ID) + ".desktop");
}

TEST(InstalledFiles, DesktopEntryMetainfoAndIconsAreInPlaceAndValid) {
  const fs::path prefix = installed_prefix();
  const fs::path share = prefix / "share";
  const fs::path desktop_entry = desktop_entry_in(prefix);
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / "pellowin-radio"));
  ASSERT_TRUE(fs::is_regular_file(desktop_entry)) << desktop_entry;
  EXPECT_TRUE(runs_cleanly({"desktop-file-validate", desktop_entry.string()}));
  const fs::path metainfo = share / "metainfo" / (std::string(APP_ID) + ".metainfo.xml");
  EXPECT_TRUE(runs_cleanly({"appstreamcli", "validate", "--no-net", metainfo.string()}));
  EXPECT_TRUE(file_text(metainfo).contains("<release version=\"0.2.0\""));
  EXPECT_TRUE(file_text(metainfo).contains("<project_license>MIT</project_license>"));

  const fs::path icons = share / "icons" / "hicolor";
  EXPECT_TRUE(
      file_text(icons / "scalable" / "apps" / (std::string(APP_ID) + ".svg")).contains("<svg"));
  EXPECT_EQ(png_size(icons / "256x256" / "apps" / (std::string(APP_ID) + ".png")),
            std::make_pair(256u, 256u));
  EXPECT_TRUE(file_text(desktop_entry).contains("\nIcon=" + std::string(APP_ID) + "\n"));
}

// The manual page as `man` renders it for a terminal, with man's and groff's warnings on: any
// warning is a fault of the page.
TEST(InstalledFiles, ManualPageRendersWithTheEnvironmentAndExitStatuses) {
  const fs::path page = installed_prefix() / "share" / "man" / "man1" / "pellowin-radio.1.gz";
  ASSERT_TRUE(fs::is_regular_file(page)) << page;
  const TempDirectory folder("pellowin-manual-page");
  const fs::path rendered = folder.path() / "pellowin-radio.txt";
  ChildProcess man(
      {"sh", "-c", "man --warnings -l \"$1\" >\"$2\"", "sh", page.string(), rendered.string()}, {},
      {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
  ASSERT_EQ(man.wait_for_exit(60s), 0) << man.stderr_text();
  EXPECT_EQ(man.stderr_text(), "") << "warnings while rendering " << page;

  const std::string text = file_text(rendered);
  for (const char* expected :
       {"pellowin-radio - listen to Pellowin Radio", "PELLOWIN_LOG", "PELLOWIN_LOG_STYLE",
        "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR", "NO_AT_BRIDGE",
        "EXIT STATUS", "Error:", "101", "[time level target] message", "pellowin_radio_client"}) {
    EXPECT_TRUE(text.contains(expected)) << "no \"" << expected << "\" in:\n" << text;
  }
  for (const char* status : {"\n       0 ", "\n       1 ", "\n       101 "}) {
    EXPECT_TRUE(text.contains(status)) << "exit status" << status;
  }
}

// Any pixel of the queue's area, below the two rows, unlike the window's background.
bool queue_area_shows_text(const std::vector<std::uint32_t>& pixels) {
  constexpr int WIDTH = 320;
  constexpr int FIRST_QUEUE_ROW = 64;
  const std::uint32_t background = pixels.back();  // the bottom-right corner stays empty
  for (std::size_t at = FIRST_QUEUE_ROW * WIDTH; at < pixels.size(); ++at) {
    if (pixels[at] != background) return true;
  }
  return false;
}

using InstalledProgramTest = ProgramTest;

TEST_F(InstalledProgramTest, StartsFromTheDesktopEntrysExecLineAndShowsTheQueue) {
  standin_.set_queue({"Installed program entry"});
  const fs::path prefix = installed_prefix();
  const std::vector<std::string> exec = exec_line(desktop_entry_in(prefix));
  ASSERT_EQ(exec, std::vector<std::string>{"pellowin-radio"});
  // As a desktop starts it: the Exec line's program found on PATH, with no arguments.
  const char* path = std::getenv("PATH");
  auto program = start_command(
      {"env", "PATH=" + (prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}, exec);

  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_until_drawn(window)) << program->stderr_text();
  EXPECT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s)) << program->stderr_text();
  EXPECT_TRUE(eventually([&] { return queue_area_shows_text(xvfb_.pixels(window)); }, 10s))
      << "the queue's entry never showed";

  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
}

}  // namespace
}  // namespace pellowin::test
