// Every wait in the program that a stop can cancel (a stalled read, a play waiting for the stopped
// source, a refresh's sleep) is a condition variable wait on a stop token; its stop callback is
// removed while another thread may still be running it. That removal must never hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

namespace pellowin {
namespace {

using namespace std::chrono_literals;

// One waiting thread per round, ended by a stop from this thread, so that the waiter's removal
// of its stop callback races with the callback's run.
void race_stops_with_waits(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    std::stop_source stop;
    std::atomic<bool> waiting = false;
    std::thread waiter([&] {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      waiting = true;
      never.wait(lock, stop.get_token(), [] { return false; });
    });
    while (!waiting) std::this_thread::yield();
    stop.request_stop();
    waiter.join();
  }
}

TEST(StopWaits, EndEveryTimeTheStopComesFromAnotherThread) {
  // On a thread of its own, left behind if it hangs, so that the hang fails the test.
  std::packaged_task<void()> race([] { race_stops_with_waits(3000); });
  std::future<void> raced = race.get_future();
  std::thread(std::move(race)).detach();
  ASSERT_EQ(raced.wait_for(120s), std::future_status::ready) << "a stopped wait never returned";
}

}  // namespace
}  // namespace pellowin
