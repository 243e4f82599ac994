#include "app/queue_list.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellowin {
namespace {

// A list whose blocks are worth handing back to the system once it is gone.
constexpr std::size_t LARGE_LIST_BYTES = std::size_t{1} << 20;

// glibc raises its mmap threshold up to 32 MiB as large blocks are freed, so the blocks of later
// fetches come from its heaps, which keep freed pages resident; a trim returns them. Elsewhere
// freed large blocks go back by themselves.
void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

QueueList::QueueList() : shared_(std::make_shared<Shared>()) {}

void QueueList::replace(QueueEntries entries) const {
  const std::size_t new_bytes = entries.memory_bytes();
  {
    std::lock_guard guard(shared_->lock);
    std::swap(shared_->entries, entries);
  }
  // The previous entries are released here, outside the lock.
  const bool large = std::max(new_bytes, entries.memory_bytes()) >= LARGE_LIST_BYTES;
  entries = {};
  if (large) return_freed_memory();
}

void QueueList::for_each(const std::function<void(std::string_view)>& visit) const {
  std::lock_guard guard(shared_->lock);
  for (const std::string_view entry : shared_->entries) visit(entry);
}

}  // namespace pellowin
