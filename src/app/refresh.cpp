#include "app/refresh.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "service/log.h"
#include "service/requests.h"

namespace pellowin {
namespace {

void sleep_for(Delay delay) {
  std::this_thread::sleep_for(std::chrono::seconds(delay.seconds) +
                              std::chrono::nanoseconds(delay.nanoseconds));
}

// Starts `body` on its own detached thread; a thread the system refuses ends the process.
template <typename Body>
void spawn_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    fatal_error(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace

void fetch_queue(const ServiceClient& client, const QueueList& queue) {
  auto entries = fetch_queue_entries(client);
  if (!entries) log_error(entries.error().text());
  queue.replace(entries ? std::move(*entries) : std::vector<std::string>{});
}

void queue_poller(ServiceClient client, QueueList queue) {
  for (;;) {
    fetch_queue(client, queue);
    // Counted from the end of the refresh, so a slow service is never asked twice at once.
    sleep_for(QUEUE_POLL_INTERVAL);
  }
}

void start_queue_poller(ServiceClient client, QueueList queue) {
  spawn_detached([client = std::move(client), queue = std::move(queue)]() mutable {
    queue_poller(std::move(client), std::move(queue));
  });
}

void spawn_delayed_refresh(ServiceClient client, QueueList queue, Delay delay) {
  spawn_detached([client = std::move(client), queue = std::move(queue), delay]() mutable {
    // Locals end in reverse order: the client handle goes first, then the list handle.
    QueueList own_queue = std::move(queue);
    ServiceClient own_client = std::move(client);
    sleep_for(delay);
    fetch_queue(own_client, own_queue);
  });
}

}  // namespace pellowin
