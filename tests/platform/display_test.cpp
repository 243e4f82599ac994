// The panel's fonts as fontconfig finds them, in a font folder and configuration of the test's
// own: the UI font by its family, and for each codepoint it lacks the first font that has it.
#include "platform/display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_directory.h"

namespace pellowin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Debian's fonts of the packages the tests install, linked into the folder under names of ours.
const struct {
  const char* name;
  const char* system_file;
} FONTS[] = {
    {"ui.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"thai.ttf", "/usr/share/fonts/truetype/tlwg/Garuda.ttf"},
    {"cjk.ttc", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
    {"emoji.ttf", "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"},
};

class DisplayFontsTest : public testing::Test {
 protected:
  // Fontconfig reads its configuration once, at its first use in the process.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<test::TempDirectory>("pellowin-fonts");
    const std::filesystem::path fonts = folder_->path() / "fonts";
    std::filesystem::create_directory(fonts);
    for (const auto& font : FONTS)
      std::filesystem::create_symlink(font.system_file, fonts / font.name);
    const std::filesystem::path config = folder_->path() / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << fonts.string()
                          << "</dir>\n  <cachedir>" << (folder_->path() / "cache").string()
                          << "</cachedir>\n</fontconfig>\n";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::filesystem::path font(const char* name) { return folder_->path() / "fonts" / name; }

  static std::unique_ptr<test::TempDirectory> folder_;
};

std::unique_ptr<test::TempDirectory> DisplayFontsTest::folder_;

TEST_F(DisplayFontsTest, TheUiFontIsFoundByItsFamily) {
  const FontFace face = ui_font();
  EXPECT_EQ(face.file, font("ui.ttf"));
  EXPECT_EQ(face.bitmap_size, 0.0);
}

TEST_F(DisplayFontsTest, EachCodepointGoesToAFontThatHasIt) {
  const std::vector<char32_t> codepoints = {U'ท', U'東', U'⭐', U'京', U'ไ'};
  const std::vector<FallbackFont> found = fallback_fonts_for(codepoints);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].face.file, font("thai.ttf"));
  EXPECT_THAT(found[0].codepoints, ElementsAre(U'ท', U'ไ'));
  EXPECT_EQ(found[1].face.file, font("cjk.ttc"));
  EXPECT_THAT(found[1].codepoints, ElementsAre(U'東', U'京'));
  EXPECT_EQ(found[2].face.file, font("emoji.ttf"));
  EXPECT_THAT(found[2].codepoints, ElementsAre(U'⭐'));
  EXPECT_EQ(found[2].face.bitmap_size, 109.0) << "Noto Color Emoji's one size";
}

// Emoji come from the colour font where it has them, also those that the UI font, nearer to
// itself, has in monochrome (DejaVu Sans's emoticons); what only a monochrome font has comes
// from that one.
TEST_F(DisplayFontsTest, AColourFontGoesFirstForTheCodepointsItHas) {
  const std::vector<char32_t> codepoints = {U'😀', U'🂡', U'🎵'};
  const std::vector<FallbackFont> found = fallback_fonts_for(codepoints);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].face.file, font("emoji.ttf"));
  EXPECT_THAT(found[0].codepoints, ElementsAre(U'😀', U'🎵'));
  EXPECT_EQ(found[1].face.file, font("ui.ttf"));
  EXPECT_THAT(found[1].codepoints, ElementsAre(U'🂡'));
}

TEST_F(DisplayFontsTest, CodepointsNoFontHasAreLeftOut) {
  EXPECT_THAT(fallback_fonts_for(std::vector<char32_t>{0x0378, 0xFFFE}), IsEmpty());
}

}  // namespace
}  // namespace pellowin
