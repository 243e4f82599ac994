// The least an SDL2 + OpenGL 3 + Dear ImGui window costs while idle: the peer that bench.js
// measures beside the program's idle window. 320 x 240, one line of text, and it wakes once a
// second (or on an event) to draw a frame, as an event-driven ImGui window does at rest.
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <string>

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr int WAKE_MS = 1000;

struct Window {
  std::unique_ptr<SDL_Window, decltype(&SDL_DestroyWindow)> window{nullptr, &SDL_DestroyWindow};
  std::unique_ptr<void, decltype(&SDL_GL_DeleteContext)> context{nullptr, &SDL_GL_DeleteContext};
};

std::unexpected<std::string> sdl_failure(const char* what) {
  return std::unexpected(std::string(what) + ": " + SDL_GetError());
}

std::expected<Window, std::string> open_window() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Window result;
  result.window.reset(SDL_CreateWindow("Bench peer window", SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, WIDTH, HEIGHT,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN));
  if (!result.window) return sdl_failure("cannot open the window");
  result.context.reset(SDL_GL_CreateContext(result.window.get()));
  if (!result.context) return sdl_failure("cannot create the OpenGL context");
  SDL_GL_MakeCurrent(result.window.get(), result.context.get());
  SDL_GL_SetSwapInterval(1);
  return result;
}

void draw_frame(SDL_Window* window) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("peer", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::TextUnformatted("Nothing playing.");
  ImGui::End();
  ImGui::Render();
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
}

// Handles every waiting event; false once the window is asked to close.
bool handle_events(const SDL_Event& first) {
  SDL_Event event = first;
  do {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT) return false;
  } while (SDL_PollEvent(&event));
  return true;
}

void run(Window& window) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // leaves no file behind
  ImGui_ImplSDL2_InitForOpenGL(window.window.get(), window.context.get());
  ImGui_ImplOpenGL3_Init("#version 130");
  for (bool open = true; open;) {
    draw_frame(window.window.get());
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, WAKE_MS)) open = handle_events(event);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
}

// The window closes (context first) before the caller stops SDL.
int open_and_run() {
  std::expected<Window, std::string> window = open_window();
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().c_str());
    return 1;
  }
  run(*window);
  return 0;
}

}  // namespace

int main(int, char**) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "cannot start the video system: %s\n", SDL_GetError());
    return 1;
  }
  const int status = open_and_run();
  SDL_Quit();
  return status;
}
