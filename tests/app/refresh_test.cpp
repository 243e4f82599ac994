// The refresh threads against the local stand-in service.
#include "app/refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
  queue.for_each([&](const std::string& entry) { entries.push_back(entry); });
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

  const auto start = steady_clock::now();
  spawn_delayed_refresh(client, queue, DELAY);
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

constexpr double SLOW_QUEUE_SECONDS = 2.0;

// Runs in a child process, because the poller never ends: exits 0 when the first refresh came at
// once and the second about 5 s after the end of the first (slow) one.
[[noreturn]] void watch_poller_rhythm() {
  StandIn& standin = StandIn::shared();
  standin.reset();
  standin.set_queue({"polled"});
  standin.set_route("/queue", R"({"builtin": true, "delayMs": 2000})");
  QueueList queue;

  const auto start = steady_clock::now();
  start_queue_poller(make_client(), queue);
  const auto first = when_requests_reach(standin, 1, start, Seconds(10));
  const auto second = when_requests_reach(standin, 2, start, Seconds(30));
  const auto entries = snapshot(queue);

  std::fprintf(stderr, "first request at %.2f s, second at %.2f s, %zu entries\n",
               first ? first->count() : -1.0, second ? second->count() : -1.0, entries.size());
  const bool at_once = first && first->count() < 2.0;
  // Counted from the end of the first refresh: 5 s plus the slow answer, not 5 s flat, and not
  // a second more.
  const double gap = first && second ? (*second - *first).count() : 0.0;
  const bool after_end =
      gap >= 5.0 + SLOW_QUEUE_SECONDS - 0.3 && gap < 5.0 + SLOW_QUEUE_SECONDS + 0.8;
  const bool filled = entries == std::vector<std::string>{"polled"};
  if (at_once && after_end && filled) std::fprintf(stderr, "poller rhythm ok\n");
  std::fflush(stderr);
  std::exit(at_once && after_end && filled ? 0 : 1);
}

TEST(QueuePollerDeathTest, RefreshesAtOnceThenFiveSecondsAfterEachRefreshEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(watch_poller_rhythm(), testing::ExitedWithCode(0), "poller rhythm ok");
}

}  // namespace
}  // namespace pellowin
