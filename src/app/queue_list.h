// The service's request queue as last fetched, shared by the refresh threads and the window.
#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <string_view>

#include "service/queue_entries.h"

namespace pellowin {

class QueueList {
 public:
  QueueList();  // an empty list

  // Swaps in a list fetched beforehand; the lock is held only for the exchange.
  void replace(QueueEntries entries) const;

  // Calls `visit` for each entry in order, under the lock, for one pass.
  template <std::invocable<std::string_view> Visit>
  void for_each(Visit&& visit) const {
    std::lock_guard guard(shared_->lock);
    for (const std::string_view entry : shared_->entries) visit(entry);
  }

 private:
  struct Shared {
    std::mutex lock;
    QueueEntries entries;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace pellowin
