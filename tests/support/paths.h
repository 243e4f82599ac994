// Where the tests find the source tree, the build tree and the program.
#pragma once

#include <filesystem>

namespace pellowin::test {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();
std::filesystem::path program_path();  // the built pellowin-radio executable

}  // namespace pellowin::test
