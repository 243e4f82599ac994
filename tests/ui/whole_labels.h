// The queue list drawn as one whole wrapped label per entry, the way it was drawn before only
// what can be seen was: the reference the clipped list is checked and benchmarked against.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "app/queue_list.h"

namespace pellowin::test {

inline void draw_whole_labels(const QueueList& queue) {
  ImGui::PushTextWrapPos(0.0f);
  queue.for_each([](std::string_view entry) {
    ImGui::TextUnformatted(entry.data(), entry.data() + entry.size());
  });
  ImGui::PopTextWrapPos();
}

}  // namespace pellowin::test
