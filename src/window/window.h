// The single application window: SDL2 + OpenGL 3 shell around one full-window Dear ImGui panel.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ui/accessible_frame.h"
#include "ui/shown_text.h"

union SDL_Event;

namespace pellowin {

// Logical points; the window multiplies them by the display's scale factor.
struct WindowSize {
  float width = 0.0f;
  float height = 0.0f;
};

struct WindowOptions {
  WindowSize inner_size{800.0f, 600.0f};
  std::optional<WindowSize> min_inner_size;
  std::optional<WindowSize> max_inner_size;
  std::string startup_id;  // the launcher's startup notification, ended once the window shows
};

// Why the window could not be run.
struct WindowError {
  enum class Kind { VideoSystem, NoDisplay, Window, GlContext, ImGuiPlatform, Renderer };
  Kind kind;
  std::string detail;  // SDL's words; for NoDisplay the video driver SDL fell back to

  // A readable description, what start-up prints after "Error: ".
  std::string text() const;
};
static_assert(ErrorValue<WindowError>);

// Sees every event before the panel does, e.g. the audio output's device events.
using EventHook = std::function<void(const SDL_Event&)>;

// Draws the panel's items, adding them to the frame that screen readers see and the text they
// show to the codepoints that the font must have.
using PanelDraw = std::move_only_function<void(AccessibleFrame&, ShownCodepoints&)>;

// Opens the window titled `title` and calls `draw_panel` once per drawn frame inside a panel that
// fills the window, until the user closes it. `draw_panel` (and whatever it owns) is released
// before this returns. Screen readers see the window through the system's accessibility bridge
// where there is one.
std::expected<void, WindowError> run_window(std::string_view title, const WindowOptions& options,
                                            PanelDraw draw_panel, EventHook event_hook = {});

}  // namespace pellowin
