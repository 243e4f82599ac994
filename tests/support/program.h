// Runs a program as a child process with a chosen environment, capturing its standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellowin::test {

class ChildProcess {
 public:
  // Starts `command` (a program, found on PATH when it names no directory, and its first
  // arguments) with `arguments` after it, in a process group of its own. Its environment is this
  // process's, with the leak check of a sanitized child off
  // (ASAN_OPTIONS=detect_leaks=0), and each "NAME=value" of `set` added or replacing (the last of
  // the same NAME wins), and each NAME of `unset` removed (also from `set`). Standard input is
  // empty, standard output is discarded, standard error goes to a file read by stderr_text().
  ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
               const std::vector<std::string>& set, const std::vector<std::string>& unset = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills the child's process group if the child still runs

  pid_t pid() const { return pid_; }

  // The exit status once the child has ended within `limit` (128 + signal number when a signal
  // ended it), or nothing while it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

  bool running();

  // Everything the child has written to standard error so far.
  std::string stderr_text() const;

  // CPU time (user + system) the child has used so far, from /proc.
  std::chrono::duration<double> cpu_time() const;

  // Kills the child and whatever it started in its group (a launcher such as wine and the
  // program it runs).
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_file_;
};

// `bound` on the time a program takes to end once told to, times PELLOWIN_TEST_EXIT_SCALE when
// the environment sets it. scripts/sanitizers.sh sets it under ThreadSanitizer, whose dlopen and
// dlclose rescan every loaded library: SDL's ALSA device scan, which the program's exit joins,
// evaluates its configuration through a dlopen and dlclose per function and takes seconds there.
std::chrono::milliseconds exit_bound(std::chrono::milliseconds bound);

// The last non-empty line of `text`.
std::string last_line(const std::string& text);

}  // namespace pellowin::test
