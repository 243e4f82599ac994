// The second row: the quality selector, the request field, Push and Shift.
#pragma once

#include <string>

#include "app/queue_list.h"
#include "app/stream_starter.h"
#include "platform/accessibility.h"
#include "playback/audio_player.h"
#include "service/endpoints.h"
#include "service/service_client.h"

namespace pellowin {

inline constexpr float REQUEST_FIELD_WIDTH = 150.0f;

void draw_request_row(StreamQuality& quality, AudioPlayer& player, StreamStarter& starter,
                      const ServiceClient& client, std::string& request_text,
                      const QueueList& queue, AccessibleFrame& frame);

}  // namespace pellowin
