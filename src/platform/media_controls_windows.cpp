// The taskbar's preview of the window gets one button, Play or Stop as the window's own button
// reads, once the taskbar says it has a button for the window (TaskbarButtonCreated, again after
// Explorer restarts). The keyboard's media keys reach the focused window as WM_APPCOMMAND.
//
// Every call runs on the window's thread, in its procedure, which SDL's event pump calls.
#include <windows.h>
// After windows.h, which they need.
#include <shobjidl.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/media_controls.h"
#include "platform/window_procedure_windows.h"

namespace pellowin {
namespace {

constexpr UINT BUTTON_ID = 1;
constexpr COLORREF ICON_COLOUR = RGB(255, 255, 255);

// A white sign on a clear ground, `size` pixels square: a triangle pointing right (Play) or a
// square (Stop).
HICON sign_icon(bool play, int size) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(bits);
  const std::uint32_t opaque = 0xff000000u | (GetRValue(ICON_COLOUR) << 16) |
                               (GetGValue(ICON_COLOUR) << 8) | GetBValue(ICON_COLOUR);
  const int margin = size / 4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const bool inside_box = x >= margin && x < size - margin && y >= margin && y < size - margin;
      // The triangle narrows from the left edge of the box to a point at its right edge.
      const int half_height = (size - 2 * margin) / 2;
      const int from_middle = y < size / 2 ? size / 2 - 1 - y : y - size / 2;
      const int reach = margin + (half_height - from_middle) * 2;
      const bool inside = play ? inside_box && x < reach : inside_box;
      pixels[y * size + x] = inside ? opaque : 0;
    }
  }
  // All clear: the colour bitmap's alpha decides.
  const std::vector<BYTE> clear(static_cast<std::size_t>((size + 15) / 16 * 2 * size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, clear.data());
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

struct Icons {
  HICON play = nullptr;
  HICON stop = nullptr;
  Icons() {
    const int size = GetSystemMetrics(SM_CXSMICON);
    play = sign_icon(true, size);
    stop = sign_icon(false, size);
  }
  Icons(const Icons&) = delete;
  Icons& operator=(const Icons&) = delete;
  ~Icons() {
    if (play != nullptr) DestroyIcon(play);
    if (stop != nullptr) DestroyIcon(stop);
  }
};

}  // namespace

struct MediaControls::State {
  MediaCommands commands;
  MediaState shown;
  HWND window = nullptr;
  UINT taskbar_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
  Icons icons;
  ITaskbarList3* taskbar = nullptr;  // once the taskbar has a button for the window
  bool com_started = false;
  std::optional<WindowSubclass> subclass;
  ~State();

  THUMBBUTTON button() const;
  void add_button();
  void update_button();
  bool answer(UINT message, WPARAM wparam, LPARAM lparam);
  bool answer_app_command(int command);
};

namespace {

MediaControls::State* g_controls = nullptr;  // one per process, for the window procedure
WNDPROC g_original = nullptr;                // the procedure ours hands everything else to

// Once the controls have gone, the procedure may stay in the chain: it then hands everything on.
LRESULT CALLBACK answer_media_messages(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_controls != nullptr && g_controls->answer(message, wparam, lparam)) return TRUE;
  return CallWindowProcW(g_original, window, message, wparam, lparam);
}

}  // namespace

THUMBBUTTON MediaControls::State::button() const {
  THUMBBUTTON button{};
  button.dwMask = THB_ICON | THB_TOOLTIP | THB_FLAGS;
  button.iId = BUTTON_ID;
  button.hIcon = shown.playing ? icons.stop : icons.play;
  const wchar_t* label = shown.playing ? L"Stop" : L"Play";
  std::copy_n(label, std::wcslen(label) + 1, button.szTip);
  button.dwFlags = THBF_ENABLED;
  return button;
}

// A new taskbar (Explorer restarted) has none of the old one's buttons.
void MediaControls::State::add_button() {
  if (taskbar != nullptr) std::exchange(taskbar, nullptr)->Release();
  // The taskbar's objects live in the window thread's single-threaded apartment, entered only
  // once there is a taskbar to talk to.
  if (!com_started) com_started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(ITaskbarList3), reinterpret_cast<void**>(&list)))) {
    return;
  }
  THUMBBUTTON buttons[] = {button()};
  if (FAILED(list->HrInit()) || FAILED(list->ThumbBarAddButtons(window, 1, buttons))) {
    list->Release();
    return;
  }
  taskbar = list;
}

void MediaControls::State::update_button() {
  if (taskbar == nullptr) return;
  THUMBBUTTON buttons[] = {button()};
  taskbar->ThumbBarUpdateButtons(window, 1, buttons);
}

bool MediaControls::State::answer_app_command(int command) {
  switch (command) {
    case APPCOMMAND_MEDIA_PLAY_PAUSE:
      commands.toggle();
      return true;
    case APPCOMMAND_MEDIA_PLAY:
      commands.play();
      return true;
    // A live stream cannot pause: Pause stops it, and a stopped stream stays stopped.
    case APPCOMMAND_MEDIA_PAUSE:
    case APPCOMMAND_MEDIA_STOP:
      commands.stop();
      return true;
    default:
      return false;
  }
}

// Whether the message was ours, and answered.
bool MediaControls::State::answer(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created) {
    add_button();
    return false;  // others may want to hear of it too
  }
  if (message == WM_COMMAND && HIWORD(wparam) == THBN_CLICKED && LOWORD(wparam) == BUTTON_ID) {
    // What the button reads is what it does.
    if (shown.playing) {
      commands.stop();
    } else {
      commands.play();
    }
    return true;
  }
  if (message == WM_APPCOMMAND) return answer_app_command(GET_APPCOMMAND_LPARAM(lparam));
  return false;
}

MediaControls::State::~State() {
  subclass.reset();
  g_controls = nullptr;
  if (taskbar != nullptr) taskbar->Release();
  if (com_started) CoUninitialize();
}

std::expected<MediaControls, MediaControlsError> MediaControls::open(MediaCommands commands,
                                                                     const MediaState& state) {
  if (g_controls != nullptr) {
    return std::unexpected(MediaControlsError{MediaControlsError::Kind::Failed, "already open"});
  }
  const HWND window = thread_window();
  if (window == nullptr) {
    return std::unexpected(
        MediaControlsError{MediaControlsError::Kind::Failed, "no window on this thread"});
  }
  auto controls = std::make_unique<State>();
  controls->commands = std::move(commands);
  controls->shown = state;
  controls->window = window;
  g_controls = controls.get();
  controls->subclass.emplace(window, answer_media_messages, g_original);
  return MediaControls(std::move(controls));
}

MediaControls::MediaControls(std::unique_ptr<State> state) : state_(std::move(state)) {}
MediaControls::MediaControls(MediaControls&&) noexcept = default;
MediaControls& MediaControls::operator=(MediaControls&&) noexcept = default;
MediaControls::~MediaControls() = default;

void MediaControls::show(const MediaState& state) {
  if (state == state_->shown) return;
  const bool was_playing = std::exchange(state_->shown, state).playing;
  if (was_playing != state.playing) state_->update_button();
}

}  // namespace pellowin
