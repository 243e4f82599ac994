#include "window/desktop_identity.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pellowin {
namespace {

constexpr const char* AUDIO_ROLE = "music";

std::string environment(const char* name) {
  const char* value = SDL_getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// libpulse's own properties of the client, which its streams inherit: SDL's PulseAudio backend
// has hints for the names only (its role hint serves its PipeWire backend).
void add_pulse_properties() {
  const std::string id(APP_ID);
  std::string properties =
      "application.id=" + id + " application.icon_name=" + id + " media.role=" + AUDIO_ROLE;
  // Of two entries for one key libpulse keeps the later one.
  if (const std::string users = environment("PULSE_PROP"); !users.empty()) {
    properties += " " + users;
  }
  SDL_setenv("PULSE_PROP", properties.c_str(), 1);
}

#ifdef SDL_VIDEO_DRIVER_X11

// A value of a startup-notification message, quoted where it has a space, a quote or a backslash.
std::string message_value(const std::string& value) {
  if (value.find_first_of(" \"\\") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The freedesktop.org startup-notification protocol: the message, with its terminating zero, in
// client messages of 20 bytes each to the root window, the first one typed as its beginning.
void send_startup_message(Display* display, Window window, const std::string& message) {
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  const Window root = DefaultRootWindow(display);
  constexpr std::size_t PIECE = 20;
  const std::size_t length = message.size() + 1;
  for (std::size_t offset = 0; offset < length; offset += PIECE) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = offset == 0 ? begin : more;
    event.xclient.format = 8;
    std::memcpy(event.xclient.data.b, message.c_str() + offset, std::min(PIECE, length - offset));
    XSendEvent(display, root, False, PropertyChangeMask, &event);
  }
  XFlush(display);
}

void complete_x11_startup(SDL_Window* window, const std::string& id) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  send_startup_message(info.info.x11.display, info.info.x11.window,
                       "remove: ID=" + message_value(id));
}

#endif

void name_audio_stream(std::string_view app_name) {
  const std::string name(app_name);
  SDL_SetHint(SDL_HINT_APP_NAME, name.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, name.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, name.c_str());
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, AUDIO_ROLE);
  add_pulse_properties();
}

void name_window_class() {
  const std::string id(APP_ID);
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", id.c_str(), 0);
  SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", id.c_str(), 0);
}

std::string take_startup_id() {
#ifdef SDL_VIDEO_DRIVER_X11
  std::string id = environment("DESKTOP_STARTUP_ID");
  unsetenv("DESKTOP_STARTUP_ID");
  return id;
#else
  return {};
#endif
}

}  // namespace

std::string prepare_desktop_identity(std::string_view app_name) {
  name_audio_stream(app_name);
  name_window_class();
  return take_startup_id();
}

void complete_startup_notification([[maybe_unused]] SDL_Window* window,
                                   [[maybe_unused]] const std::string& startup_id) {
#ifdef SDL_VIDEO_DRIVER_X11
  if (!startup_id.empty()) complete_x11_startup(window, startup_id);
#endif
}

}  // namespace pellowin
