// Drives the panel through real ImGui frames without a window or GPU, and reads back the text
// that ImGui actually laid out from the frame's vertex buffer.
#pragma once

#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/keyboard.h"

namespace pellowin::test {

// One visual line of text as drawn: its top edge, the left edge of its first glyph, the right
// edge of its last glyph and its characters (a gap wider than a glyph's advance reads as one
// space).
struct DrawnLine {
  float top = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
  std::string text;
};

class HeadlessImGui {
 public:
  explicit HeadlessImGui(ImVec2 display_size = {320.0f, 240.0f}) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    map_keys(io);
    build_font_atlas();
  }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }

  using Draw = std::function<void()>;

  // One whole frame with `draw` inside a borderless panel that fills the display, as the
  // window does it, with the window's keyboard mapping.
  void frame(const Draw& draw) {
    ImGuiIO& io = ImGui::GetIO();
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);  // as the SDL backend
    map_enter_to_activate();
    take_tab_press();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    panel_ = ImGui::GetCurrentWindow();
    draw();
    ImGui::End();
    ImGui::Render();
  }

  void frames(int count, const Draw& draw) {
    for (int i = 0; i < count; ++i) frame(draw);
  }

  ImGuiWindow* panel() const { return panel_; }

  // From the next frame on, text is drawn in the font of `file` at `pixels` size, as the window
  // draws it, instead of ImGui's own font: its `ranges` of codepoints (by default, ImGui's
  // Latin-1). False when the file cannot be read.
  bool use_font_file(const std::filesystem::path& file, float pixels,
                     const ImWchar* ranges = nullptr) {
    std::error_code missing;
    if (!std::filesystem::is_regular_file(file, missing)) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = io.Fonts->AddFontFromFileTTF(file.string().c_str(), pixels, nullptr, ranges);
    build_font_atlas();
    return io.FontDefault != nullptr;
  }

  // An open popup, such as a combo's list ("##Combo_00").
  static ImGuiWindow* window_named(const char* name) { return ImGui::FindWindowByName(name); }

  // The screen rectangle of the item `label` in `window` (the panel by default), found by its
  // ID: keyboard focus is put on it and ImGui reports the focused item's rectangle after a frame.
  ImRect item_rect(const char* label, const Draw& draw, ImGuiWindow* window = nullptr) {
    if (window == nullptr) window = panel_;
    ImGui::SetFocusID(window->GetID(label), window);
    frame(draw);
    return ImGui::WindowRectRelToAbs(window, window->NavRectRel[ImGuiNavLayer_Main]);
  }

  // Gives `label` keyboard focus with the focus highlight shown, as arrow keys leave it.
  void focus(const char* label, const Draw& draw) {
    ImGui::SetFocusID(panel_->GetID(label), panel_);
    GImGui->NavDisableHighlight = false;
    frame(draw);
  }

  bool has_focus(const char* label) const { return GImGui->NavId == panel_->GetID(label); }

  // Mouse over `at`, then one frame pressed and one released (with Ctrl held if asked).
  void click_at(ImVec2 at, const Draw& draw, bool with_ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(draw);
    io.KeyCtrl = with_ctrl;
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    io.KeyCtrl = false;
  }

  void click(const char* label, const Draw& draw, ImGuiWindow* window = nullptr,
             bool with_ctrl = false) {
    click_at(item_rect(label, draw, window).GetCenter(), draw, with_ctrl);
  }

  // One frame with the key down, one with it released.
  void press(SDL_Scancode key, const Draw& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    frame(draw);
    io.KeysDown[key] = false;
    frame(draw);
  }

  void type(const char* utf8_text, const Draw& draw) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8_text);
    frame(draw);
  }

  // The glyphs of the last frame, grouped into lines top to bottom, left to right.
  std::vector<DrawnLine> drawn_lines() const {
    std::vector<PlacedGlyph> glyphs = placed_glyphs();
    std::sort(glyphs.begin(), glyphs.end(), [](const PlacedGlyph& a, const PlacedGlyph& b) {
      return a.line_top != b.line_top ? a.line_top < b.line_top : a.pen_x < b.pen_x;
    });
    std::vector<DrawnLine> lines;
    const PlacedGlyph* previous = nullptr;
    for (const PlacedGlyph& placed : glyphs) {
      if (previous == nullptr || std::abs(placed.line_top - previous->line_top) > 0.5f) {
        lines.push_back({placed.line_top, placed.pen_x, placed.pen_x, {}});
      } else if (placed.pen_x > previous->pen_x + previous->glyph->AdvanceX + 0.5f) {
        lines.back().text += ' ';
      }
      lines.back().text += utf8(placed.glyph->Codepoint);
      lines.back().right = placed.pen_x + placed.glyph->X1;
      previous = &placed;
    }
    return lines;
  }

  std::vector<std::string> drawn_texts() const {
    std::vector<std::string> texts;
    for (const DrawnLine& line : drawn_lines()) texts.push_back(line.text);
    return texts;
  }

 private:
  struct PlacedGlyph {
    const ImFontGlyph* glyph;
    float line_top;  // the pen position the glyph was drawn from
    float pen_x;
  };

  static void build_font_atlas() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
  }

  // The SDL backend's mapping: keys are indexed by scancode.
  static void map_keys(ImGuiIO& io) {
    const std::pair<ImGuiKey_, SDL_Scancode> keys[] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},
        {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
        {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
        {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
        {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
        {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
        {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
        {ImGuiKey_Home, SDL_SCANCODE_HOME},
        {ImGuiKey_End, SDL_SCANCODE_END},
        {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
        {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
        {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
        {ImGuiKey_Space, SDL_SCANCODE_SPACE},
        {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
        {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
        {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
        {ImGuiKey_A, SDL_SCANCODE_A},
        {ImGuiKey_C, SDL_SCANCODE_C},
        {ImGuiKey_V, SDL_SCANCODE_V},
        {ImGuiKey_X, SDL_SCANCODE_X},
        {ImGuiKey_Y, SDL_SCANCODE_Y},
        {ImGuiKey_Z, SDL_SCANCODE_Z},
    };
    for (const auto& [key, scancode] : keys) io.KeyMap[key] = scancode;
  }

  static std::string utf8(unsigned int codepoint) {
    char buffer[5] = {};
    return ImTextCharToUtf8(buffer, codepoint);
  }

  // ImFont::RenderText writes each visible glyph as one quad whose corners carry the glyph's
  // texture coordinates in the order (U0,V0) (U1,V0) (U1,V1) (U0,V1).
  std::vector<PlacedGlyph> placed_glyphs() const {
    const ImFont* font = ImGui::GetDefaultFont();
    std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (glyph.Visible) by_corner[{glyph.U0, glyph.V0}] = &glyph;
    }
    std::vector<PlacedGlyph> placed;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list) {
      const ImVector<ImDrawVert>& vertices = data->CmdLists[list]->VtxBuffer;
      for (int i = 0; i + 3 < vertices.Size; ++i) {
        const auto found = by_corner.find({vertices[i].uv.x, vertices[i].uv.y});
        if (found == by_corner.end()) continue;
        const ImFontGlyph* glyph = found->second;
        if (!is_glyph_quad(vertices, i, *glyph)) continue;
        placed.push_back({glyph, vertices[i].pos.y - glyph->Y0, vertices[i].pos.x - glyph->X0});
        i += 3;
      }
    }
    return placed;
  }

  static bool is_glyph_quad(const ImVector<ImDrawVert>& v, int i, const ImFontGlyph& g) {
    return v[i + 1].uv.x == g.U1 && v[i + 1].uv.y == g.V0 && v[i + 2].uv.x == g.U1 &&
           v[i + 2].uv.y == g.V1 && v[i + 3].uv.x == g.U0 && v[i + 3].uv.y == g.V1;
  }

  ImGuiContext* context_ = nullptr;
  ImGuiWindow* panel_ = nullptr;
};

}  // namespace pellowin::test
