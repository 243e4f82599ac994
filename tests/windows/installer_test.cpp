// The MSI as a listener meets it: installed by Wine's msiexec, the installed program started
// from its folder, a higher version replacing it, and an uninstall that leaves no trace. The
// tests change the Wine prefix that every test shares: each one removes what it installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_directory.h"
#include "windows_tool_fixture.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* INSTALLED_PROGRAM = R"(C:\Program Files\Pellowin Radio\pellowin-radio.exe)";
constexpr const char* UNINSTALL_KEY = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall)";

fs::path drive_c() {
  const char* prefix = std::getenv("WINEPREFIX");
  return fs::path(prefix && *prefix ? prefix : std::string(std::getenv("HOME")) + "/.wine") /
         "drive_c";
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The subkeys of `reg query KEY /s` output, each with its values ("Name    TYPE    data").
std::map<std::string, Fields> registry_keys(const std::string& output) {
  std::map<std::string, Fields> keys;
  std::string key;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HKEY_")) {
      key = line;
      keys[key];
    } else if (!key.empty() && line.starts_with("    ")) {
      const auto type_at = line.find("    REG_", 4);
      if (type_at == std::string::npos) continue;
      const auto data_at = line.find("    ", type_at + 4);
      keys[key][line.substr(4, type_at - 4)] =
          data_at == std::string::npos ? "" : line.substr(data_at + 4);
    }
  }
  return keys;
}

// The value of `name` in the MSI's Property table.
std::string msi_property(const std::string& table, const std::string& name) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(name + "\t")) return line.substr(name.size() + 1);
  }
  return {};
}

// Installs, upgrades and removes the MSIs through msiexec, quietly; whatever a test leaves
// installed is removed at its end.
class InstallerTest : public WindowsToolTest {
 protected:
  void TearDown() override {
    for (const char* msi : {PELLOWIN_UPGRADE_MSI, PELLOWIN_MSI}) {
      if (!entries().empty()) uninstall(msi);
    }
  }

  void install(const std::string& msi) { run_windows({"msiexec", "/i", windows_path(msi), "/qn"}); }
  void uninstall(const std::string& msi) {
    run_windows({"msiexec", "/x", windows_path(msi), "/qn"});
  }

  std::string version_of(const std::string& msi) const {
    return msi_property(xvfb_.tool_output("msiinfo export" + shell_words({msi, "Property"})),
                        "ProductVersion");
  }

  // The "Apps & features" entries of Pellowin Radio: their keys with their values.
  std::map<std::string, Fields> entries() const {
    std::map<std::string, Fields> ours;
    for (auto& [key, values] :
         registry_keys(windows_output({"reg", "query", UNINSTALL_KEY, "/s"}))) {
      if (values["DisplayName"] == "Pellowin Radio") ours[key] = values;
    }
    return ours;
  }

  // The Start-menu shortcut: in the Programs folder of all users, where Windows puts a
  // per-machine installation's, or in a user's own, where Wine's msiexec puts it.
  std::vector<fs::path> shortcuts() const {
    std::vector<fs::path> folders{drive_c() / "ProgramData/Microsoft/Windows/Start Menu/Programs"};
    for (const auto& user : fs::directory_iterator(drive_c() / "users")) {
      folders.push_back(user.path() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs");
    }
    std::vector<fs::path> found;
    for (const auto& folder : folders) {
      if (fs::exists(folder / "Pellowin Radio.lnk")) found.push_back(folder / "Pellowin Radio.lnk");
    }
    return found;
  }

  fs::path install_folder() const { return drive_c() / "Program Files/Pellowin Radio"; }

  // The product code of an entry's key, the last part of its name.
  static std::string product_code(const std::string& key) {
    return key.substr(key.rfind('\\') + 1);
  }

  // What an installation leaves once removed: nothing in the file system, nothing in the
  // registry's machine or user software keys that names the program.
  void expect_no_trace(const std::vector<std::string>& product_codes) {
    EXPECT_FALSE(fs::exists(install_folder())) << install_folder();
    EXPECT_EQ(shortcuts(), std::vector<fs::path>{});
    EXPECT_EQ(entries().size(), 0u);
    for (const auto& code : product_codes) {
      EXPECT_FALSE(fs::exists(drive_c() / "windows/Installer" / code)) << code;
    }
    const TempDirectory folder("pellowin-registry");
    for (const char* root : {R"(HKLM\Software)", R"(HKCU\Software)"}) {
      const fs::path exported = folder.path() / "exported.reg";
      run_windows({"reg", "export", root, windows_path(exported), "/y"});
      std::string text = file_text(exported);
      // reg export writes UTF-16: its ASCII letters searched byte by byte.
      std::erase(text, '\0');
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      const auto at = text.find("pellowin");
      EXPECT_EQ(at, std::string::npos)
          << root << " still names the program: "
          << text.substr(text.rfind('[', at), text.find('\n', at) - text.rfind('[', at));
    }
  }
};

TEST_F(InstallerTest, InstallsPerMachineStartsFromItsFolderAndUninstallsWithoutATrace) {
  const std::string version = version_of(PELLOWIN_MSI);
  ASSERT_EQ(version, PELLOWIN_VERSION);
  // The shortcut's AppUserModelID, which Wine's msiexec does not apply, as the MSI asks for it.
  EXPECT_TRUE(
      xvfb_.tool_output("msiinfo export" + shell_words({PELLOWIN_MSI, "MsiShortcutProperty"}))
          .contains("\tStartMenuShortcut\tSystem.AppUserModel.ID\tnet.pellowin.Radio"));

  install(PELLOWIN_MSI);
  for (const char* file :
       {"pellowin-radio.exe", "README.txt", "licenses/pellowin-radio/LICENSE.txt",
        "licenses/ffmpeg/COPYING.LGPLv2.1", "licenses/fdk-aac/NOTICE"}) {
    EXPECT_TRUE(fs::is_regular_file(install_folder() / file)) << file;
  }
  const auto links = shortcuts();
  ASSERT_EQ(links.size(), 1u);
  const Fields link = name_value_lines(reader("shortcut", windows_path(links.front())));
  EXPECT_EQ(link.at("Target"), INSTALLED_PROGRAM);

  const auto installed = entries();
  ASSERT_EQ(installed.size(), 1u);
  const auto& [key, values] = *installed.begin();
  EXPECT_EQ(values.at("DisplayVersion"), version);
  EXPECT_EQ(values.at("Publisher"), PUBLISHER);
  EXPECT_EQ(values.at("URLInfoAbout"), "https://radio.pellowin.net/");
  EXPECT_TRUE(values.at("UninstallString").contains(product_code(key)));
  EXPECT_TRUE(key.starts_with("HKEY_LOCAL_MACHINE\\")) << key;
  // The entry's icon, which "Apps & features" takes from the installer's cache.
  EXPECT_TRUE(fs::is_regular_file(drive_c() / "windows/Installer" / product_code(key) /
                                  "PellowinRadio.ico"));

  standin_.set_queue({"Installed from the MSI"});
  auto program = start_command(launcher(), {INSTALLED_PROGRAM});
  EXPECT_TRUE(wait_for_requests(standin_, "/queue", 1, 30s)) << program->stderr_text();
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();

  uninstall(PELLOWIN_MSI);
  expect_no_trace({product_code(key)});
}

TEST_F(InstallerTest, AHigherVersionReplacesTheLowerAndUninstallsAlone) {
  const std::string higher = version_of(PELLOWIN_UPGRADE_MSI);
  ASSERT_NE(higher, version_of(PELLOWIN_MSI));
  install(PELLOWIN_MSI);
  const auto lower = entries();
  ASSERT_EQ(lower.size(), 1u);

  install(PELLOWIN_UPGRADE_MSI);
  const auto upgraded = entries();
  ASSERT_EQ(upgraded.size(), 1u) << "both versions are installed";
  const auto& [key, values] = *upgraded.begin();
  EXPECT_EQ(values.at("DisplayVersion"), higher);
  EXPECT_NE(key, lower.begin()->first);
  EXPECT_TRUE(fs::is_regular_file(install_folder() / "pellowin-radio.exe"));
  EXPECT_EQ(shortcuts().size(), 1u);

  uninstall(PELLOWIN_UPGRADE_MSI);
  expect_no_trace({product_code(lower.begin()->first), product_code(key)});
}

}  // namespace
}  // namespace pellowin::test
