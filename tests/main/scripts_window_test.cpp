// Chinese, Japanese and Korean queue entries in the real window: drawn with their own glyphs,
// which the program adds to its font texture when the entries arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "main/program_fixture.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

class ScriptsWindow : public ProgramTest {
 protected:
  // Light pixels (glyphs on the dark background) along the first queue line, below the two rows.
  int ink_on_the_first_queue_line(const std::string& window) {
    int count = 0;
    for (int y = 58; y < 74; ++y) {
      for (int x = 8; x < 120; ++x) {
        const std::uint32_t colour = xvfb_.pixel(window, x, y);
        if ((colour & 0xff) > 0x80 && ((colour >> 8) & 0xff) > 0x80) ++count;
      }
    }
    return count;
  }

  // The ink of `entry` once the program has fetched a queue with it.
  int ink_of(const std::string& window, ChildProcess& program, const std::string& entry) {
    const std::size_t fetches = requests_to(standin_, "/queue").size();
    standin_.set_queue({entry});
    // The poller fetches every 5 s; the window draws at least once a second.
    EXPECT_TRUE(wait_for_requests(standin_, "/queue", fetches + 1, 15s));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(program.running()) << program.stderr_text();
    return ink_on_the_first_queue_line(window);
  }
};

// A character missing from the texture is drawn as the font's replacement character, the same
// shape whatever the character: many-stroked characters would leave no more ink than
// few-stroked ones.
TEST_F(ScriptsWindow, ChineseJapaneseAndKoreanAreDrawnWithTheirOwnGlyphs) {
  standin_.set_queue({});
  auto program = start_program();
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_until_drawn(window)) << program->stderr_text();

  const int chinese_few_strokes = ink_of(window, *program, "一二十丁");
  const int chinese_many_strokes = ink_of(window, *program, "龍鷹靈龜");
  const int japanese_and_korean_few = ink_of(window, *program, "ノへ 이으");
  const int japanese_and_korean_many = ink_of(window, *program, "ボ僕 뷁햏");
  EXPECT_GT(chinese_few_strokes, 10);
  EXPECT_GT(chinese_many_strokes, 2 * chinese_few_strokes);
  EXPECT_GT(japanese_and_korean_many, 3 * japanese_and_korean_few / 2);

  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
}

}  // namespace
}  // namespace pellowin::test
