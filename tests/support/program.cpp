/*
 * Starts a program in its own process group and follows it through its process id and a temporary
 * file that receives its standard error. The constructor prepares arguments and environment and
 * spawns; after that wait_for_exit is the one place that collects the child and stores its status.
 * running() and kill_now() go through it, so a process id that has been given back to the system
 * is neither waited for nor signalled. The destructor kills a child that still runs and then
 * removes the file.
 */
#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellowin::test {
namespace {

// An entry without '=' is its own name, because substr then takes the whole text.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Inherited variables that either list names are dropped first, then the entries of `set` are
// added. With set = {A=1, A=2} the child gets A=2 once; with A in `unset` as well it gets no A.
std::vector<std::string> child_environment(const std::vector<std::string>& set,
                                           const std::vector<std::string>& unset) {
  std::vector<std::string> names = unset;
  for (const auto& entry : set) names.push_back(name_of(entry));
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::find(names.begin(), names.end(), name_of(*entry)) == names.end()) {
      environment.emplace_back(*entry);
    }
  }
  for (auto entry = set.begin(); entry != set.end(); ++entry) {
    const std::string name = name_of(*entry);
    // Looks for a later entry of the same name, which makes the last one win without leaving
    // duplicates, for which programs may differ in the one they pick.
    const bool set_again = std::any_of(
        entry + 1, set.end(), [&name](const std::string& later) { return name_of(later) == name; });
    if (!set_again && std::find(unset.begin(), unset.end(), name) == unset.end()) {
      environment.push_back(*entry);
    }
  }
  return environment;
}

// The pointers lead into the strings themselves, so `texts` must stay alive and unchanged until
// the spawn has returned. The null pointer marks the end for posix_spawnp.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The process id separates test processes running side by side, and the atomic counter separates
// the children of one process, even when several threads start them.
std::filesystem::path fresh_stderr_file() {
  static std::atomic<int> counter = 0;
  return std::filesystem::temp_directory_path() / ("pellowin-child-" + std::to_string(getpid()) +
                                                   "-" + std::to_string(++counter) + ".stderr");
}

// Follows the shell's convention: a child ended by SIGKILL, signal 9, reports 137.
int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::vector<std::string>& arguments,
                           const std::vector<std::string>& set,
                           const std::vector<std::string>& unset)
    : stderr_file_(fresh_stderr_file()) {
  std::vector<std::string> argv_texts = command;
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  // LeakSanitizer cannot name what the libraries that a child's exit unloads (Mesa's driver,
  // ALSA's plugins, libdbus) leave allocated, so a sanitized program's exit would fail on leaks
  // of theirs: children skip the leak check, which the test processes themselves keep.
  std::vector<std::string> with_defaults = {"ASAN_OPTIONS=detect_leaks=0"};
  // The caller's entries come after the default, so an ASAN_OPTIONS of its own replaces it.
  with_defaults.insert(with_defaults.end(), set.begin(), set.end());
  std::vector<std::string> env_texts = child_environment(with_defaults, unset);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The group set below has no effect without this flag. Group 0 means a new group numbered like
  // the child, which is what lets kill_now address it as -pid_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int failed = posix_spawnp(&pid_, argv_texts.front().c_str(), &actions, &attributes,
                                  argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error instead of setting errno. The destructor does not run after
  // this throw, and there is no child for it to end.
  if (failed != 0) throw std::runtime_error("cannot start " + argv_texts.front());
}

ChildProcess::~ChildProcess() {
  kill_now();
  std::error_code ignored;
  std::filesystem::remove(stderr_file_, ignored);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Once the status is stored waitpid is not called again: the child has been collected, and the
  // system may give its id to another process.
  while (!status_) {
    int wait_status = 0;
    const pid_t ended = waitpid(pid_, &wait_status, WNOHANG);
    if (ended == pid_) {
      status_ = exit_status_of(wait_status);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return status_;
}

// Collects a child that has ended as a side effect, after which wait_for_exit returns the stored
// status at once.
bool ChildProcess::running() { return !wait_for_exit(std::chrono::milliseconds(0)); }

std::string ChildProcess::stderr_text() const {
  std::ifstream file(stderr_file_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Needs a child that has not been collected yet, since its /proc entry disappears with that.
// Counts the process itself, not others in its group.
std::chrono::duration<double> ChildProcess::cpu_time() const {
  std::ifstream stat_file("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat;
  std::getline(stat_file, stat);
  // Fields after the command name, which is in parentheses and may contain spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long user_ticks = 0;
  long long system_ticks = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) user_ticks = std::stoll(field);
    if (number == 15) {
      system_ticks = std::stoll(field);
      break;
    }
  }
  // The fields are in clock ticks: at 100 per second, 120 user and 30 system ticks make 1.5 s.
  return std::chrono::duration<double>(static_cast<double>(user_ticks + system_ticks) /
                                       static_cast<double>(sysconf(_SC_CLK_TCK)));
}

void ChildProcess::kill_now() {
  // pid_ is -1 when no child was started, and negating it would address process 1. The call to
  // running() keeps the signal from an id that has already been given back.
  if (pid_ > 0 && running()) {
    kill(-pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait is normally short; it collects the child so that no
    // zombie is left.
    wait_for_exit(std::chrono::seconds(10));
  }
}

std::chrono::milliseconds exit_bound(std::chrono::milliseconds bound) {
  const char* scale = std::getenv("PELLOWIN_TEST_EXIT_SCALE");
  // The scale is a whole number: with "5" a bound of 2 s becomes 10 s. Text that does not start
  // with a number makes stoi throw.
  return scale == nullptr ? bound : bound * std::stoi(scale);
}

// For "a\nb\n\n" this is "b". A last line without a line feed counts too, and text without any
// content gives an empty string.
std::string last_line(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

}  // namespace pellowin::test
