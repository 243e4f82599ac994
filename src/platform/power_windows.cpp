// The window thread's execution state keeps the system from sleeping for idleness while the radio
// plays (not the display: the screensaver and the lock come as ever); WM_POWERBROADCAST says
// when it suspends anyway.
#include <windows.h>

#include <optional>
#include <utility>

#include "platform/power.h"
#include "platform/window_procedure_windows.h"

namespace pellowin {

struct SleepWatch::State {
  std::function<void()> suspending;
  bool awake = false;
  std::optional<WindowSubclass> subclass;  // none without a window to hear through
};

namespace {

SleepWatch::State* g_watch = nullptr;  // one per process, for the window procedure
WNDPROC g_original = nullptr;          // the procedure ours hands everything on to

// Once the watch has gone, the procedure may stay in the chain: it then only hands on.
LRESULT CALLBACK answer_power_messages(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_watch != nullptr && message == WM_POWERBROADCAST && wparam == PBT_APMSUSPEND) {
    g_watch->suspending();
  }
  return CallWindowProcW(g_original, window, message, wparam, lparam);
}

}  // namespace

SleepWatch::SleepWatch(std::function<void()> suspending) : state_(std::make_unique<State>()) {
  state_->suspending = std::move(suspending);
  const HWND window = thread_window();
  if (g_watch != nullptr || window == nullptr) return;
  g_watch = state_.get();
  state_->subclass.emplace(window, answer_power_messages, g_original);
}

SleepWatch::~SleepWatch() {
  keep_awake(false);
  if (g_watch == state_.get()) {
    state_->subclass.reset();
    g_watch = nullptr;
  }
}

void SleepWatch::keep_awake(bool awake) {
  if (awake == state_->awake) return;
  state_->awake = awake;
  SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

}  // namespace pellowin
