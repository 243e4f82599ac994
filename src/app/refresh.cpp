#include "app/refresh.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "service/requests.h"

namespace pellowin {
namespace {

// Waits `delay`; false as soon as `stop` is requested.
bool wait_for(Delay delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  never_notified.wait_for(
      lock, stop, std::chrono::seconds(delay.seconds) + std::chrono::nanoseconds(delay.nanoseconds),
      [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void fetch_queue(const ServiceClient& client, const QueueList& queue, std::stop_token cancel) {
  auto entries = fetch_queue_entries(client, cancel);
  if (cancel.stop_requested()) return;
  if (!entries) log_failure(entries.error());
  queue.replace(entries ? std::move(*entries) : QueueEntries{});
}

void queue_poller(ServiceClient client, QueueList queue, std::stop_token stop, Delay interval) {
  do {
    fetch_queue(client, queue, stop);
    // Counted from the end of the refresh, so a slow service is never asked twice at once.
  } while (wait_for(interval, stop));
}

void spawn_delayed_refresh(ThreadGroup& threads, ServiceClient client, QueueList queue,
                           Delay delay) {
  threads.start(
      [client = std::move(client), queue = std::move(queue), delay](std::stop_token stop) mutable {
        // Locals end in reverse order: the client handle goes first, then the list handle.
        QueueList own_queue = std::move(queue);
        ServiceClient own_client = std::move(client);
        if (wait_for(delay, stop)) fetch_queue(own_client, own_queue, stop);
      });
}

}  // namespace pellowin
