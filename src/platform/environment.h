// Reading the process environment through a lookup, so rules that depend on it can be checked
// with a table instead of the real environment.
#pragma once

#include <functional>

namespace pellowin {

// Reads a variable: null when unset (std::getenv's contract).
using EnvLookup = std::function<const char*(const char* name)>;

}  // namespace pellowin
