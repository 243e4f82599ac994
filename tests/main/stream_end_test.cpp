// The playing stream's exchange ends on the wire at once when the listener stops it, chooses the
// other quality or closes the window. Over HTTP/2 its stream alone is reset, and the connection
// stays open for the next request; over HTTP/1.1 its connection closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "program_fixture.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

// From the key press (or the close request) to the stand-in's record of the stream's end: the
// event's way through the X server, one device buffer (some 43 ms) until the audio thread drops
// the stream, and the network. Under Wine a window's close takes some 2 s before the program
// winds down.
constexpr auto ENDED_WITHIN = 500ms;
constexpr auto ENDED_WITHIN_AT_CLOSE_UNDER_WINE = 3s;

enum class Ending { Stop, OtherQuality, Close };

struct StreamEndCase {
  const char* name;
  const char* protocol;  // the one that the service offers
  Ending ending;
};

void PrintTo(const StreamEndCase& c, std::ostream* out) { *out << c.name; }

bool over_h2(const StreamEndCase& c) { return std::string(c.protocol) == "h2"; }

// Whether the HTTP/2 connection is to serve the next request. Under Wine the Windows build opens
// a new one instead, always after a quality change and at times for the poll after a Stop (its
// libcurl, on Schannel, closes the old one): a known gap there, so only the reset is checked.
bool stays_pooled(const StreamEndCase& c) {
  return over_h2(c) && c.ending != Ending::Close && !program_is_windows_build();
}

class StreamEndTest : public ProgramTest, public testing::WithParamInterface<StreamEndCase> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    standin_.set_alpn({GetParam().protocol});
    route_file("/stream", "tone.mp3");
    route_file("/straem", "tone.aac");
    open_window();
  }

  void route_file(const char* path, const char* fixture) {
    standin_.set_route(path, R"({"file": ")" + fixture_path(tone(fixture)).string() + "\"}");
  }

  void press(const std::string& keys) {
    xvfb_.tool_output("xdotool windowfocus --sync " + window_ + " key --delay 100 " + keys);
  }

  // Waits for the next queue poll. Right after it, the next one is 5 s away: nothing else goes
  // out on the connection that could carry along what the program leaves unsent.
  bool wait_for_a_poll() {
    const std::size_t polls = requests_to(standin_, "/queue").size();
    return wait_for_requests(standin_, "/queue", polls + 1, 10s);
  }

  // What comes before `ending`: the quality selector's list opens, from the button.
  void ready_ending(Ending ending) {
    if (ending == Ending::OtherQuality) press("Down space");
  }

  // Ends the playing HQ stream as `ending` says.
  void end_stream(Ending ending) {
    switch (ending) {
      case Ending::Stop:
        press("space");  // the focus is on the button, which reads "Stop"
        return;
      case Ending::OtherQuality:
        press("Down space");  // "LQ"
        return;
      case Ending::Close:
        xvfb_.send_close_request(window_);
        return;
    }
  }

  std::optional<ExchangeEnd> hq_stream_end() const {
    return requests_to(standin_, "/stream").front().end;
  }
};

TEST_P(StreamEndTest, EndsTheStreamOnTheWireAtOnce) {
  const StreamEndCase& c = GetParam();
  press("Up space");  // "Play"
  ASSERT_TRUE(wait_for_requests(standin_, "/stream", 1, 15s)) << program_->stderr_text();
  const int stream_connection = requests_to(standin_, "/stream").front().connection;
  ASSERT_TRUE(wait_for_a_poll());
  ASSERT_EQ(hq_stream_end(), std::nullopt) << "the stream plays on";
  ready_ending(c.ending);
  const auto ending_at = std::chrono::system_clock::now();
  end_stream(c.ending);

  std::optional<ExchangeEnd> end;
  ASSERT_TRUE(eventually([&] { return (end = hq_stream_end()).has_value(); }, 5s))
      << "the stream's exchange goes on";
  const auto limit = c.ending == Ending::Close && program_is_windows_build()
                         ? ENDED_WITHIN_AT_CLOSE_UNDER_WINE
                         : std::chrono::milliseconds(ENDED_WITHIN);
  EXPECT_LE(end->at - ending_at, limit)
      << std::chrono::duration_cast<std::chrono::milliseconds>(end->at - ending_at).count()
      << " ms";
  if (over_h2(c)) {
    EXPECT_EQ(end->how, "reset") << "the stream alone, not its connection";
    EXPECT_EQ(end->by, "client");
  } else {
    EXPECT_EQ(end->how, "closed");
  }

  if (stays_pooled(c)) {
    EXPECT_EQ(std::ranges::count(standin_.closed_connections(), stream_connection), 0)
        << "the connection stays open";
  }
  switch (c.ending) {
    case Ending::Stop: {
      ASSERT_TRUE(wait_for_a_poll());
      const int poll_connection = requests_to(standin_, "/queue").back().connection;
      if (stays_pooled(c)) {
        EXPECT_EQ(poll_connection, stream_connection) << "the connection is reused";
      }
      break;
    }
    case Ending::OtherQuality: {
      ASSERT_TRUE(wait_for_requests(standin_, "/straem", 1, 15s)) << program_->stderr_text();
      const RecordedRequest lq = requests_to(standin_, "/straem").front();
      if (stays_pooled(c)) {
        EXPECT_EQ(lq.connection, stream_connection) << "the connection is reused";
      }
      EXPECT_EQ(lq.end, std::nullopt) << "LQ plays";
      break;
    }
    case Ending::Close:
      EXPECT_EQ(program_->wait_for_exit(exit_bound(10s)), 0) << program_->stderr_text();
      window_.clear();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StreamEndTest,
    testing::Values(StreamEndCase{"StopOverH2", "h2", Ending::Stop},
                    StreamEndCase{"OtherQualityOverH2", "h2", Ending::OtherQuality},
                    StreamEndCase{"CloseOverH2", "h2", Ending::Close},
                    StreamEndCase{"StopOverHttp1", "http/1.1", Ending::Stop},
                    StreamEndCase{"OtherQualityOverHttp1", "http/1.1", Ending::OtherQuality},
                    StreamEndCase{"CloseOverHttp1", "http/1.1", Ending::Close}),
    [](const testing::TestParamInfo<StreamEndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pellowin::test
