// The first row: Play/Stop and the volume slider.
#pragma once

#include "app/stream_starter.h"
#include "platform/accessibility.h"
#include "playback/audio_player.h"
#include "service/endpoints.h"

namespace pellowin {

void draw_playback_row(AudioPlayer& player, StreamStarter& starter, StreamQuality quality,
                       AccessibleFrame& frame);

}  // namespace pellowin
