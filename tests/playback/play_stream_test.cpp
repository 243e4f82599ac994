// play_stream end to end: the stand-in service streams encoded tones over HTTPS, the decoded
// stream plays through the real player into the captured audio device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "playback/audio_output.h"
#include "playback/audio_player.h"
#include "playback/stream_source.h"
#include "support/audio_capture.h"
#include "support/captured_player.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/standin.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::CAPTURE_FORMAT;
using test::eventually;
using test::StandIn;
using testing::Contains;
using testing::Pair;

class PlayStream : public test::CapturedPlayerTest {
 protected:
  void SetUp() override {
    standin.reset();
    CapturedPlayerTest::SetUp();
  }

  // Serves a tone fixture on `path`, looped and paced like a live stream, with `more` route
  // fields (JSON members, each with a leading comma).
  void serve(std::string_view path, std::string_view fixture, std::string_view more = "") {
    const auto file = test::fixture_path(test::tone(fixture)).string();
    standin.set_route(path, R"({"file": ")" + file + "\"" + std::string(more) + "}");
  }

  // True once the capture hears `frequency` (within 1%), within 10 s.
  bool hears(double frequency) {
    return eventually(
        [&] {
          const auto heard = capture.record(0.3);
          return std::abs(test::dominant_frequency(heard.left, CAPTURE_FORMAT.sample_rate) -
                          frequency) < frequency * 0.01;
        },
        10s);
  }

  bool ends_within(std::chrono::milliseconds limit) {
    return eventually([&] { return player->queued_count() == 0; }, limit);
  }

  StandIn& standin = StandIn::shared();  // before the client: it points the process at itself
  ServiceClient client = ServiceClient::create({.time_limit = 10s}).value();
};

// HQ and LQ differ only in the endpoint; both ask for the stream without in-band metadata, the
// field name in lower case on the wire, over HTTP/2 and HTTP/1.1.
TEST_F(PlayStream, EachQualityPlaysItsEndpointWithoutMetadata) {
  for (const bool http1 : {false, true}) {
    standin.reset();
    if (http1) standin.set_alpn({"http/1.1"});
    serve("/stream", "plain.mp3");
    serve("/straem", "tone.aac");
    for (const auto& [quality, path, fixture] :
         {std::tuple{StreamQuality::HQ, "/stream", "plain.mp3"},
          std::tuple{StreamQuality::LQ, "/straem", "tone.aac"}}) {
      SCOPED_TRACE(std::string(quality_text(quality)) + (http1 ? " over HTTP/1.1" : " over h2"));
      player->request_stop();
      const auto played = play_stream(client, *player, quality);
      ASSERT_TRUE(played.has_value()) << played.error().text();
      EXPECT_EQ(player->queued_count(), 1u);
      EXPECT_TRUE(hears(test::tone(fixture).frequency));
      const auto requests = standin.requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().method, "GET");
      EXPECT_EQ(requests.back().path, path);
      EXPECT_THAT(requests.back().headers, Contains(Pair("icy-metadata", "0")));
    }
  }
}

TEST_F(PlayStream, RefusalsGiveTheirTextAndQueueNothing) {
  const struct {
    const char* route;
    std::string text;
  } cases[] = {
      {R"({"status": 404})",
       "HTTP status client error (404 Not Found) for url (https://radio.pellowin.net/stream)"},
      {R"({"headers": {"content-type": "text/html"}, "body": "<!DOCTYPE html><html><body><p>)"
       R"(Off the air.</p></body></html>"})",
       "The format of the data has not been recognized."},
  };
  for (const auto& c : cases) {
    standin.set_route("/stream", c.route);
    const auto played = play_stream(client, *player, StreamQuality::HQ);
    ASSERT_FALSE(played.has_value()) << c.route;
    EXPECT_EQ(played.error().text(), c.text);
    EXPECT_EQ(player->queued_count(), 0u);
  }
}

TEST_F(PlayStream, ADroppedConnectionEndsTheStreamSilently) {
  serve("/stream", "plain.mp3", R"(, "dropAfter": 20000)");
  testing::internal::CaptureStderr();
  const auto played = play_stream(client, *player, StreamQuality::HQ);
  const bool ended = ends_within(20s);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(played.has_value()) << played.error().text();
  EXPECT_TRUE(ended);
  EXPECT_EQ(logged, "");
}

TEST_F(PlayStream, AStalledStreamEndsAfterTheReadLimit) {
  const auto client = ServiceClient::create({.time_limit = 1s}).value();
  serve("/stream", "plain.mp3", R"(, "stallAfter": 30000)");
  const auto played = play_stream(client, *player, StreamQuality::HQ);
  ASSERT_TRUE(played.has_value()) << played.error().text();
  EXPECT_TRUE(hears(test::tone("plain.mp3").frequency));
  EXPECT_TRUE(ends_within(20s));
}

// The start's limit runs on its own clock from the request: a stream that comes one byte a second
// never gets far enough to be recognised, and its start ends at the limit, not at the first byte
// after it.
TEST_F(PlayStream, ADribblingStartEndsAtItsLimit) {
  constexpr auto LIMIT = 2s;
  const auto client = ServiceClient::create({.time_limit = LIMIT}).value();
  for (const char* alpn : {"h2", "http/1.1"}) {
    SCOPED_TRACE(alpn);
    standin.reset();
    standin.set_alpn({alpn});
    serve("/stream", "plain.mp3", R"(, "burst": 0, "bytesPerSecond": 1)");
    const auto start = std::chrono::steady_clock::now();
    const auto played = play_stream(client, *player, StreamQuality::HQ);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().text(), "The format of the data has not been recognized.");
    EXPECT_GE(took, LIMIT - 100ms);
    EXPECT_LT(took, LIMIT + 400ms);
    EXPECT_EQ(player->queued_count(), 0u);
  }
}

// Once started, the stream's reads each wait on their own limit, never on the start's deadline:
// a stream paced in real time from a small burst plays on for several times the start's limit.
TEST_F(PlayStream, APacedStreamPlaysOnLongPastTheStartsLimit) {
  const auto client = ServiceClient::create({.time_limit = 1s}).value();
  serve("/stream", "plain.mp3", R"(, "burst": 0)");
  const double frequency = test::tone("plain.mp3").frequency;
  const auto played = play_stream(client, *player, StreamQuality::HQ);
  ASSERT_TRUE(played.has_value()) << played.error().text();
  ASSERT_TRUE(hears(frequency));
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 5s) {
    ASSERT_GT(test::rms(capture.record(0.3).left), 0.05)
        << "silent " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
        << " after the first sound";
  }
  EXPECT_EQ(player->queued_count(), 1u);
}

}  // namespace
}  // namespace pellowin
