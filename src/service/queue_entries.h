// The queue's entries as one character buffer and where each entry ends in it: four bytes an
// entry beyond its text, where a string of its own would cost 32 bytes, and a heap block once
// longer than 15 bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

class QueueEntries {
 public:
  // An offset into the text, which is therefore shorter than 4 GiB.
  using Offset = std::uint32_t;

  // Walks the text along the ends, so that a pass over the list costs no more per entry than
  // over strings of their own.
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(const char* text, const Offset* end, Offset begin)
        : text_(text), end_(end), begin_(begin) {}
    std::string_view operator*() const { return {text_ + begin_, *end_ - begin_}; }
    Iterator& operator++() {
      begin_ = *end_++;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return end_ == other.end_; }

   private:
    const char* text_ = nullptr;
    const Offset* end_ = nullptr;
    Offset begin_ = 0;
  };

  QueueEntries() = default;
  // `text` holds the entries one after another and `ends` the offset just past each, in order.
  QueueEntries(std::string text, std::vector<Offset> ends);
  QueueEntries(std::initializer_list<std::string_view> entries);
  template <std::ranges::input_range Entries>
  requires std::convertible_to<std::ranges::range_reference_t<Entries>, std::string_view>
  QueueEntries(const Entries& entries) {
    for (std::string_view entry : entries) append(entry);
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t index) const;
  Iterator begin() const { return {text_.data(), ends_.data(), 0}; }
  Iterator end() const { return {text_.data(), ends_.data() + ends_.size(), 0}; }

  // The heap bytes that the entries hold, spare capacity included.
  std::size_t memory_bytes() const;

 private:
  void append(std::string_view entry);

  std::string text_;
  std::vector<Offset> ends_;
};

}  // namespace pellowin
