// The refresh threads against the local stand-in service.
#include "app/refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/queue_list.h"
#include "service/service_client.h"
#include "support/standin.h"

namespace pellowin {
namespace {

using std::chrono::duration;
using std::chrono::steady_clock;
using Seconds = duration<double>;
using test::StandIn;

std::vector<std::string> snapshot(const QueueList& queue) {
  std::vector<std::string> entries;
  queue.for_each([&](std::string_view entry) { entries.emplace_back(entry); });
  return entries;
}

std::size_t queue_requests(const StandIn& standin) {
  std::size_t count = 0;
  for (const auto& request : standin.requests()) count += request.path == "/queue";
  return count;
}

// When (after `start`) the stand-in has seen `count` queue requests, looking every 50 ms.
std::optional<Seconds> when_requests_reach(const StandIn& standin, std::size_t count,
                                           steady_clock::time_point start, Seconds limit) {
  while (steady_clock::now() - start < limit) {
    if (queue_requests(standin) >= count) return steady_clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

ServiceClient make_client() {
  auto client = ServiceClient::create();
  if (!client) throw std::runtime_error(client.error().text());
  return std::move(*client);
}

TEST(DelayedRefresh, ReturnsAtOnceAndRefreshesOnceAfterItsDelay) {
  StandIn& standin = StandIn::shared();
  standin.reset();
  standin.set_queue({"after", "the delay"});
  const ServiceClient client = make_client();
  QueueList queue;
  constexpr Delay DELAY{1, 200'000'000};

  ThreadGroup threads;
  const auto start = steady_clock::now();
  spawn_delayed_refresh(threads, client, queue, DELAY);
  const Seconds returned = steady_clock::now() - start;
  const auto requested = when_requests_reach(standin, 1, start, Seconds(20));

  EXPECT_LT(returned.count(), 1.2) << "it must not wait for the thread";
  ASSERT_TRUE(requested) << "no refresh within 20 s";
  EXPECT_GE(requested->count(), 1.2) << "refreshed before its delay of 1.2 s was over";
  EXPECT_LT(requested->count(), 1.9) << "refreshed long after its delay of 1.2 s";
  while (snapshot(queue).empty() && steady_clock::now() - start < Seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(snapshot(queue), (std::vector<std::string>{"after", "the delay"}));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(queue_requests(standin), 1u) << "a delayed refresh refreshes once";
}

// A delayed refresh whose group is stopped during its wait asks the service nothing, and the stop
// does not wait for the delay.
TEST(DelayedRefresh, StoppedDuringItsDelayNeverRefreshes) {
  StandIn& standin = StandIn::shared();
  standin.reset();
  standin.set_queue({"never fetched"});
  QueueList queue;
  queue.replace({"kept"});
  ThreadGroup threads;

  spawn_delayed_refresh(threads, make_client(), queue, Delay{0, 500'000'000});
  const auto stopping = steady_clock::now();
  threads.stop_and_join();
  EXPECT_LT(Seconds(steady_clock::now() - stopping).count(), 0.2) << "the stop waited";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(queue_requests(standin), 0u);
  EXPECT_EQ(snapshot(queue), std::vector<std::string>{"kept"});
}

constexpr double SLOW_QUEUE_SECONDS = 2.0;

// With the program's own interval: the first refresh at once, the second 5 s after the end of the
// first (slow) one; a stop during the slow third ends the poller at once, list untouched.
TEST(QueuePoller, RefreshesAtOnceThenFiveSecondsAfterEachRefreshEndsUntilStopped) {
  StandIn& standin = StandIn::shared();
  standin.reset();
  standin.set_queue({"polled"});
  standin.set_route("/queue", R"({"builtin": true, "delayMs": 2000})");
  QueueList queue;

  const auto start = steady_clock::now();
  std::jthread poller(
      [client = make_client(), queue](std::stop_token stop) { queue_poller(client, queue, stop); });
  const auto first = when_requests_reach(standin, 1, start, Seconds(10));
  const auto second = when_requests_reach(standin, 2, start, Seconds(30));
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->count(), 2.0) << "the first refresh comes at once";
  // Counted from the end of the first refresh: 5 s plus the slow answer, not 5 s flat, and not
  // a second more.
  const double gap = (*second - *first).count();
  EXPECT_GE(gap, 5.0 + SLOW_QUEUE_SECONDS - 0.3);
  EXPECT_LT(gap, 5.0 + SLOW_QUEUE_SECONDS + 0.8);
  EXPECT_EQ(snapshot(queue), std::vector<std::string>{"polled"});

  ASSERT_TRUE(when_requests_reach(standin, 3, start, Seconds(30)));
  standin.set_queue({"never shown"});
  const auto stopping = steady_clock::now();
  poller.request_stop();
  poller.join();
  EXPECT_LT(Seconds(steady_clock::now() - stopping).count(), 0.5) << "the stop waited";
  EXPECT_EQ(snapshot(queue), std::vector<std::string>{"polled"});
}

}  // namespace
}  // namespace pellowin
