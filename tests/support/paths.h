// Where the tests find the source tree, the build tree and the program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pellowin::test {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// The program under test as a command: the built pellowin-radio, or what PELLOWIN_TEST_PROGRAM
// names at configure time, such as the Windows build under Wine
// ("env;-u;SDL_AUDIODRIVER;wine;/path/pellowin-radio.exe").
std::vector<std::string> program_command();
// True when the program under test is the Windows build (run under Wine).
bool program_is_windows_build();

}  // namespace pellowin::test
