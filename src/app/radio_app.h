// The application record the window draws from; touched only by the main thread (the starter's
// own thread gets its own handles). It stays where it was built: the starter refers to `player`.
#pragma once

#include <string>

#include "app/queue_list.h"
#include "app/stream_starter.h"
#include "playback/audio_player.h"
#include "service/endpoints.h"
#include "service/service_client.h"

namespace pellowin {

struct RadioApp {
  AudioPlayer player;
  ServiceClient client;
  std::string request_text;
  QueueList queue;
  StreamQuality quality = StreamQuality::HQ;
  StreamStarter starter{client, player};  // last, so released first: before the player
};

}  // namespace pellowin
