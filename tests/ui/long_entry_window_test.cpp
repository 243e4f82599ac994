// Queue entries that used to abort every listener's program (ImGui's 16-bit vertex indices ran
// out inside one label), shown by the real program in its real window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "main/program_fixture.h"
#include "support/eventually.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct LongEntry {
  std::string name;
  std::string text;
};

void PrintTo(const LongEntry& entry, std::ostream* out) { *out << entry.name; }

class LongEntryWindow : public ProgramTest, public testing::WithParamInterface<LongEntry> {
 protected:
  // Pixels of glyphs (light on the dark background) in the band where the first queue line is
  // drawn, below the two rows, at the left edge where an entry starts.
  int text_pixels_where_the_queue_starts(const std::string& window) {
    int count = 0;
    for (int y = 58; y < 74; y += 1) {
      for (int x = 8; x < 48; x += 2) {
        const std::uint32_t colour = xvfb_.pixel(window, x, y);
        if ((colour & 0xff) > 0x80 && ((colour >> 8) & 0xff) > 0x80) ++count;
      }
    }
    return count;
  }
};

TEST_P(LongEntryWindow, IsShownFromItsStartAndTheProgramRunsOn) {
  standin_.set_queue({});
  auto program = start_program();
  const std::string window = wait_for_window(*program);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_until_drawn(window)) << program->stderr_text();
  ASSERT_TRUE(wait_for_requests(standin_, "/queue", 1, 15s));
  std::this_thread::sleep_for(1500ms);  // the empty list has been drawn
  EXPECT_EQ(text_pixels_where_the_queue_starts(window), 0) << "nothing drawn there yet";

  standin_.set_queue({GetParam().text, "after"});
  // The poller fetches every 5 s; the window draws at least once a second.
  ASSERT_TRUE(wait_for_requests(standin_, "/queue", 2, 15s));
  // A megabyte takes a while through the sanitizers' builds.
  EXPECT_TRUE(eventually([&] { return text_pixels_where_the_queue_starts(window) > 10; }, 15s))
      << "the entry's start is visible";
  ASSERT_TRUE(program->running()) << program->stderr_text();

  xvfb_.send_close_request(window);
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LongEntryWindow,
    testing::Values(LongEntry{"one_mebibyte", "Start " + repeated("A", 1 << 20)},
                    LongEntry{"ten_thousand_e_acute", repeated("é", 10000)}),
    [](const testing::TestParamInfo<LongEntry>& info) { return info.param.name; });

}  // namespace
}  // namespace pellowin::test
