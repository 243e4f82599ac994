// Posts to a running Windows program's window what the taskbar and the keyboard's media keys
// send it, for tests/windows: built for Windows and run under the same Wine as the program.
//
// Usage: window_messages TITLE MESSAGE, where MESSAGE is one of
//   taskbar-created   the taskbar's TaskbarButtonCreated: it has a button for the window
//   thumb-click       a click on the first button under the taskbar's preview (THBN_CLICKED)
//   play-pause, play, pause, stop
//                     the media key's WM_APPCOMMAND
//   suspend           WM_POWERBROADCAST's PBT_APMSUSPEND: the system is about to sleep
// Prints "ok" once the message is posted; exits with 1 on anything else.
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr UINT FIRST_BUTTON_ID = 1;

struct AppCommand {
  const char* name;
  int command;
};

constexpr AppCommand APP_COMMANDS[] = {
    {"play-pause", APPCOMMAND_MEDIA_PLAY_PAUSE},
    {"play", APPCOMMAND_MEDIA_PLAY},
    {"pause", APPCOMMAND_MEDIA_PAUSE},
    {"stop", APPCOMMAND_MEDIA_STOP},
};

int fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: window_messages TITLE MESSAGE");
  const HWND window = FindWindowA(nullptr, argv[1]);
  if (window == nullptr) return fail("no such window");
  const std::string message = argv[2];
  BOOL posted = FALSE;
  if (message == "taskbar-created") {
    posted = PostMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  } else if (message == "suspend") {
    posted = PostMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  } else if (message == "thumb-click") {
    posted = PostMessageW(window, WM_COMMAND, MAKEWPARAM(FIRST_BUTTON_ID, THBN_CLICKED), 0);
  } else {
    for (const AppCommand& app : APP_COMMANDS) {
      if (message != app.name) continue;
      // From the keyboard, as the media keys send it; the window itself as the source.
      posted = PostMessageW(window, WM_APPCOMMAND, reinterpret_cast<WPARAM>(window),
                            MAKELPARAM(0, app.command | FAPPCOMMAND_KEY));
    }
  }
  if (!posted) return fail("not posted");
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
  std::puts("ok");
  return 0;
}
