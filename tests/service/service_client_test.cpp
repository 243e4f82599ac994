// The client against the stand-in service: what goes on the wire, redirects, connection reuse
// and body reads with their time limits and back-pressure.
#include "service/service_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "service/endpoints.h"
#include "support/standin.h"
#include "support/temp_directory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator replaces malloc's bookkeeping (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::StandIn;
using ::testing::ElementsAre;
using ::testing::Pair;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr auto SHORT_LIMIT = 1500ms;
constexpr const char* PROTOCOLS[] = {"h2", "http/1.1"};

ServiceClient make_client(std::chrono::milliseconds limit = 10s) {
  return ServiceClient::create({.time_limit = limit}).value();
}

Request get(std::string url, Headers headers = {}) {
  return {.method = "GET", .url = std::move(url), .headers = std::move(headers), .body = {}};
}

std::string read_all(Response& response) {
  const auto body = response.read_all(SIZE_MAX);
  EXPECT_TRUE(body.has_value());
  return body.value_or("");
}

// Reads until `count` bytes have come, or a read fails.
std::expected<std::string, BodyReadError> read_exactly(Response& response, std::size_t count) {
  std::string text;
  std::array<std::uint8_t, 4096> chunk;
  while (text.size() < count) {
    const auto read = response.read(std::span(chunk).first(count - text.size()));
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *read);
  }
  return text;
}

class ServiceClientTest : public testing::Test {
 protected:
  void SetUp() override { standin.reset(); }

  void use_protocol(const char* alpn) {
    standin.reset();
    standin.set_alpn({alpn});
  }

  StandIn& standin = StandIn::shared();
};

TEST_F(ServiceClientTest, StreamRequestGoesOutWithLowerCaseFieldsOnly) {
  for (const char* alpn : PROTOCOLS) {
    SCOPED_TRACE(alpn);
    use_protocol(alpn);
    standin.set_route("/stream", R"({"body": "audio"})");
    const ServiceClient client = make_client();

    auto response = client.send(get(STREAM_URL, {{"Icy-MetaData", "0"}})).value();
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.url(), STREAM_URL);
    EXPECT_EQ(read_all(response), "audio");

    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/stream");
    EXPECT_EQ(sent.server_name, "radio.pellowin.net");
    EXPECT_EQ(sent.tunnel, "radio.pellowin.net:443");
    EXPECT_EQ(sent.body, "");
    if (std::string_view(alpn) == "h2") {
      EXPECT_EQ(sent.http_version, "2.0");
      EXPECT_THAT(sent.headers, ElementsAre(Pair("accept", "*/*"), Pair("icy-metadata", "0")));
    } else {
      EXPECT_EQ(sent.http_version, "1.1");
      EXPECT_THAT(sent.headers, ElementsAre(Pair("host", "radio.pellowin.net"),
                                            Pair("accept", "*/*"), Pair("icy-metadata", "0")));
    }
  }
}

TEST_F(ServiceClientTest, RedirectsCarryMethodAndBodyAsTheStatusSays) {
  struct Case {
    int status;
    const char* location;
    std::string next_method;  // "" when the redirect is a final answer
  };
  const Case cases[] = {
      {301, "/next", "GET"},
      {302, "https://radio.pellowin.net/next", "GET"},
      {303, "next", "GET"},
      {307, "/next", "POST"},
      {308, "https://radio.pellowin.net/next", "POST"},
      {300, "/next", ""},
      {304, "/next", ""},
      {302, nullptr, ""},
  };
  const std::string body = "caf\xc3\xa9";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " to " << (c.location ? c.location : "none"));
    standin.reset();
    std::string route = R"({"status": )" + std::to_string(c.status);
    if (c.location) route += std::string(R"(, "headers": {"location": ")") + c.location + "\"}";
    standin.set_route("/first", route + "}");
    standin.set_route("/next", R"({"body": "there"})");
    const ServiceClient client = make_client();

    auto response = client
                        .send({.method = "POST",
                               .url = "https://radio.pellowin.net/first",
                               .headers = {{"Icy-MetaData", "0"}},
                               .body = body})
                        .value();

    const auto requests = standin.requests();
    if (c.next_method.empty()) {
      EXPECT_EQ(response.status(), c.status);
      EXPECT_EQ(response.url(), "https://radio.pellowin.net/first");
      EXPECT_EQ(requests.size(), 1u);
      continue;
    }
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.url(), "https://radio.pellowin.net/next");
    EXPECT_EQ(read_all(response), "there");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.next_method);
    EXPECT_EQ(requests[1].path, "/next");
    Headers expected = {{"accept", "*/*"}, {"icy-metadata", "0"}};
    if (c.next_method == "POST") {
      EXPECT_EQ(requests[1].body, body);
      expected.emplace_back("content-length", "5");
    } else {
      EXPECT_EQ(requests[1].body, "");
    }
    EXPECT_EQ(requests[1].headers, expected);
    EXPECT_EQ(requests[1].connection, requests[0].connection);
  }
}

// A redirect's body, larger than the client holds back unread, is read to its end: the next hop
// goes out on the same connection, also over HTTP/1.1 where an unread body would close it.
TEST_F(ServiceClientTest, RedirectBodyIsDrainedAndItsConnectionCarriesTheNextHop) {
  const std::string moved_body(1 << 20, 'm');
  for (const char* alpn : PROTOCOLS) {
    SCOPED_TRACE(alpn);
    use_protocol(alpn);
    standin.set_route("/first", R"({"status": 302, "headers": {"location": "/next"}, "body": ")" +
                                    moved_body + "\"}");
    standin.set_route("/next", R"({"body": "there"})");
    const ServiceClient client = make_client();

    auto response = client.send(get("https://radio.pellowin.net/first")).value();
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.url(), "https://radio.pellowin.net/next");
    EXPECT_EQ(read_all(response), "there");
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/next");
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_THAT(standin.closed_connections(),
                testing::Not(testing::Contains(requests[0].connection)));
  }
}

TEST_F(ServiceClientTest, ConcurrentRequestsFromThreadsShareOneHttp2Connection) {
  standin.set_route("/queue", R"({"builtin": true, "delayMs": 300})");
  const ServiceClient client = make_client();
  std::vector<int> statuses(4);
  std::vector<std::thread> threads;
  for (int& status : statuses) {
    threads.emplace_back([client, &status] {
      if (auto response = client.send(get(QUEUE_URL))) status = response->status();
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_THAT(statuses, testing::Each(200));
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.http_version, "2.0");
    EXPECT_EQ(request.connection, requests[0].connection);
  }
}

TEST_F(ServiceClientTest, LaterRequestsFromOtherThreadsReuseTheHttp11Connection) {
  use_protocol("http/1.1");
  const ServiceClient client = make_client();
  for (int i = 0; i < 3; ++i) {
    std::thread([client] {
      auto response = client.send(get(QUEUE_URL)).value();
      read_all(response);
    }).join();
  }
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.connection, requests[0].connection);
}

TEST_F(ServiceClientTest, StalledBodyReadTimesOutAndTheClientCarriesOn) {
  for (const char* alpn : PROTOCOLS) {
    SCOPED_TRACE(alpn);
    use_protocol(alpn);
    standin.set_route("/stream", R"({"body": "0123456789", "stallAfter": 4})");
    const ServiceClient client = make_client(SHORT_LIMIT);
    auto response = client.send(get(STREAM_URL)).value();
    EXPECT_EQ(read_exactly(response, 4), "0123");

    const auto before = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 16> chunk;
    EXPECT_EQ(response.read(chunk), std::unexpected(BodyReadError::TimedOut));
    EXPECT_GE(std::chrono::steady_clock::now() - before, SHORT_LIMIT - 100ms);

    // Dropped on another thread, as the audio thread does.
    std::thread([dropped = std::move(response)] {}).join();
    auto next = client.send(get(QUEUE_URL));
    ASSERT_TRUE(next.has_value()) << next.error().text();
    EXPECT_EQ(next->status(), 200);
  }
}

TEST_F(ServiceClientTest, DroppedConnectionBreaksTheReadAfterTheBytesThatCame) {
  for (const char* alpn : PROTOCOLS) {
    SCOPED_TRACE(alpn);
    use_protocol(alpn);
    standin.set_route("/stream", R"({"body": "0123456789", "dropAfter": 4})");
    const ServiceClient client = make_client();
    auto response = client.send(get(STREAM_URL)).value();
    EXPECT_EQ(read_exactly(response, 4), "0123");
    std::array<std::uint8_t, 16> chunk;
    EXPECT_EQ(response.read(chunk), std::unexpected(BodyReadError::Broken));
  }
}

// A cancel ends its own transfer at once, whether it waits for the head or for body bytes, far
// below the 30 s limit; another request of the same client goes on untouched.
TEST_F(ServiceClientTest, CancelEndsOnlyItsOwnWaitsAtOnce) {
  standin.set_route("/stream", R"({"body": "0123456789", "stallAfter": 4})");
  standin.set_route("/straem", R"({"neverAnswer": true})");
  standin.set_route("/queue", R"({"builtin": true, "delayMs": 1000})");
  const ServiceClient client = make_client(30s);
  std::stop_source body_cancel;
  std::stop_source head_cancel;
  auto response = client.send(get(STREAM_URL), body_cancel.get_token()).value();
  EXPECT_EQ(read_exactly(response, 4), "0123");

  const auto timed = [](auto wait) {
    return std::async(std::launch::async, [wait] {
      const auto before = std::chrono::steady_clock::now();
      const bool failed = wait();
      return std::pair(failed, std::chrono::steady_clock::now() - before);
    });
  };
  auto body_wait = timed([&] {
    std::array<std::uint8_t, 16> chunk;
    return response.read(chunk) == std::unexpected(BodyReadError::Broken);
  });
  auto head_wait = timed([&] {
    const auto sent = client.send(get(STRAEM_URL), head_cancel.get_token());
    return !sent && sent.error().kind == RequestError::Kind::Send;
  });
  auto other = std::async(std::launch::async, [&] { return client.send(get(QUEUE_URL)); });
  std::this_thread::sleep_for(300ms);
  body_cancel.request_stop();
  head_cancel.request_stop();

  for (auto* wait : {&body_wait, &head_wait}) {
    const auto [failed, waited] = wait->get();
    EXPECT_TRUE(failed);
    EXPECT_LT(waited, 5s);
  }
  auto queue = other.get();
  ASSERT_TRUE(queue.has_value()) << queue.error().text();
  EXPECT_EQ(queue->status(), 200);
  EXPECT_FALSE(read_all(*queue).empty());
}

// A cancel's callbacks run on the cancelling thread, while the caller it wakes lets go of the last
// handle to the client: the client must then end without waiting on that very callback.
void race_cancels_with_last_releases(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    std::stop_source cancel;
    std::atomic<bool> sending = false;
    std::thread caller([client = make_client(30s), token = cancel.get_token(), &sending] {
      sending = true;
      EXPECT_FALSE(client.send(get(STRAEM_URL), token).has_value());
    });  // the thread's copy of the client, the last one, ends on the caller's thread
    while (!sending) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(round % 40 * 100));
    cancel.request_stop();
    caller.join();
  }
}

TEST_F(ServiceClientTest, ACancelRacingTheReleaseOfTheLastHandleNeverHangs) {
  standin.set_route("/straem", R"({"neverAnswer": true})");
  // On a thread of its own, left behind if it hangs, so that the hang fails the test.
  std::packaged_task<void()> race([] { race_cancels_with_last_releases(400); });
  std::future<void> raced = race.get_future();
  std::thread(std::move(race)).detach();
  ASSERT_EQ(raced.wait_for(120s), std::future_status::ready) << "a cancelled client never ended";
}

// The limit a client has without settings, as the program creates it: a head that never comes
// fails the request after 30 s, not sooner. The test waits that long, idle.
TEST_F(ServiceClientTest, ByDefaultAHeadThatNeverComesFailsTheRequestAfterThirtySeconds) {
  standin.set_route("/queue", R"({"neverAnswer": true})");
  const ServiceClient client = ServiceClient::create().value();
  std::stop_source cancel;
  const auto start = std::chrono::steady_clock::now();
  auto sent = std::async(std::launch::async, [&] {
    auto result = client.send(get(QUEUE_URL), cancel.get_token());
    return std::pair(std::move(result), std::chrono::steady_clock::now() - start);
  });
  const bool ended = sent.wait_until(start + 35s) == std::future_status::ready;
  cancel.request_stop();  // a client that would wait on is not waited for
  const auto [result, waited] = sent.get();

  EXPECT_TRUE(ended) << "still waiting for the head after 35 s";
  EXPECT_GE(waited, 25s) << "gave up after "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                         << " ms";
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RequestError::Kind::Send);
}

// Heap bytes in use, which a reader that falls behind must not make grow without bound.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Byte i of the endless stream is i % 251: a skipped, doubled or reordered chunk shows.
std::filesystem::path write_pattern_file(const test::TempDirectory& directory) {
  const auto path = directory.path() / "pattern.bin";
  std::string bytes(251 * 4096, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(ServiceClientTest, SlowReaderHoldsBackAFastEndlessStream) {
  constexpr std::size_t HEAP_GROWTH_LIMIT = 16 << 20;
  const test::TempDirectory directory("pellowin-http-pattern");
  const auto pattern = write_pattern_file(directory);
  for (const char* alpn : PROTOCOLS) {
    SCOPED_TRACE(alpn);
    use_protocol(alpn);
    // 200 MB/s offered; reading takes about 5 MB in 3 s.
    standin.set_route("/stream", R"({"file": ")" + pattern.string() +
                                     R"(", "loop": true, "bytesPerSecond": 200000000})");
    const ServiceClient client = make_client();
    auto response = client.send(get(STREAM_URL)).value();
    const std::size_t baseline = heap_in_use();
    std::size_t peak = baseline;
    std::size_t position = 0;
    std::array<std::uint8_t, 16 * 1024> chunk;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      const auto read = response.read(chunk);
      ASSERT_TRUE(read.has_value());
      ASSERT_GT(*read, 0u);
      for (std::size_t i = 0; i < *read; ++i, ++position) {
        ASSERT_EQ(chunk[i], position % 251) << "at byte " << position;
      }
      peak = std::max(peak, heap_in_use());
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(position, 1u << 20);
    EXPECT_LT(peak - baseline, HEAP_GROWTH_LIMIT);
  }
}

// A player consumes a live stream at its own rate with the initial burst in hand. Holding a
// second or so unread lets the client leave the socket for a while; the reader must still never
// wait for bytes that the service sent long ago.
TEST_F(ServiceClientTest, AReaderWithTheBurstInHandNeverWaitsForBytesAlreadySent) {
  constexpr std::size_t BYTES_PER_SECOND = 128 * 1024;
  constexpr std::size_t BURST = 32 * 1024;  // a quarter of a second in hand
  constexpr auto STEP = 10ms;
  constexpr std::size_t STEP_BYTES = BYTES_PER_SECOND / 100;
  constexpr auto PLAYING = 3s;
  const test::TempDirectory directory("pellowin-http-pattern");
  const auto pattern = write_pattern_file(directory);
  for (const char* alpn : PROTOCOLS) {
    SCOPED_TRACE(alpn);
    use_protocol(alpn);
    standin.set_route("/stream", R"({"file": ")" + pattern.string() +
                                     R"(", "loop": true, "bytesPerSecond": )" +
                                     std::to_string(BYTES_PER_SECOND) + R"(, "burst": )" +
                                     std::to_string(BURST) + "}");
    const ServiceClient client = make_client();
    auto response = client.send(get(STREAM_URL)).value();
    ASSERT_TRUE(read_exactly(response, STEP_BYTES).has_value());  // the burst has begun to come
    auto waited = std::chrono::steady_clock::duration::zero();
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next < start + PLAYING; next += STEP) {
      std::this_thread::sleep_until(next);
      const auto before = std::chrono::steady_clock::now();
      ASSERT_EQ(read_exactly(response, STEP_BYTES).value_or("").size(), STEP_BYTES);
      waited += std::chrono::steady_clock::now() - before;
    }
    // Starved readers wait about half of the time; a busy machine may cost a few reads.
    EXPECT_LT(waited, 300ms);
  }
}

}  // namespace
}  // namespace pellowin
