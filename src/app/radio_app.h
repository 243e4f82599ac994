// The application record the window draws from; touched only by the main thread.
#pragma once

#include <string>

#include "app/queue_list.h"
#include "playback/audio_player.h"
#include "playback/stream_source.h"
#include "service/service_client.h"

namespace pellowin {

struct RadioApp {
  AudioPlayer player;
  ServiceClient client;
  std::string request_text;
  QueueList queue;
  StreamQuality quality = StreamQuality::HQ;
};

}  // namespace pellowin
