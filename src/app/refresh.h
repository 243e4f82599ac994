// The threads that keep the queue list current.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "app/queue_list.h"
#include "app/thread_group.h"
#include "service/service_client.h"

namespace pellowin {

struct Delay {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1,000,000,000
};

inline constexpr Delay QUEUE_POLL_INTERVAL{5, 0};
inline constexpr Delay REFRESH_DELAY{0, 500'000'000};

// Fetches the queue and replaces the list; a failure is logged and empties the list. A stop
// requested on `cancel` ends the request at once and leaves the list and the log alone.
void fetch_queue(const ServiceClient& client, const QueueList& queue, std::stop_token cancel = {});

// Refreshes, then waits `interval` counted from the refresh's end, until `stop` is requested.
void queue_poller(ServiceClient client, QueueList queue, std::stop_token stop,
                  Delay interval = QUEUE_POLL_INTERVAL);

// Starts a thread of `threads` that waits `delay`, refreshes once and ends; the group's stop ends
// the wait or the refresh at once, with nothing refreshed. A refused thread is fatal ("failed to
// spawn thread").
void spawn_delayed_refresh(ThreadGroup& threads, ServiceClient client, QueueList queue,
                           Delay delay);

}  // namespace pellowin
