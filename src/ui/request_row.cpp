#include "ui/request_row.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/refresh.h"
#include "service/log.h"
#include "service/requests.h"
#include "ui/shown_text.h"

namespace pellowin {
namespace {

constexpr std::array QUALITIES = {StreamQuality::HQ, StreamQuality::LQ};

// As wide as its text and the drop-down arrow, no wider.
float selector_width(const std::string& text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  return ImGui::CalcTextSize(text.c_str()).x + style.FramePadding.x * 2.0f +
         ImGui::GetFrameHeight();
}

void draw_quality_selector(StreamQuality& quality) {
  const std::string shown(quality_text(quality));
  ImGui::SetNextItemWidth(selector_width(shown));
  if (!ImGui::BeginCombo("##quality", shown.c_str())) return;
  for (const StreamQuality choice : QUALITIES) {
    const std::string text(quality_text(choice));
    if (ImGui::Selectable(text.c_str(), choice == quality)) quality = choice;
  }
  ImGui::EndCombo();
}

// Another quality always (re)starts playback, on the newly chosen stream; the start cancels one
// still connecting.
void restart_playback(AudioPlayer& player, StreamStarter& starter, StreamQuality quality) {
  player.request_stop();
  starter.start(quality);
}

void push(const ServiceClient& client, std::string& request_text, const QueueList& queue) {
  if (auto pushed = push_request(client, request_text); pushed) {
    request_text.clear();
  } else {
    // The text stays, so the listener can send it again.
    log_error(pushed.error().text());
  }
  spawn_delayed_refresh(client, queue, REFRESH_DELAY);
}

void shift(const ServiceClient& client, const QueueList& queue) {
  if (auto shifted = shift_queue(client); !shifted) log_error(shifted.error().text());
  spawn_delayed_refresh(client, queue, REFRESH_DELAY);
}

}  // namespace

void draw_request_row(StreamQuality& quality, AudioPlayer& player, StreamStarter& starter,
                      const ServiceClient& client, std::string& request_text,
                      const QueueList& queue) {
  const StreamQuality chosen_before = quality;
  draw_quality_selector(quality);
  if (quality != chosen_before) restart_playback(player, starter, quality);

  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::min(REQUEST_FIELD_WIDTH, ImGui::GetContentRegionAvail().x));
  // Enter and leaving the field send nothing: only "Push" does.
  ImGui::InputTextWithHint("##request", "Request", &request_text);
  note_shown_text(request_text);  // shown as typed, in stored order

  ImGui::SameLine();
  if (ImGui::Button("Push")) push(client, request_text, queue);
  ImGui::SameLine();
  if (ImGui::Button("Shift")) shift(client, queue);
}

}  // namespace pellowin
