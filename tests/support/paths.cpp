#include "support/paths.h"

namespace pellowin::test {

std::filesystem::path source_dir() { return PELLOWIN_SOURCE_DIR; }
std::filesystem::path binary_dir() { return PELLOWIN_BINARY_DIR; }
std::filesystem::path program_path() { return PELLOWIN_PROGRAM; }

}  // namespace pellowin::test
