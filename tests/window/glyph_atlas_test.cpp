// The atlas gains the glyphs of text that the UI font lacks (Chinese, Japanese, Korean, Thai,
// emoji, also beyond U+FFFF) when a frame first shows it, within that frame: ImGui frames without
// a window, with the system's real fonts.
#include "window/glyph_atlas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/queue_list.h"
#include "platform/display.h"
#include "ui/headless_imgui.h"
#include "ui/panel.h"

namespace pellowin {
namespace {

using test::HeadlessImGui;
using ::testing::ElementsAre;

constexpr float FONT_PIXELS = 13.0f;  // as the window draws

// The glyph of `codepoint` in the panel's font; none for one beyond what ImWchar holds (with
// 16-bit ImWchar, ImGui shows those as U+FFFD).
const ImFontGlyph* glyph_of(char32_t codepoint) {
  if (codepoint > IM_UNICODE_CODEPOINT_MAX) return nullptr;
  return ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(codepoint));
}

std::string utf8(char32_t codepoint) {
  char buffer[5];
  return ImTextCharToUtf8(buffer, static_cast<unsigned int>(codepoint));
}

class GlyphAtlasTest : public testing::Test {
 protected:
  GlyphAtlasTest() { upload(); }

  // One frame of the queue list as the window builds it, with the uploads counted.
  std::vector<std::string> frame() {
    glyphs_.lay_out_frame(
        [&](ShownCodepoints& shown) {
          imgui_.frame([&] {
            AccessibleFrame items({}, 0, 0);
            draw_queue_list(queue_, items, shown);
          });
        },
        [&] { upload(); });
    return imgui_.drawn_texts();
  }

  // As the renderer does: takes the atlas's pixels, then ImGui's copy of them is dropped.
  void upload() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &texture_width_, &texture_height_);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(++uploads_)));
    io.Fonts->ClearTexData();
  }

  HeadlessImGui imgui_;
  GlyphAtlas glyphs_{FONT_PIXELS};
  QueueList queue_;
  int uploads_ = 0;
  int texture_width_ = 0;
  int texture_height_ = 0;
};

TEST_F(GlyphAtlasTest, TheFrameThatFirstShowsChineseJapaneseAndKoreanDrawsTheirGlyphs) {
  queue_.replace({"Latin first", "東京の夜 ソウル 서울의 밤 北京"});
  EXPECT_THAT(frame(), ElementsAre("Latin first", "東京の夜 ソウル 서울의 밤 北京"));
  EXPECT_EQ(uploads_, 2) << "the texture was made again once";
  const ImFont& font = *ImGui::GetFont();
  for (const ImWchar c : {u'東', u'の', u'ソ', u'서', u'밤'}) {
    EXPECT_NE(font.FindGlyphNoFallback(c), nullptr) << static_cast<int>(c);
  }
}

TEST_F(GlyphAtlasTest, TextAlreadyCoveredRebuildsNothing) {
  queue_.replace({"Plain Latin", "Ελληνικά, кириллица, עברית"});
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(uploads_, 1);

  queue_.replace({"東京"});
  frame();
  queue_.replace({"東京", "Plain Latin"});
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(uploads_, 2) << "only 東京 needed new glyphs";
}

// Thai, a colour emoji and Chinese come from the system's fonts as fontconfig finds them, the
// emoji in its colours, in the frame that first shows them.
TEST_F(GlyphAtlasTest, ThaiEmojiAndChineseAreDrawnFromTheSystemsFonts) {
  queue_.replace({"เพลงไทย", "⭐ 北京"});
  EXPECT_THAT(frame(), ElementsAre("เพลงไทย", "⭐ 北京"));
  EXPECT_EQ(uploads_, 2);
  const ImFont& font = *ImGui::GetFont();
  for (const ImWchar c : {u'เ', u'พ', u'ท', u'⭐', u'北'}) {
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(c);
    ASSERT_NE(glyph, nullptr) << static_cast<int>(c);
    EXPECT_GT(glyph->X1 - glyph->X0, 0.0f) << "a glyph with ink: " << static_cast<int>(c);
    EXPECT_LE(glyph->Y1 - glyph->Y0, 2.0f * FONT_PIXELS) << "at the text's size";
  }
  EXPECT_TRUE(font.FindGlyphNoFallback(u'⭐')->Colored);
  EXPECT_FALSE(font.FindGlyphNoFallback(u'ท')->Colored);
}

// Each entry's letters come from a font that fontconfig finds for them, drawn in its colours where
// a colour font has them (even where DejaVu Sans, nearer to the UI font, has them in monochrome:
// 😀), else in the text's colour.
TEST_F(GlyphAtlasTest, EachScriptAndEmojiIsDrawnWithAGlyphOfItsOwn) {
  const struct {
    const char* what;
    char32_t codepoint;
    bool coloured;
  } CASES[] = {
      {"Chinese", U'龍', false},
      {"Thai", U'ท', false},
      {"an emoji beyond U+FFFF", U'🎵', true},
      {"a red emoji", U'🍎', true},
      {"an emoji DejaVu Sans has too", U'😀', true},
      {"a playing card only DejaVu Sans has", U'🂡', false},
  };
  std::vector<std::string> entries;
  for (const auto& c : CASES) entries.push_back("x " + utf8(c.codepoint));
  queue_.replace(entries);
  EXPECT_EQ(frame(), entries);
  EXPECT_EQ(uploads_, 2);
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    const ImFontGlyph* glyph = glyph_of(c.codepoint);
    ASSERT_NE(glyph, nullptr);
    EXPECT_GT(glyph->X1 - glyph->X0, 0.0f) << "a glyph with ink";
    EXPECT_LE(glyph->Y1 - glyph->Y0, 2.0f * FONT_PIXELS) << "at the text's size";
    EXPECT_EQ(static_cast<bool>(glyph->Colored), c.coloured);
  }
}

// The Thai font's lines are taller than the UI font's, which does not make its letters smaller:
// ท stands as high as the Latin n.
TEST(GlyphAtlasSizeTest, ThaiLettersAreAsLargeAsLatinOnes) {
  HeadlessImGui imgui;
  GlyphAtlas glyphs(40.0f);  // large enough for a tenth to be a few pixels
  QueueList queue;
  queue.replace({"ท n"});
  glyphs.lay_out_frame(
      [&](ShownCodepoints& shown) {
        imgui.frame([&] {
          AccessibleFrame items({}, 0, 0);
          draw_queue_list(queue, items, shown);
        });
      },
      [] {});
  const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
  const auto height = [&](ImWchar c) {
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(c);
    return glyph == nullptr ? 0.0f : glyph->Y1 - glyph->Y0;
  };
  EXPECT_NEAR(height(u'ท'), height(u'n'), 0.1f * height(u'n'));
}

// While the field is being edited, ImGui draws its text as typed: Arabic unshaped, in its base
// letters, digits, vowel marks and punctuation. Those glyphs are in the atlas from the start, not
// only once a frame reports them, each with ink.
TEST_F(GlyphAtlasTest, UnshapedArabicHasItsGlyphsFromTheStart) {
  std::vector<ImWchar> arabic;
  for (ImWchar c = 0x0621; c <= 0x063A; ++c) arabic.push_back(c);  // letters
  for (ImWchar c = 0x0641; c <= 0x064A; ++c) arabic.push_back(c);
  for (ImWchar c = 0x064B; c <= 0x0652; ++c) arabic.push_back(c);  // vowel marks
  for (ImWchar c = 0x0660; c <= 0x0669; ++c) arabic.push_back(c);  // Arabic-Indic digits
  for (ImWchar c = 0x06F0; c <= 0x06F9; ++c) arabic.push_back(c);  // Persian digits
  for (const ImWchar c : {u'،', u'؛', u'؟', u'پ', u'چ', u'ژ', u'گ', u'ی'}) arabic.push_back(c);
  const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
  for (const ImWchar c : arabic) {
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(c);
    ASSERT_NE(glyph, nullptr) << std::hex << static_cast<int>(c);
    EXPECT_GT(glyph->X1 - glyph->X0, 0.0f)
        << "a glyph with ink: " << std::hex << static_cast<int>(c);
  }
  EXPECT_EQ(uploads_, 1);
}

// A codepoint that no font has is asked for once, then left as it is.
TEST_F(GlyphAtlasTest, AGlyphNoFontHasIsAskedForOnce) {
  queue_.replace({"\u0378 東京"});  // unassigned
  const auto first = frame();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].ends_with("東京")) << first[0];
  EXPECT_EQ(ImGui::GetFont()->FindGlyphNoFallback(0x0378), nullptr) << "pick one no font has";
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(uploads_, 2);

  queue_.replace({"\u0378 東京", "新しい曲"});
  EXPECT_THAT(frame(), ElementsAre(first[0], "新しい曲"));
  EXPECT_EQ(uploads_, 3);
}

// The glyphs come from the text shown: a long queue of CJK titles keeps the texture small.
TEST_F(GlyphAtlasTest, ManyTitlesKeepTheTextureSmall) {
  std::vector<std::string> titles;
  std::u32string all;
  for (char32_t c = U'一'; all.size() < 1000; c += 7) all += c;
  for (std::size_t i = 0; i < all.size(); i += 20) {
    std::string title;
    for (const char32_t c : all.substr(i, 20)) {
      char buffer[5];
      title += ImTextCharToUtf8(buffer, static_cast<unsigned int>(c));
    }
    titles.push_back(title);
  }
  queue_.replace(titles);
  frame();
  EXPECT_EQ(uploads_, 2);
  EXPECT_LE(static_cast<long>(texture_width_) * texture_height_, 1024L * 1024L);
}

// Colour bitmaps come in their font's one size (Noto Color Emoji's 109 pixels) and enter the atlas
// scaled to the text: every emoji below U+10000 that the UI font lacks, shown at once, takes no
// larger a texture than a Latin queue does.
TEST_F(GlyphAtlasTest, EveryEmojiAtOnceKeepsTheTextureSmall) {
  const ImFont& ui_font = *ImGui::GetIO().Fonts->Fonts[0];
  std::vector<char32_t> candidates;
  for (char32_t c = 0x2000; c <= 0xFFFF; ++c) {
    if (ui_font.FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
      candidates.push_back(c);
    }
  }
  std::string emoji;
  for (const FallbackFont& font : fallback_fonts_for(candidates)) {
    if (font.face.bitmap_size == 0.0) continue;
    for (const char32_t c : font.codepoints) {
      char buffer[5];
      emoji += ImTextCharToUtf8(buffer, static_cast<unsigned int>(c));
    }
  }
  ASSERT_TRUE(emoji.contains("⭐")) << "the emoji font is found";
  queue_.replace({emoji});
  std::string drawn;
  for (const std::string& line : frame()) drawn += line;  // wrapped at the window's edge
  EXPECT_EQ(drawn, emoji);
  EXPECT_EQ(uploads_, 2);
  EXPECT_LE(static_cast<long>(texture_width_) * texture_height_, 1024L * 512L)
      << texture_width_ << "x" << texture_height_;
}

// And every emoji of the blocks beyond U+FFFF too (U+1F000 to U+1FAFF, some 1300 with those
// above), shown a window's worth at a time and all kept in the atlas, takes no larger a texture
// than a thousand Chinese characters do.
TEST_F(GlyphAtlasTest, EveryEmojiKeepsTheTextureSmall) {
  const ImFont& ui_font = *ImGui::GetIO().Fonts->Fonts[0];
  std::vector<char32_t> candidates;
  for (char32_t c = 0x2000; c <= 0xFFFF; ++c) {
    if (ui_font.FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
      candidates.push_back(c);
    }
  }
  for (char32_t c = 0x1F000; c <= 0x1FAFF; ++c) candidates.push_back(c);
  std::vector<char32_t> emoji;
  for (const FallbackFont& font : fallback_fonts_for(candidates)) {
    if (font.face.bitmap_size > 0.0) {
      emoji.insert(emoji.end(), font.codepoints.begin(), font.codepoints.end());
    }
  }
  ASSERT_THAT(emoji, ::testing::IsSupersetOf({U'⭐', U'🎵', U'🍎'})) << "the emoji font is found";
  constexpr std::size_t PER_WINDOW = 250;  // as many as fit below the rows
  int windows = 0;
  for (std::size_t i = 0; i < emoji.size(); i += PER_WINDOW, ++windows) {
    std::string shown;
    for (std::size_t j = i; j < std::min(emoji.size(), i + PER_WINDOW); ++j) {
      shown += utf8(emoji[j]);
    }
    queue_.replace({shown});
    std::string drawn;
    for (const std::string& line : frame()) drawn += line;  // wrapped at the window's edge
    ASSERT_TRUE(drawn == shown) << "the emoji from the " << i << "th on";
  }
  EXPECT_EQ(uploads_, 1 + windows);
  EXPECT_LE(static_cast<long>(texture_width_) * texture_height_, 1024L * 1024L)
      << texture_width_ << "x" << texture_height_ << " for " << emoji.size() << " emoji";
}

}  // namespace
}  // namespace pellowin
