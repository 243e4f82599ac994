#include "service/queue_entries.h"

#include <utility>

namespace pellowin {

QueueEntries::QueueEntries(std::string text, std::vector<Offset> ends)
    : text_(std::move(text)), ends_(std::move(ends)) {}

QueueEntries::QueueEntries(std::initializer_list<std::string_view> entries) {
  for (std::string_view entry : entries) append(entry);
}

std::string_view QueueEntries::operator[](std::size_t index) const {
  const Offset begin = index == 0 ? 0 : ends_[index - 1];
  return {text_.data() + begin, ends_[index] - begin};
}

std::size_t QueueEntries::memory_bytes() const {
  // A short text lives in the string object itself; a longer one in a block with its null.
  const std::size_t text_bytes =
      text_.capacity() > std::string().capacity() ? text_.capacity() + 1 : 0;
  return text_bytes + ends_.capacity() * sizeof(Offset);
}

void QueueEntries::append(std::string_view entry) {
  text_.append(entry);
  ends_.push_back(static_cast<Offset>(text_.size()));
}

}  // namespace pellowin
