// A private X server (Xvfb) for tests of the real window, and the X tools that inspect it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellowin::test {

class Xvfb {
 public:
  Xvfb();  // starts Xvfb on a free display and waits until it accepts clients
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  std::string display() const { return display_; }  // ":N"
  // Environment entries for a child that should open its windows here.
  std::vector<std::string> child_environment() const;

  // Standard output of `command` (a shell command line) run against this display.
  std::string tool_output(const std::string& command) const;

  // The id of the first window whose name is exactly `title`, once it is mapped.
  std::optional<std::string> wait_for_window(const std::string& title,
                                             std::chrono::milliseconds limit) const;
  bool window_exists(const std::string& window) const;

  // The colour (0xRRGGBB) of one pixel of the window's content.
  std::uint32_t pixel(const std::string& window, int x, int y) const;
  // The colours of all of the window's content, row by row: equal when it looks the same.
  std::vector<std::uint32_t> pixels(const std::string& window) const;

  // Asks the window's client to close it as a window manager does (WM_DELETE_WINDOW).
  void send_close_request(const std::string& window) const;

  // Gives every character of `text` (UTF-8) that no key types yet a spare key of its own, for
  // good, as a keyboard with those keys would have. Otherwise `xdotool type` maps a spare key to
  // each such character just while it presses it, and a client that looks the key up only after
  // it was unmapped again (one slowed down by a sanitizer) gets no character.
  void add_keys_for(const std::string& text) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Counts the reports of the X server's DAMAGE extension on one window: one (or more) each time
// its content is drawn into, which with Mesa's software OpenGL is each frame its client presents
// (SDL_GL_SwapWindow), and nothing while the client presents nothing.
class DamageWatch {
 public:
  DamageWatch(const Xvfb& xvfb, const std::string& window);  // counts from here on
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;
  ~DamageWatch();

  // The reports since the watch began, once `wait` has passed.
  int reports(std::chrono::milliseconds wait = {});

 private:
  class Connection;
  std::unique_ptr<Connection> connection_;
  int reports_ = 0;
};

}  // namespace pellowin::test
