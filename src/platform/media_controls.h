// The desktop's media controls: what they show of the stream and the commands they send. The
// program binds no key of its own; the desktop decides which keys and buttons send these.
//
// Linux: MPRIS2 on the session bus (GDBus), served from GLib's default main context, which the
// window's thread runs (platform/main_context.h). Windows: a Play/Stop button under the taskbar's
// preview of the window, and the keyboard's media keys while the window has the focus, both as
// messages to the window's procedure.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace pellowin {

// Each is called on the window's thread.
struct MediaCommands {
  std::function<void()> play;
  std::function<void()> stop;
  std::function<void()> toggle;            // stop when playing, play when stopped
  std::function<void(double)> set_volume;  // as asked; the receiver clamps it
  std::function<void()> raise;             // show the window
  std::function<void()> quit;              // close the window as its close button does
};

struct MediaState {
  bool playing = false;  // also while the stream starts
  std::string quality;   // its label, e.g. "HQ"
  double volume = 1.0;   // 0..1
  bool operator==(const MediaState&) const = default;
};

struct MediaControlsError {
  enum class Kind {
    NoDesktop,  // nothing to offer them to (no session bus): no fault of anyone's
    Failed,
  };
  Kind kind = Kind::Failed;
  std::string text;
};

class MediaControls {
 public:
  // Offers the controls to the desktop, showing `state`. On the window's thread, once the window
  // exists.
  static std::expected<MediaControls, MediaControlsError> open(MediaCommands commands,
                                                               const MediaState& state);

  MediaControls(MediaControls&&) noexcept;
  MediaControls& operator=(MediaControls&&) noexcept;
  ~MediaControls();

  // Shows `state`, announcing what changed since the last one.
  void show(const MediaState& state);

  struct State;

 private:
  explicit MediaControls(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellowin
