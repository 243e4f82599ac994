// The log as the tests of one process share it: set up once, on standard error, without colour
// and with the default filter, whatever the environment says.
#pragma once

#include <stdlib.h>

#include <mutex>

#include "base/log.h"

namespace pellowin::test {

inline void init_log_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    unsetenv("PELLOWIN_LOG");
    setenv("PELLOWIN_LOG_STYLE", "never", 1);
    log_init();
  });
}

}  // namespace pellowin::test
