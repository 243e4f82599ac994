// The program's window as the Windows parts of this folder meet it: found from its thread, and
// answering some messages itself before SDL's procedure sees them.
#pragma once

#include <windows.h>

namespace pellowin {

// The visible top-level window of the calling thread: SDL's, which the calling thread created.
inline HWND thread_window() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        if (!IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Puts `procedure` in front of the window's procedure, until it goes. `original` receives the
// procedure before, to which `procedure` hands what it does not answer; it outlives this (a
// static of the caller's): when another procedure was put in front since, `procedure` stays in
// the chain after this goes and must then hand everything on.
class WindowSubclass {
 public:
  WindowSubclass(HWND window, WNDPROC procedure, WNDPROC& original)
      : window_(window), procedure_(procedure) {
    original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
    original_ = original;
  }
  WindowSubclass(const WindowSubclass&) = delete;
  WindowSubclass& operator=(const WindowSubclass&) = delete;
  ~WindowSubclass() {
    const auto in_place = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window_, GWLP_WNDPROC));
    if (IsWindow(window_) && in_place == procedure_) {
      SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    }
  }

 private:
  HWND window_;
  WNDPROC procedure_;
  WNDPROC original_ = nullptr;
};

}  // namespace pellowin
