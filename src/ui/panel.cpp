#include "ui/panel.h"

#include <imgui.h>

namespace pellowin {

void draw_panel(RadioApp& app) {
  draw_playback_row(app.player, app.starter, app.quality);
  draw_request_row(app.quality, app.player, app.starter, app.client, app.request_text, app.queue);
  draw_queue_list(app.queue);
}

void draw_queue_list(const QueueList& queue) {
  // Wrap at the panel's right edge; an entry is shown whole, never read as a format string.
  ImGui::PushTextWrapPos(0.0f);
  queue.for_each([](const std::string& entry) {
    ImGui::TextUnformatted(entry.data(), entry.data() + entry.size());
  });
  ImGui::PopTextWrapPos();
}

}  // namespace pellowin
