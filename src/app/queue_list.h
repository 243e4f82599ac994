// The service's request queue as last fetched, shared by the refresh threads and the window.
#pragma once

#include <functional>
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
  void for_each(const std::function<void(std::string_view)>& visit) const;

 private:
  struct Shared {
    std::mutex lock;
    QueueEntries entries;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace pellowin
