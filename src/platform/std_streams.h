// The standard streams as the diagnostic log needs them: writing to them never ends the program.
#pragma once

namespace pellowin {

// Called first thing at start-up. A write to a pipe whose reader is gone fails (the record is
// lost) instead of raising SIGPIPE, and any of descriptors 0 to 2 that the program was started
// without is opened onto /dev/null, so that no file or socket opened later takes its number and
// receives log lines. Nothing to do on Windows.
void prepare_standard_streams();

}  // namespace pellowin
