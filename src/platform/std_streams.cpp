#include "platform/std_streams.h"

#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace pellowin {
namespace {

bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

// The lowest free number is `descriptor` itself when every lower one is open.
void open_null_as(int descriptor) {
  const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened < 0 || opened == descriptor) return;
  ::dup2(opened, descriptor);
  ::close(opened);
}

}  // namespace

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!is_open(descriptor)) open_null_as(descriptor);
  }
}

}  // namespace pellowin

#else

namespace pellowin {

void prepare_standard_streams() {}

}  // namespace pellowin

#endif
