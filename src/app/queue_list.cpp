#include "app/queue_list.h"

#include <utility>

namespace pellowin {

QueueList::QueueList() : shared_(std::make_shared<Shared>()) {}

void QueueList::replace(std::vector<std::string> entries) const {
  {
    std::lock_guard guard(shared_->lock);
    shared_->entries.swap(entries);
  }
  // The previous entries are released here, outside the lock.
}

void QueueList::for_each(const std::function<void(const std::string&)>& visit) const {
  std::lock_guard guard(shared_->lock);
  for (const auto& entry : shared_->entries) visit(entry);
}

}  // namespace pellowin
