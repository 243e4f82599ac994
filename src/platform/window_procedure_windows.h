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

// Puts `procedure` in front of the window's procedure, until it goes. `procedure` hands what it
// does not answer on to original(). Whoever puts a procedure in front later takes it away first;
// a procedure put back past this one at the end of the window's loop leaves nothing to undo.
class WindowSubclass {
 public:
  WindowSubclass(HWND window, WNDPROC procedure)
      : window_(window),
        procedure_(procedure),
        original_(reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)))) {}
  WindowSubclass(const WindowSubclass&) = delete;
  WindowSubclass& operator=(const WindowSubclass&) = delete;
  ~WindowSubclass() {
    const auto in_place = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window_, GWLP_WNDPROC));
    if (IsWindow(window_) && in_place == procedure_) {
      SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    }
  }

  LRESULT original(HWND window, UINT message, WPARAM wparam, LPARAM lparam) const {
    return CallWindowProcW(original_, window, message, wparam, lparam);
  }

 private:
  HWND window_;
  WNDPROC procedure_;
  WNDPROC original_;
};

}  // namespace pellowin
