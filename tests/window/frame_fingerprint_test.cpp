// The fingerprint that lets the window skip presenting an unchanged frame, over frames that a
// headless ImGui lays out: each part of the draw data that decides the pixels changes it, even
// where the panel alone would rarely change just that part.
#include "window/frame_fingerprint.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellowin {
namespace {

class FrameFingerprintTest : public testing::Test {
 protected:
  FrameFingerprintTest() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(320.0f, 240.0f);
    io.DeltaTime = 1.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // builds the font
    draw("");  // a window's first frame differs from the next ones
  }
  ~FrameFingerprintTest() override { ImGui::DestroyContext(context_); }

  // Lays out a panel of `lines` as the window does, with a clipped child region, and returns
  // its draw data, valid until the next frame.
  ImDrawData& draw(const std::string& lines) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::Button("Play");
    ImGui::BeginChild("##list", ImVec2(200.0f, 100.0f), true);
    ImGui::TextUnformatted(lines.c_str());
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    return *ImGui::GetDrawData();
  }

  ImGuiContext* context_ = ImGui::CreateContext();
};

TEST_F(FrameFingerprintTest, FramesLaidOutAlikeAreEqualAndAnotherTextDiffers) {
  const std::uint64_t first = frame_fingerprint(draw("One entry"));
  EXPECT_EQ(frame_fingerprint(draw("One entry")), first);
  EXPECT_NE(frame_fingerprint(draw("One entrz")), first);
  EXPECT_NE(frame_fingerprint(draw("One entry\nAnother entry")), first);
}

struct Change {
  const char* what;
  std::function<void(ImDrawData&)> apply;
};

ImDrawList& last_list(ImDrawData& data) { return *data.CmdLists[data.CmdListsCount - 1]; }
ImDrawCmd& first_command(ImDrawData& data) { return last_list(data).CmdBuffer[0]; }

TEST_F(FrameFingerprintTest, AnyChangeThatCanChangeThePixelsChangesIt) {
  static int other_texture = 0;
  const std::vector<Change> changes = {
      {"a vertex's position", [](ImDrawData& d) { last_list(d).VtxBuffer[0].pos.x += 1.0f; }},
      {"a vertex's texture position",
       [](ImDrawData& d) { last_list(d).VtxBuffer[0].uv.y += 0.5f; }},
      {"a vertex's colour", [](ImDrawData& d) { last_list(d).VtxBuffer[0].col ^= 0x01000000u; }},
      {"an index", [](ImDrawData& d) { last_list(d).IdxBuffer[0] += 1; }},
      {"a clip rectangle", [](ImDrawData& d) { first_command(d).ClipRect.z -= 1.0f; }},
      {"a texture", [](ImDrawData& d) { first_command(d).TextureId = &other_texture; }},
      {"a vertex offset", [](ImDrawData& d) { first_command(d).VtxOffset += 1; }},
      {"an index offset", [](ImDrawData& d) { first_command(d).IdxOffset += 3; }},
      {"an index count", [](ImDrawData& d) { first_command(d).ElemCount -= 3; }},
      {"a command less", [](ImDrawData& d) { last_list(d).CmdBuffer.pop_back(); }},
      {"a list less", [](ImDrawData& d) { --d.CmdListsCount; }},
      {"the display's position", [](ImDrawData& d) { d.DisplayPos.y += 1.0f; }},
      {"the display's size", [](ImDrawData& d) { d.DisplaySize.x += 1.0f; }},
      {"the framebuffer's scale", [](ImDrawData& d) { d.FramebufferScale.x = 2.0f; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ImDrawData& data = draw("One entry");
    ASSERT_GE(data.CmdListsCount, 2);
    ASSERT_GE(last_list(data).CmdBuffer.Size, 1);
    const std::uint64_t unchanged = frame_fingerprint(data);
    change.apply(data);
    EXPECT_NE(frame_fingerprint(data), unchanged);
  }
}

}  // namespace
}  // namespace pellowin
