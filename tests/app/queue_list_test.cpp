/*
 * Checks that handles to a queue list share one list, and that a replace swaps it as a whole. The
 * tests write through replace and read through for_each, mostly by way of a helper that copies the
 * entries out. One test steps a visitor thread and a replacing thread with promises to show that
 * the replace waits for the visit. Another lets three writers race one reader, using entries that
 * carry their writer and list number so that a mixture can be recognised.
 */
#include "app/queue_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellowin {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> snapshot(const QueueList& queue) {
  std::vector<std::string> entries;
  queue.for_each([&](std::string_view entry) { entries.emplace_back(entry); });
  return entries;
}

TEST(QueueList, StartsEmptyAndHandleCopiesShareOneList) {
  QueueList queue;
  EXPECT_TRUE(snapshot(queue).empty());
  // A const handle can still replace: the constness covers the handle, not the list it shares.
  const QueueList copy = queue;
  copy.replace({"a", "b", "a"});
  EXPECT_EQ(snapshot(queue), (std::vector<std::string>{"a", "b", "a"}));
  queue.replace({});
  EXPECT_TRUE(snapshot(copy).empty());
}

// A visitor held inside its first entry keeps a replace from completing, and the visit goes on
// over the list it started with.
TEST(QueueList, AReplaceWaitsUntilTheVisitInProgressHasEnded) {
  QueueList queue;
  queue.replace({"a", "b", "c"});
  std::promise<void> visiting;
  std::promise<void> release;
  std::promise<void> replacing;
  std::promise<void> replaced;
  std::vector<std::string> visited;

  std::jthread visitor([&, release_signal = release.get_future()] {
    queue.for_each([&](std::string_view entry) {
      visited.emplace_back(entry);
      // Only the first entry may signal, as a second set_value on the same promise would throw.
      if (visited.size() > 1) return;
      visiting.set_value();
      release_signal.wait_for(5s);  // bounded: a failed check below must not hang the test
    });
  });
  ASSERT_EQ(visiting.get_future().wait_for(5s), std::future_status::ready);

  std::jthread replacer([&] {
    // Signalled just before the replace, so that the timeout checked below measures the replace
    // itself and not a slow thread start.
    replacing.set_value();
    queue.replace({"x", "y"});
    replaced.set_value();
  });
  std::future<void> replace_done = replaced.get_future();
  ASSERT_EQ(replacing.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(replace_done.wait_for(500ms), std::future_status::timeout)
      << "the replace completed while a visit was in progress";

  release.set_value();
  visitor.join();
  // The visitor thread fills `visited` without a lock; reading it is sound only after the join.
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(replace_done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(snapshot(queue), (std::vector<std::string>{"x", "y"}));
}

// Writer w's list number n is n+1 entries "w:n:i"; a reader must only ever see one whole list.
std::vector<std::string> generation(int writer, int number) {
  // The length wraps at seven: number 6 gives seven entries, number 7 gives one, and generation(2,
  // 8) is {"2:8:0", "2:8:1"}.
  std::vector<std::string> entries;
  for (int i = 0; i <= number % 7; ++i) {
    entries.push_back(std::to_string(writer) + ":" + std::to_string(number) + ":" +
                      std::to_string(i));
  }
  return entries;
}

// Rebuilds the list that the first entry names and compares all of it, which catches both mixtures
// and missing ends. {"1:8:0", "2:8:1"} is rebuilt as {"1:8:0", "1:8:1"} and so fails.
bool is_whole_generation(const std::vector<std::string>& seen) {
  if (seen.empty()) return true;  // the initial list
  int writer = 0;
  int number = 0;
  if (std::sscanf(seen.front().c_str(), "%d:%d:", &writer, &number) != 2) return false;
  return seen == generation(writer, number);
}

TEST(QueueList, ConcurrentReplacesAreSeenWhole) {
  constexpr int WRITERS = 3;
  constexpr int LISTS_PER_WRITER = 2000;
  QueueList queue;
  std::atomic<int> writers_left = WRITERS;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < WRITERS; ++writer) {
    writers.emplace_back([queue, writer, &writers_left] {
      for (int number = 0; number < LISTS_PER_WRITER; ++number) {
        queue.replace(generation(writer, number));
      }
      --writers_left;
    });
  }
  int torn = 0;
  int passes = 0;
  // The second condition guarantees one pass even if the writers finish before the loop begins.
  while (writers_left > 0 || passes == 0) {
    if (!is_whole_generation(snapshot(queue))) ++torn;
    ++passes;
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(torn, 0) << "of " << passes << " passes";
  const auto last = snapshot(queue);
  ASSERT_FALSE(last.empty());
  EXPECT_TRUE(is_whole_generation(last));
  int writer = 0;
  int number = 0;
  ASSERT_EQ(std::sscanf(last.front().c_str(), "%d:%d:", &writer, &number), 2);
  // Which writer swaps last is open, but each one counts upwards, so the surviving list must be
  // number 1999.
  EXPECT_EQ(number, LISTS_PER_WRITER - 1) << "the last list swapped in is some writer's final one";
}

}  // namespace
}  // namespace pellowin
