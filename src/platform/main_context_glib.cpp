// GLib's default main context, run on the window's thread; a watcher thread only waits on the
// context's file descriptors and wakes the window when one is ready.
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "platform/main_context.h"

namespace pellowin {
namespace {

// Waits, on a thread of its own, for the main context's descriptors or its next timeout, and
// then calls `wake` once: the window's next dispatch() runs the sources and hands over a new set
// to wait on.
class Watcher {
 public:
  explicit Watcher(std::function<void()> wake)
      : wake_(std::move(wake)), interrupt_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() {
    thread_.request_stop();
    interrupt();
    thread_.join();
    ::close(interrupt_);
  }

  // Replaces what the thread waits on; a negative timeout waits for the descriptors only.
  void watch(std::vector<pollfd> fds, int timeout_ms) {
    {
      std::lock_guard lock(mutex_);
      fds_ = std::move(fds);
      timeout_ms_ = timeout_ms;
      armed_ = true;
    }
    changed_.notify_one();
    interrupt();
  }

 private:
  void interrupt() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(interrupt_, &one, sizeof one);
  }

  void run(std::stop_token stop) {
    std::vector<pollfd> fds;
    int timeout_ms = -1;
    bool waiting = false;  // on a set not yet answered by a wake-up
    while (true) {
      {
        std::unique_lock lock(mutex_);
        if (!waiting || armed_) {
          if (!changed_.wait(lock, stop, [&] { return armed_; })) return;
          armed_ = false;
          fds = fds_;
          fds.push_back({interrupt_, POLLIN, 0});
          timeout_ms = timeout_ms_;
          waiting = true;
        }
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
      if (stop.stop_requested()) return;
      if (fds.back().revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(interrupt_, &count, sizeof count);
        continue;  // a new set, or the stop
      }
      if (ready < 0) continue;  // a signal
      wake_();
      waiting = false;
    }
  }

  std::function<void()> wake_;
  int interrupt_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<pollfd> fds_;
  int timeout_ms_ = -1;
  bool armed_ = false;
  std::jthread thread_;
};

// What the context's next iteration would wait on.
std::pair<std::vector<pollfd>, int> next_wait(GMainContext* context) {
  g_main_context_acquire(context);
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  std::vector<GPollFD> polled(8);
  gint timeout_ms = -1;
  gint count = 0;
  while ((count = g_main_context_query(context, priority, &timeout_ms, polled.data(),
                                       static_cast<gint>(polled.size()))) >
         static_cast<gint>(polled.size())) {
    polled.resize(count);
  }
  g_main_context_release(context);
  std::vector<pollfd> fds;
  for (gint index = 0; index < count; ++index) {
    fds.push_back({polled[index].fd, static_cast<short>(polled[index].events), 0});
  }
  return {std::move(fds), timeout_ms};
}

}  // namespace

struct MainContextPump::State {
  explicit State(std::function<void()> wake) : watcher(std::move(wake)) {}
  Watcher watcher;
};

MainContextPump::MainContextPump(std::function<void()> wake)
    : state_(std::make_unique<State>(std::move(wake))) {
  dispatch();
}

MainContextPump::~MainContextPump() = default;

void MainContextPump::dispatch() {
  GMainContext* context = g_main_context_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
  auto [fds, timeout_ms] = next_wait(context);
  state_->watcher.watch(std::move(fds), timeout_ms);
}

}  // namespace pellowin
