// Frame time of the queue list, side by side: each queue drawn the way the window draws it now
// (only what can be seen) and as whole labels (every entry, every line), against the usual short
// queue as the peer. CPU side of a frame only: ImGui's NewFrame, the list, Render. Not a test.
//
//   build/tests/queue_frame_bench [FRAMES]        (default 50 frames per measurement)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/queue_list.h"
#include "ui/headless_imgui.h"
#include "ui/panel.h"
#include "ui/whole_labels.h"

namespace {

using pellowin::QueueList;
using pellowin::test::draw_whole_labels;
using pellowin::test::HeadlessImGui;

struct Case {
  const char* name;
  std::vector<std::string> entries;
  bool whole_labels_fit;  // false: ImGui's 16-bit vertex indices overflow and it aborts
};

std::vector<std::string> entries(std::size_t count, std::size_t length) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string entry = "request " + std::to_string(i) + " ";
    while (entry.size() < length) entry += "la la la ";
    entry.resize(length);
    out.push_back(std::move(entry));
  }
  return out;
}

// Median milliseconds per frame over `frames` frames, after three to settle the layout.
double median_frame_ms(const HeadlessImGui::Draw& draw, int frames) {
  HeadlessImGui imgui;
  imgui.frames(3, draw);
  std::vector<double> times;
  for (int i = 0; i < frames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    imgui.frame(draw);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::ranges::nth_element(times, times.begin() + frames / 2);
  return times[frames / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::vector<Case> cases = {
      {"usual queue: 3 short entries (peer)", entries(3, 30), true},
      {"100,000 entries of 20 bytes", entries(100000, 20), true},
      {"2,000 entries of 10 KB (20 MB)", entries(2000, 10240), true},
      {"one entry of 1 MB", entries(1, 1 << 20), false},
  };
  std::printf("%-38s %14s %9s %16s %9s\n", "queue", "visible ms", "x peer", "whole-label ms",
              "x peer");
  double peer_ms = 0.0;
  for (const Case& c : cases) {
    QueueList queue;
    queue.replace(c.entries);
    const double visible = median_frame_ms(
        [&] {
          pellowin::AccessibleFrame items({}, 0, 0);
          pellowin::ShownCodepoints shown;
          pellowin::draw_queue_list(queue, items, shown);
        },
        frames);
    if (peer_ms == 0.0) peer_ms = visible;
    std::printf("%-38s %14.3f %9.1f", c.name, visible, visible / peer_ms);
    if (c.whole_labels_fit) {
      const double whole =
          median_frame_ms([&] { draw_whole_labels(queue); }, std::max(3, frames / 10));
      std::printf(" %16.3f %9.1f\n", whole, whole / peer_ms);
    } else {
      std::printf(" %16s %9s\n", "aborts", "-");
    }
  }
}
