// Threads that the application owns: each started with a stop token, all of them stopped and
// joined together, none ever detached.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fatal.h"

namespace pellowin {

// Starts `body` on a thread of its own; a thread the system refuses ends the process.
template <typename Body>
std::jthread spawn_thread(Body body) {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error& error) {
    fatal_error(std::string("failed to spawn thread: ") + error.what());
  }
}

// Any number of short-lived threads sharing one stop: those that have ended are joined at the
// next start, the others when the group is stopped.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup();  // stop_and_join()
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` with the group's stop token. Started after the stop, it sees the stop at once.
  // Any thread.
  void start(std::move_only_function<void(std::stop_token)> body);

  // Requests the stop of every thread of the group, then waits for all of them to end.
  void stop_and_join();

 private:
  struct Member {
    std::jthread thread;  // its own stop source goes unused: the group's is the one
    std::shared_ptr<std::atomic<bool>> ended;
  };

  void join_ended();  // under lock_

  std::stop_source stop_;
  std::mutex lock_;  // guards members_
  std::list<Member> members_;
};

}  // namespace pellowin
