#include "app/queue_list.h"

#include <utility>

namespace pellowin {

QueueList::QueueList() : shared_(std::make_shared<Shared>()) {}

void QueueList::replace(QueueEntries entries) const {
  {
    std::lock_guard guard(shared_->lock);
    std::swap(shared_->entries, entries);
  }
  // The previous entries are released here, outside the lock.
}

}  // namespace pellowin
