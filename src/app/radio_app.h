// The application record: the state the window draws from, which the controller owns and only
// the window thread touches (the controller's threads get handles of their own).
#pragma once

#include <string>

#include "app/queue_list.h"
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
};

}  // namespace pellowin
