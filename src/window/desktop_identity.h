// How the desktop and the sound server know the program: by its application id, the name of its
// desktop entry, icon and metainfo, and by its name as the menu shows it.
#pragma once

#include <string_view>

struct SDL_Window;

namespace pellowin {

inline constexpr std::string_view APP_ID = "net.pellowin.Radio";

// Before the audio system starts: the stream that the sound server lists (PulseAudio and
// PipeWire's pulse server) carries the program's name, id, icon and the role "music", instead of
// SDL's executable name, "Audio Stream" and role "game". Entries of the user's own PULSE_PROP win.
void name_audio_stream(std::string_view app_name);

// Before the video system starts: the window's X11 class and Wayland app id are the application
// id, which the desktop matches with the desktop entry (its icon, its launcher's task entry).
// Variables that the user set stay.
void name_window_class();

// Once `window` is shown: ends the launcher's startup notification (its busy cursor) for the
// DESKTOP_STARTUP_ID it gave us, and leaves it out of the environment so that it is used once.
void complete_startup_notification(SDL_Window* window);

}  // namespace pellowin
