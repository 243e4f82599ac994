/*
 * Runs each body on its own thread with the group's stop token. A body's thread sets `ended` as
 * its last step, which lets start() join finished threads without waiting for running ones.
 */
#include "app/thread_group.h"

#include <utility>

namespace pellowin {

ThreadGroup::~ThreadGroup() { stop_and_join(); }

void ThreadGroup::start(std::move_only_function<void(std::stop_token)> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(lock_);
  join_ended();
  members_.push_back(
      Member{spawn_thread([body = std::move(body), stop = stop_.get_token(), ended]() mutable {
               body(stop);
               ended->store(true, std::memory_order_release);
             }),
             ended});
}

void ThreadGroup::stop_and_join() {
  stop_.request_stop();
  std::list<Member> members;
  {
    // Moving the list out lets the joins run without lock_, so a thread just calling start() can
    // finish instead of deadlocking with its joiner.
    std::lock_guard guard(lock_);
    members.swap(members_);
  }
  // Leaving the scope joins them.
}

void ThreadGroup::join_ended() {
  // Erasing joins: only threads whose body has returned.
  std::erase_if(members_,
                [](const Member& member) { return member.ended->load(std::memory_order_acquire); });
}

}  // namespace pellowin
