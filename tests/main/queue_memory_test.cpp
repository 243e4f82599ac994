// The real program's memory, read from /proc, while the queue grows to the largest document it
// takes and past it, and shrinks again: it never holds many times the document, and it gives
// back what a large list held once a small one replaces it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "main/program_fixture.h"
#include "service/requests.h"
#include "support/temp_directory.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr long CAP_KIB = QUEUE_DOCUMENT_LIMIT / 1024;

class QueueMemory : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (program_is_windows_build()) {
      GTEST_SKIP() << "the figures are read from the Linux program's /proc entry";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks and shadows every byte: the "
                    "program's resident memory is its own";
#endif
    standin_.set_queue({"Small entry"});
    // Over HTTP/2, as the service speaks: a refused body's stream is reset and the connection
    // serves the next refresh.
    standin_.set_alpn({"h2"});
    open_window();
    ASSERT_TRUE(wait_for_requests(standin_, "/queue", 2, 20s)) << program_->stderr_text();
    base_kib_ = status_kib("VmRSS:");
    reset_peak();
    ASSERT_GT(ink_on_the_first_queue_line(), 10) << "the small queue is not shown";
  }

  std::string proc(const std::string& name) const {
    return "/proc/" + std::to_string(program_->pid()) + "/" + name;
  }

  // A figure of the program's /proc/PID/status in KiB, such as "VmRSS:".
  std::size_t status_kib(const std::string& key) const {
    std::ifstream status(proc("status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
    }
    ADD_FAILURE() << "no " << key << " for the program";
    return 0;
  }

  // From here on VmHWM is the peak since now, not since start-up.
  void reset_peak() const {
    std::ofstream(proc("clear_refs")) << "5";
    ASSERT_LE(status_kib("VmHWM:"), status_kib("VmRSS:") + 1024) << "the peak was not reset";
  }

  // Serves `body` as the queue document from then on.
  void serve(const std::string& name, const std::string& body) {
    const auto file = directory_.path() / name;
    std::ofstream(file, std::ios::binary) << body;
    standin_.set_route("/queue", R"({"file": ")" + file.string() + R"(", "loop": false,)" +
                                     R"( "burst": 0, "bytesPerSecond": 1000000000})");
  }

  // Waits until a refresh that began after the last change of the queue has ended: the poller
  // asks again only once its refresh is over, and the window has drawn since.
  void wait_for_a_refresh() {
    const std::size_t fetches = requests_to(standin_, "/queue").size();
    ASSERT_TRUE(wait_for_requests(standin_, "/queue", fetches + 2, 30s)) << program_->stderr_text();
    std::this_thread::sleep_for(1500ms);
  }

  // Light pixels (glyphs on the dark background) along the first queue line.
  int ink_on_the_first_queue_line() const {
    int count = 0;
    for (int y = 58; y < 74; ++y) {
      for (int x = 8; x < 120; ++x) {
        const std::uint32_t colour = xvfb_.pixel(window_, x, y);
        if ((colour & 0xff) > 0x80 && ((colour >> 8) & 0xff) > 0x80) ++count;
      }
    }
    return count;
  }

  // Above what the program held with the small queue.
  long held_kib() const { return above_base("VmRSS:"); }
  // The least held over a whole poll period: what stays between two fetches, without the body
  // and the decode of a fetch that happens to be under way.
  long held_between_fetches_kib() const {
    long least = held_kib();
    const auto until = std::chrono::steady_clock::now() + 5500ms;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
      least = std::min(least, held_kib());
    }
    return least;
  }
  long peak_kib() const { return above_base("VmHWM:"); }
  long above_base(const std::string& key) const {
    return static_cast<long>(status_kib(key)) - static_cast<long>(base_kib_);
  }

  TempDirectory directory_{"pellowin-queue-memory"};
  std::size_t base_kib_ = 0;
};

// `entry` repeated as a JSON array of strings up to the largest document taken.
std::string document_just_under_the_cap(const std::string& entry) {
  std::string body = "[";
  while (body.size() + entry.size() + 3 + 3 <= QUEUE_DOCUMENT_LIMIT) body += '"' + entry + "\",";
  return body + "\"\"]";
}

TEST_F(QueueMemory, StaysASmallMultipleOfTheDocumentAndIsGivenBackAfterALargeList) {
  // Four times the cap: refused once the cap is read, and the list emptied.
  serve("64MiB.json", "[\"" + std::string((std::size_t{64} << 20) - 4, 'a') + "\"]");
  wait_for_a_refresh();
  EXPECT_TRUE(
      program_->stderr_text().contains("pellowin_radio_client] error decoding response body\n"))
      << program_->stderr_text();
  EXPECT_EQ(ink_on_the_first_queue_line(), 0) << "the list is not emptied";
  std::cout << "64 MiB document: peak +" << peak_kib() << " KiB\n";
  EXPECT_LE(peak_kib(), 3 * CAP_KIB);

  // The largest documents taken, of the shortest and of long entries, held and let go.
  for (const char* entry : {"abcd", "a long entry, of which a few fit into the window's width"}) {
    SCOPED_TRACE(entry);
    reset_peak();
    const std::string body = document_just_under_the_cap(entry);
    serve(std::to_string(body.size()) + ".json", body);
    wait_for_a_refresh();
    EXPECT_GT(ink_on_the_first_queue_line(), 10) << "the large queue is not shown";
    const long held = held_between_fetches_kib();
    std::cout << '"' << entry << "\" entries: held +" << held << " KiB, peak +" << peak_kib()
              << " KiB\n";
    EXPECT_LE(held, 3 * CAP_KIB);

    standin_.set_route("/queue", "null");
    wait_for_a_refresh();
    ASSERT_GT(ink_on_the_first_queue_line(), 10) << "the small queue is not back";
    const long after = held_between_fetches_kib();
    std::cout << "  after the small queue: +" << after << " KiB\n";
    EXPECT_LE(after, CAP_KIB / 4) << "not given back";
  }
}

}  // namespace
}  // namespace pellowin::test
