// How the desktop and the sound server know the program: by its application id, the name of its
// desktop entry, icon and metainfo, and by its name as the menu shows it.
#pragma once

#include <string>
#include <string_view>

struct SDL_Window;

namespace pellowin {

inline constexpr std::string_view APP_ID = "net.pellowin.Radio";

// How the program names itself to the desktop, set in the environment where SDL and libpulse look:
// - the stream that the sound server lists (PulseAudio and PipeWire's pulse server) carries the
//   program's name, id, icon and the role "music", instead of SDL's executable name, "Audio
//   Stream" and role "game"; entries of the user's own PULSE_PROP win;
// - the window's X11 class and Wayland app id are the application id, which the desktop matches
//   with the desktop entry (its icon, its launcher's task entry); variables the user set stay.
// Returns the launcher's startup id (DESKTOP_STARTUP_ID, empty without one), taken out of the
// environment so that it is used once.
// Call it before any thread starts: glibc's setenv may move the environment while another
// thread's getenv (SDL's audio thread, libcurl's proxy lookup) is reading it.
std::string prepare_desktop_identity(std::string_view app_name);

// Once `window` is shown: ends the launcher's startup notification (its busy cursor) for
// `startup_id`, when there is one.
void complete_startup_notification(SDL_Window* window, const std::string& startup_id);

}  // namespace pellowin
