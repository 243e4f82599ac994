// What the tests of the Windows build's presentation share: Windows programs run by the
// program's own Wine (the launcher of PELLOWIN_TEST_PROGRAM) on the test's display, and the
// "Name=value" lines that tests/windows/resource_reader.cpp prints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../main/program_fixture.h"

namespace pellowin::test {

inline constexpr const char* PUBLISHER = "The Pellowin Radio developers";

using Fields = std::map<std::string, std::string>;

// `words`, each in single quotes, for the shell.
inline std::string shell_words(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line.append(" '").append(word).append("'");
  return line;
}

// The launcher of the program under test (wine with its environment), without the program.
inline std::vector<std::string> launcher() {
  auto command = program_command();
  command.pop_back();
  return command;
}

// A Linux path as Wine's Z: drive shows it.
inline std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// "Name=value" lines, as resource_reader prints them.
inline Fields name_value_lines(const std::string& text) {
  Fields fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const auto equals = line.find('='); equals != std::string::npos) {
      fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return fields;
}

class WindowsToolTest : public ProgramTest {
 protected:
  // What a Windows program prints, run by the program's Wine on the test's display.
  std::string windows_output(const std::vector<std::string>& command) const {
    return xvfb_.tool_output("LC_ALL=C.UTF-8" + shell_words(launcher()) + shell_words(command));
  }

  // A Windows program run by the program's Wine to its end; a failure unless it ends with 0.
  void run_windows(const std::vector<std::string>& command) {
    std::vector<std::string> full = launcher();
    full.insert(full.end(), command.begin(), command.end());
    ChildProcess child(full, {}, xvfb_.child_environment());
    const auto status = child.wait_for_exit(std::chrono::seconds(180));
    if (status != 0) ADD_FAILURE() << shell_words(command) << ":\n" << child.stderr_text();
  }

  std::string reader(const std::string& what, const std::string& file) const {
    return windows_output({PELLOWIN_RESOURCE_READER, what, file});
  }
};

}  // namespace pellowin::test
