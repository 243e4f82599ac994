// The window's single panel, rebuilt every frame inside an ImGui window.
#pragma once

#include <string>

#include "app/queue_list.h"
#include "app/radio_app.h"
#include "app/stream_starter.h"
#include "playback/audio_player.h"
#include "playback/stream_source.h"
#include "service/service_client.h"

namespace pellowin {

inline constexpr float REQUEST_FIELD_WIDTH = 150.0f;

// The playback row, the request row, then one wrapped label per queue entry.
void draw_panel(RadioApp& app);

void draw_playback_row(AudioPlayer& player, StreamStarter& starter, StreamQuality quality);

void draw_request_row(StreamQuality& quality, AudioPlayer& player, StreamStarter& starter,
                      const ServiceClient& client, std::string& request_text,
                      const QueueList& queue);

// One label per entry, in list order, wrapped at the panel's width, under the list's lock.
void draw_queue_list(const QueueList& queue);

}  // namespace pellowin
