// The system's event sources that the window's thread serves between two frames. Linux: GLib's
// default main context, where the accessibility bridge's and the desktop's D-Bus connections
// deliver their calls and signals. Windows: nothing, since those calls come as window messages,
// which SDL's event pump dispatches.
#pragma once

#include <functional>
#include <memory>

namespace pellowin {

class MainContextPump {
 public:
  // `wake` is called, from another thread, when a source is ready to be dispatched: it must wake
  // the window's loop (and do nothing else).
  explicit MainContextPump(std::function<void()> wake);
  MainContextPump(const MainContextPump&) = delete;
  MainContextPump& operator=(const MainContextPump&) = delete;
  ~MainContextPump();

  // Runs whatever is ready, without waiting; afterwards `wake` says when more is.
  void dispatch();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace pellowin
