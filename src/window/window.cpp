#include "window/window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/display.h"
#include "platform/main_context.h"
#include "ui/keyboard.h"
#include "window/accessibility.h"
#include "window/desktop_identity.h"
#include "window/event_batch.h"
#include "window/frame_fingerprint.h"
#include "window/glyph_atlas.h"

namespace pellowin {
namespace {

constexpr float FONT_SIZE = 13.0f;  // from 18 px up the request row no longer fits 320 points
constexpr const char* GLSL_VERSION = "#version 130";
constexpr int IDLE_WAKE_MS = 1000;  // a list replaced by a refresh thread shows within a second
// A popup opened by an input is hidden in its first frame, so two more frames follow each input.
constexpr int FRAMES_AFTER_INPUT = 3;
constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoBringToFrontOnFocus;

template <typename Release>
class OnExit {
 public:
  explicit OnExit(Release release) : release_(std::move(release)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { release_(); }

 private:
  Release release_;
};

std::unexpected<WindowError> sdl_failure(WindowError::Kind kind) {
  return std::unexpected(WindowError{kind, SDL_GetError()});
}

int scaled(float points, float scale) { return static_cast<int>(std::lround(points * scale)); }

// SDL falls back to invisible drivers when no display can be reached; nobody would see the window.
bool is_invisible_driver(std::string_view driver) {
  return driver == "offscreen" || driver == "dummy";
}

void apply_size_limits(SDL_Window* window, const WindowOptions& options, float scale) {
  if (options.min_inner_size) {
    SDL_SetWindowMinimumSize(window, scaled(options.min_inner_size->width, scale),
                             scaled(options.min_inner_size->height, scale));
  }
  if (options.max_inner_size) {
    SDL_SetWindowMaximumSize(window, scaled(options.max_inner_size->width, scale),
                             scaled(options.max_inner_size->height, scale));
  }
}

void configure_imgui(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is stored between runs
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::StyleColorsDark();
  ImGui::GetStyle().ScaleAllSizes(scale);
}

// Wakes the window's loop from any thread, where the event could be registered.
std::function<void()> waker(Uint32 wake_event) {
  if (wake_event == static_cast<Uint32>(-1)) return [] {};
  return [wake_event] {
    SDL_Event event{};
    event.type = wake_event;
    SDL_PushEvent(&event);
  };
}

// The system's event sources, the accessibility bridge and the event by which they wake the
// window's loop.
struct Accessibility {
  Uint32 wake_event = SDL_RegisterEvents(1);
  MainContextPump main_context{waker(wake_event)};
  std::optional<AccessibilityBridge> bridge;
};

// The bridge, when the system has one. A window without it works as before.
void open_accessibility(std::string_view title, Accessibility& accessibility) {
  if (accessibility.wake_event == static_cast<Uint32>(-1)) return;
  auto bridge = AccessibilityBridge::open(std::string(title), waker(accessibility.wake_event));
  if (!bridge) {
    log_warn("screen readers cannot see the window: " + bridge.error().text());
    return;
  }
  accessibility.bridge = std::move(*bridge);
}

// Waits for input (or the idle wake-up) and hands it to ImGui. Returns false once the user asked
// to close the window. The bridge's wake-up is no input: what it brings comes through serve().
bool take_events(Uint32 window_id, const EventHook& event_hook, Uint32 wake_event,
                 int& frames_owed) {
  bool first = true;
  const auto next = [&]() -> std::optional<SDL_Event> {
    SDL_Event event;
    const bool wait = first && frames_owed == 0;
    first = false;
    const int got = wait ? SDL_WaitEventTimeout(&event, IDLE_WAKE_MS) : SDL_PollEvent(&event);
    if (got == 0) return std::nullopt;
    return event;
  };
  const auto handle = [&](const SDL_Event& event) {
    if (event.type == wake_event) return;
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event_hook) event_hook(event);
    frames_owed = FRAMES_AFTER_INPUT;
  };
  return take_event_batch(next, handle, window_id) != BatchEnd::CloseRequested;
}

void draw_full_window_panel(PanelDraw& draw_panel, AccessibleFrame& frame, ShownCodepoints& shown) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("##panel", nullptr, PANEL_FLAGS);
  draw_panel(frame, shown);
  ImGui::End();
}

// Lays out the panel into ImGui's draw data: CPU work only, nothing reaches the screen yet.
void lay_out_frame(PanelDraw& draw_panel, AccessibleFrame& frame, ShownCodepoints& shown) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  map_enter_to_activate();
  take_tab_press();
  ImGui::NewFrame();
  draw_full_window_panel(draw_panel, frame, shown);
  ImGui::Render();
}

// Hands the renderer the rebuilt atlas; ImGui's copy of its pixels (a few MB) is not needed then.
void upload_font_texture() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  ImGui::GetIO().Fonts->ClearTexData();
}

// The window as the frame that holds the panel's items.
AccessibleNode window_node(SDL_Window* window) {
  AccessibleNode node;
  node.id = "window";
  node.role = AccessibleRole::Frame;
  node.name = SDL_GetWindowTitle(window);
  SDL_GetWindowSize(window, &node.rect.width, &node.rect.height);
  return node;
}

// Lays out a frame with the screen reader's requests applied, and shows the screen reader the
// items drawn. Returns whether there were requests: they act as input does. A frame laid out again
// for new glyphs applies none of them a second time.
bool build_frame(SDL_Window* window, GlyphAtlas& glyphs, PanelDraw& draw_panel,
                 Accessibility& accessibility) {
  accessibility.main_context.dispatch();
  std::optional<AccessibilityBridge>& bridge = accessibility.bridge;
  std::vector<AddressedRequest> requests;
  if (bridge) requests = bridge->serve();
  const bool requested = !requests.empty();
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(window, &x, &y);
  std::optional<AccessibleFrame> frame;
  const auto lay_out = [&](ShownCodepoints& shown) {
    frame.emplace(std::exchange(requests, {}), x, y);
    frame->open(window_node(window));
    lay_out_frame(draw_panel, *frame, shown);
    frame->close();
  };
  glyphs.lay_out_frame(lay_out, upload_font_texture);
  if (bridge) bridge->publish(*frame);
  return requested;
}

void present_frame(SDL_Window* window) {
  const ImGuiIO& io = ImGui::GetIO();
  glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
             static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
}

void run_event_loop(SDL_Window* window, const std::string& startup_id, GlyphAtlas& glyphs,
                    PanelDraw& draw_panel, const EventHook& event_hook,
                    Accessibility& accessibility) {
  const Uint32 window_id = SDL_GetWindowID(window);
  int frames_owed = FRAMES_AFTER_INPUT;  // the first frames lay the panel out
  build_frame(window, glyphs, draw_panel, accessibility);
  present_frame(window);
  complete_startup_notification(window, startup_id);
  std::uint64_t presented = frame_fingerprint(*ImGui::GetDrawData());
  // The first frame gave the font's pixels to the renderer; ImGui's copies of them (a few MB)
  // are no longer needed.
  ImGui::GetIO().Fonts->ClearTexData();
  while (take_events(window_id, event_hook, accessibility.wake_event, frames_owed)) {
    // Every event handled leaves frames owed: with none, the wait timed out and only another
    // thread (a refreshed queue, a stream that started) or the passing time (a cursor's blink)
    // can have changed the panel. Such a frame is presented only when it differs from the last
    // one presented, so an idle window does not wake the GL driver every second.
    bool idle_wake = frames_owed == 0;
    if (build_frame(window, glyphs, draw_panel, accessibility)) {
      idle_wake = false;
      frames_owed = FRAMES_AFTER_INPUT;
    }
    const std::uint64_t fingerprint = frame_fingerprint(*ImGui::GetDrawData());
    if (!idle_wake || fingerprint != presented) {
      present_frame(window);
      presented = fingerprint;
    }
    if (frames_owed > 0) --frames_owed;
  }
}

void set_gl_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

}  // namespace

std::string WindowError::text() const {
  switch (kind) {
    case Kind::VideoSystem:
      return "cannot start the video system: " + detail;
    case Kind::NoDisplay:
      return "no display to open the window on (video driver \"" + detail + "\")";
    case Kind::Window:
      return "cannot create the window: " + detail;
    case Kind::GlContext:
      return "cannot create the OpenGL context: " + detail;
    case Kind::ImGuiPlatform:
      return "cannot attach ImGui to the window";
    case Kind::Renderer:
      return "cannot start the OpenGL renderer";
  }
  return {};
}

std::expected<void, WindowError> run_window(std::string_view title, const WindowOptions& options,
                                            PanelDraw draw_panel, EventHook event_hook) {
  // Whatever the panel owns goes with the run, also when the window fails to open.
  OnExit release_panel([&draw_panel] { draw_panel = nullptr; });
  prepare_display_scaling();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return sdl_failure(WindowError::Kind::VideoSystem);
  OnExit quit_video([] { SDL_QuitSubSystem(SDL_INIT_VIDEO); });
  const std::string_view driver = SDL_GetCurrentVideoDriver();
  if (is_invisible_driver(driver)) {
    return std::unexpected(WindowError{WindowError::Kind::NoDisplay, std::string(driver)});
  }

  set_gl_attributes();
  const float scale = display_scale();
  const std::string window_title(title);
  std::unique_ptr<SDL_Window, decltype(&SDL_DestroyWindow)> window(
      SDL_CreateWindow(window_title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       scaled(options.inner_size.width, scale),
                       scaled(options.inner_size.height, scale),
                       SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI),
      &SDL_DestroyWindow);
  if (!window) return sdl_failure(WindowError::Kind::Window);
  apply_size_limits(window.get(), options, scale);

  std::unique_ptr<void, decltype(&SDL_GL_DeleteContext)> gl_context(
      SDL_GL_CreateContext(window.get()), &SDL_GL_DeleteContext);
  if (!gl_context) return sdl_failure(WindowError::Kind::GlContext);
  SDL_GL_MakeCurrent(window.get(), gl_context.get());
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  OnExit destroy_imgui([] { ImGui::DestroyContext(); });
  configure_imgui(scale);
  GlyphAtlas glyphs(FONT_SIZE * scale);
  if (!ImGui_ImplSDL2_InitForOpenGL(window.get(), gl_context.get())) {
    return std::unexpected(WindowError{WindowError::Kind::ImGuiPlatform, {}});
  }
  OnExit shutdown_platform([] { ImGui_ImplSDL2_Shutdown(); });
  if (!ImGui_ImplOpenGL3_Init(GLSL_VERSION)) {
    return std::unexpected(WindowError{WindowError::Kind::Renderer, {}});
  }
  OnExit shutdown_renderer([] { ImGui_ImplOpenGL3_Shutdown(); });
  SDL_StartTextInput();

  Accessibility accessibility;
  open_accessibility(title, accessibility);
  run_event_loop(window.get(), options.startup_id, glyphs, draw_panel, event_hook, accessibility);
  return {};
}

}  // namespace pellowin
