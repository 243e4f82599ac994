// The threads that keep the queue list current.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/queue_list.h"
#include "service/service_client.h"

namespace pellowin {

struct Delay {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1,000,000,000
};

inline constexpr Delay QUEUE_POLL_INTERVAL{5, 0};
inline constexpr Delay REFRESH_DELAY{0, 500'000'000};

// Fetches the queue and replaces the list; a failure is logged and empties the list.
void fetch_queue(const ServiceClient& client, const QueueList& queue);

// Refreshes, then sleeps QUEUE_POLL_INTERVAL, forever.
[[noreturn]] void queue_poller(ServiceClient client, QueueList queue);

// Starts the detached poller thread; a refused thread is fatal ("failed to spawn thread").
void start_queue_poller(ServiceClient client, QueueList queue);

// Starts a detached thread that sleeps `delay`, refreshes once and ends.
void spawn_delayed_refresh(ServiceClient client, QueueList queue, Delay delay);

}  // namespace pellowin
