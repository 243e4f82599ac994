// Polls a condition that another thread makes true.
#pragma once

#include <chrono>
#include <thread>

namespace pellowin::test {

// True once `condition` holds; false when `limit` passes first.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pellowin::test
