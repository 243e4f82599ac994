/*
 * Turns macros defined by the build into paths and the program's command, whose last element is
 * the program itself.
 */
#include "support/paths.h"

namespace pellowin::test {

std::filesystem::path source_dir() { return PELLOWIN_SOURCE_DIR; }
std::filesystem::path binary_dir() { return PELLOWIN_BINARY_DIR; }
std::vector<std::string> program_command() { return {PELLOWIN_PROGRAM_COMMAND}; }
bool program_is_windows_build() { return program_command().back().ends_with(".exe"); }

}  // namespace pellowin::test
