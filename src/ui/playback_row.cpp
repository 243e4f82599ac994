#include "ui/playback_row.h"

#include <imgui.h>

#include <utility>

#include "ui/accessible_item.h"
#include "ui/keyboard.h"

namespace pellowin {
namespace {

constexpr float VOLUME_DRAG_SPEED = 0.005f;  // ImGui's default of 1.0 spans the whole range

// The width the number box needs for the widest value it shows.
float volume_box_width() {
  return ImGui::CalcTextSize("0.000").x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// The slider and the number box both show the volume, from 0 to 1.
void add_volume(AccessibleFrame& frame, const char* id, const char* name, float volume) {
  AccessibleNode node = last_item(AccessibleRole::Slider, id, name);
  node.value = volume;
  node.maximum = 1.0;
  frame.add(std::move(node));
}

}  // namespace

void draw_playback_row(RadioController& controller, const RadioSnapshot& shown,
                       AccessibleFrame& frame) {
  // The one button toggles: Stop while the stream starts or plays, Play otherwise.
  const bool playing = shown.playback != PlaybackState::Stopped;
  tab_stop("###play");
  // One ID for both texts, so keyboard focus stays on the button when its text flips.
  const bool clicked = ImGui::Button(playing ? "Stop###play" : "Play###play");
  frame.add(last_item(AccessibleRole::PushButton, "play", playing ? "Stop" : "Play"));
  if (clicked || frame.take_press("play")) {
    if (playing) {
      controller.stop();
    } else {
      controller.play();
    }
  }

  float volume = shown.volume;
  const float box_width = volume_box_width();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - box_width -
                          ImGui::GetStyle().ItemSpacing.x);
  tab_stop("##volume");
  bool changed =
      ImGui::SliderFloat("##volume", &volume, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
  add_volume(frame, "volume", "Volume", volume);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(box_width);
  tab_stop("##volume_box");
  changed |= ImGui::DragFloat("##volume_box", &volume, VOLUME_DRAG_SPEED, 0.0f, 1.0f, "%.3f",
                              ImGuiSliderFlags_AlwaysClamp);
  add_volume(frame, "volume_box", "Volume value", volume);
  for (const char* id : {"volume", "volume_box"}) {
    if (const auto asked = frame.take_value(id)) {
      volume = static_cast<float>(*asked);
      changed = true;
    }
  }
  if (changed) controller.set_volume(volume);
}

}  // namespace pellowin
