// The machine's sleep: kept from coming for idleness while the radio plays, and heard of when
// it comes anyway. The screensaver and the screen lock are left to the desktop.
//
// Linux: logind's idle inhibitor and its PrepareForSleep signal, on the system bus (GDBus),
// served from GLib's default main context, which the window's thread runs. Windows: the window
// thread's execution state, and WM_POWERBROADCAST to the window's procedure.
#pragma once

#include <functional>
#include <memory>

namespace pellowin {

class SleepWatch {
 public:
  // On the window's thread, once the window exists. `suspending` is called there when the machine
  // is about to sleep. Where the system offers neither, the watch does nothing.
  explicit SleepWatch(std::function<void()> suspending);
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;
  ~SleepWatch();  // lets the machine sleep again

  // While `awake`, the machine does not sleep for idleness; the display may still sleep and lock.
  void keep_awake(bool awake);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace pellowin
