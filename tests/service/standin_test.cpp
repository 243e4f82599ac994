// The stand-in service itself, driven with plain libcurl through its proxy: what the other tests
// rely on when they point the product at it.
#include "support/standin.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_directory.h"

namespace pellowin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Compares two views of the same exchange: what libcurl received, gathered into an Exchange by two
// callbacks, and what the service recorded, read back through requests(). The fixture resets the
// shared service before a test, which then sets routes, ALPN or a certificate and sends requests
// with a Client. A Client keeps one curl handle for its lifetime, so successive requests can share
// a connection, and several tests rely on that. The last two tests also open a second session over
// a raw socket and check that neither session affects the other; they are skipped unless an
// environment variable names the address file.
constexpr const char* SERVICE = "https://radio.pellowin.net";

struct Exchange {
  CURLcode result = CURLE_OK;
  std::string status_line;  // the first head line, with its line end
  long http_version = 0;
  std::string body;
};

// libcurl calls this once per head line, and later status lines overwrite earlier ones. Through
// the proxy, the answer to CONNECT comes first ("HTTP/1.1 200 ..."), then the service's own, so
// the last one kept is the service's.
size_t keep_status_line(char* data, size_t size, size_t count, void* target) {
  auto& exchange = *static_cast<Exchange*>(target);
  const std::string line(data, size * count);
  if (line.starts_with("HTTP/")) exchange.status_line = line;
  // Any other return value would make libcurl abort the transfer with a write error.
  return size * count;
}

// Appends because a body can arrive in several pieces. What came before a failure stays in the
// exchange, so tests can check the body of a transfer that was cut short.
size_t keep_body(char* data, size_t size, size_t count, void* target) {
  static_cast<Exchange*>(target)->body.append(data, size * count);
  return size * count;
}

// A client that reaches the stand-in as the product does: through HTTPS_PROXY from the
// environment, offering h2 first, trusting the stand-in's CA.
class Client {
 public:
  Client() : curl_(curl_easy_init()) {}
  ~Client() {
    // libcurl keeps a pointer to the header list rather than a copy, so the list must outlive
    // every transfer and is freed only here.
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The first append changes the list head from null, and perform() hands the head to curl, so
  // headers have to be added before the request they belong to.
  void add_header(const char* line) { headers_ = curl_slist_append(headers_, line); }
  // An explicit proxy takes precedence over the one from the environment, which is how a test
  // reaches another session.
  void use_proxy(const std::string& url) { curl_easy_setopt(curl_, CURLOPT_PROXY, url.c_str()); }

  // Returns failures in `result` instead of asserting, since several tests expect one. The
  // callback targets point at this call's local exchange, so they are set anew each time;
  // connections stay cached in the handle between calls.
  Exchange perform(const std::string& path, long time_limit_ms = 10'000) {
    Exchange exchange;
    const std::string url = SERVICE + path;
    const std::string ca = StandIn::shared().ca_file();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca.c_str());
    // Falls back to HTTP/1.1 when the server does not select h2, so set_alpn() on the service
    // decides the version.
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, time_limit_ms);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, keep_status_line);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &exchange);
    exchange.result = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_HTTP_VERSION, &exchange.http_version);
    return exchange;
  }

  // curl does not copy the body; the reference stays valid because the transfer finishes within
  // this call. The handle remains in POST mode afterwards, so a client that needs both calls
  // perform() first.
  Exchange post(const std::string& path, const std::string& body) {
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    // With an explicit size, zero bytes inside a body are sent too, and an empty body is still a
    // POST of length 0.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    return perform(path);
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

class StandInTest : public ::testing::Test {
 protected:
  // The service is shared by the tests of the process, so without this a route or certificate set
  // by one would carry over into the next.
  void SetUp() override { standin.reset(); }

  StandIn& standin = StandIn::shared();
};

TEST_F(StandInTest, ServesTheDefaultQueueOverHttp2ThroughTheProxy) {
  Client client;
  const Exchange exchange = client.perform("/queue");

  ASSERT_EQ(exchange.result, CURLE_OK) << curl_easy_strerror(exchange.result);
  EXPECT_EQ(exchange.http_version, CURL_HTTP_VERSION_2_0);
  EXPECT_EQ(exchange.body, R"(["Aurora Lane – Northern Hymn","Kōji Tanaka – Rain on Tin",)"
                           R"("The Pellowin Trio – Low Tide"])");
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/queue");
  EXPECT_EQ(requests[0].http_version, "2.0");
  // The tunnel is the CONNECT target, with its port; the server name comes from the TLS handshake
  // and has none.
  EXPECT_EQ(requests[0].tunnel, "radio.pellowin.net:443");
  EXPECT_EQ(requests[0].server_name, "radio.pellowin.net");
}

TEST_F(StandInTest, PushAndShiftChangeTheQueueAndKeepTheConnection) {
  // A quote, a backslash, a control character and a line feed all need escaping in JSON, so this
  // entry tests the round trip through set_queue() and queue().
  const std::string tricky = "say \"hi\" \\ \x01\n";
  standin.set_queue({tricky, "second"});
  ASSERT_THAT(standin.queue(), ElementsAre(tricky, "second"));
  Client client;
  ASSERT_EQ(client.post("/push", "caf\xc3\xa9").result, CURLE_OK);
  ASSERT_EQ(client.post("/shift", "").result, CURLE_OK);

  // Push appends and shift removes the front: [tricky, second] becomes [tricky, second, café],
  // then [second, café].
  EXPECT_THAT(standin.queue(), ElementsAre("second", "caf\xc3\xa9"));
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "caf\xc3\xa9");
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(StandInTest, ResetClosesOpenConnections) {
  Client client;
  ASSERT_EQ(client.perform("/queue").http_version, CURL_HTTP_VERSION_2_0);
  // The first request leaves an h2 connection in the client's cache. Had it survived the reset,
  // the second request could reuse it and report h2 again; seeing 1.1 shows that a new connection
  // was negotiated.
  standin.reset();
  standin.set_alpn({"http/1.1"});
  const Exchange after = client.perform("/queue");

  ASSERT_EQ(after.result, CURLE_OK) << curl_easy_strerror(after.result);
  EXPECT_EQ(after.http_version, CURL_HTTP_VERSION_1_1);
}

TEST_F(StandInTest, Http11RecordsHeaderNamesAsSentAndReusesTheConnection) {
  // HTTP/2 requires lower-case field names, so only HTTP/1.1 can show the case as sent. The two
  // names that differ only in case must stay separate entries, in order.
  standin.set_alpn({"http/1.1"});
  Client client;
  client.add_header("X-Mixed-Case: one");
  client.add_header("x-mixed-case: two");
  client.add_header("Icy-MetaData: 0");
  const Exchange first = client.perform("/queue?probe=1");
  const Exchange second = client.perform("/queue");

  ASSERT_EQ(first.result, CURLE_OK) << curl_easy_strerror(first.result);
  ASSERT_EQ(second.result, CURLE_OK) << curl_easy_strerror(second.result);
  EXPECT_EQ(first.http_version, CURL_HTTP_VERSION_1_1);
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].http_version, "1.1");
  EXPECT_EQ(requests[0].path, "/queue?probe=1");
  EXPECT_THAT(requests[0].headers,
              ElementsAre(Pair("Host", "radio.pellowin.net"), Pair("Accept", "*/*"),
                          Pair("X-Mixed-Case", "one"), Pair("x-mixed-case", "two"),
                          Pair("Icy-MetaData", "0")));
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(StandInTest, Http11StatusLinesArriveExactlyAsRouted) {
  struct Case {
    const char* route;
    const char* status_line;
  };
  // No reason gives the standard phrase, an empty one also drops the space before it, and
  // statusLine is sent verbatim, trailing space included. The base64 form carries the byte 0xFF,
  // which is not valid UTF-8 and so cannot stand in a JSON string.
  const std::vector<Case> cases = {
      {R"({"status":404})", "HTTP/1.1 404 Not Found\r\n"},
      {R"({"status":404,"reason":""})", "HTTP/1.1 404\r\n"},
      {R"({"statusLine":"HTTP/1.1 404 "})", "HTTP/1.1 404 \r\n"},
      {R"({"status":500,"reason":"Kaputt \u00e9\u0001"})", "HTTP/1.1 500 Kaputt \xc3\xa9\x01\r\n"},
      {R"({"status":418,"reasonBase64":"/w=="})", "HTTP/1.1 418 \xff\r\n"},
  };
  // HTTP/2 has no reason phrase, so these lines exist only in HTTP/1.1.
  standin.set_alpn({"http/1.1"});
  for (const auto& [route, status_line] : cases) {
    standin.set_route("/push", route);
    Client client;
    const Exchange exchange = client.post("/push", "x");
    EXPECT_EQ(exchange.result, CURLE_OK) << route;
    EXPECT_EQ(exchange.status_line, status_line) << route;
  }
}

TEST_F(StandInTest, BodiesCanBeCutShort) {
  struct Case {
    const char* route;
    CURLcode result;
  };
  // Both send 4 of 10 bytes. A drop closes the connection early, which curl reports as a partial
  // file; a stall leaves it open, so only the client's time limit ends the transfer.
  const std::vector<Case> cases = {
      {R"({"body":"0123456789","dropAfter":4})", CURLE_PARTIAL_FILE},
      {R"({"body":"0123456789","stallAfter":4})", CURLE_OPERATION_TIMEDOUT},
  };
  standin.set_alpn({"http/1.1"});
  for (const auto& [route, result] : cases) {
    standin.set_route("/queue", route);
    Client client;
    const Exchange exchange = client.perform("/queue", 1500);
    EXPECT_EQ(exchange.result, result) << route << ": " << curl_easy_strerror(exchange.result);
    EXPECT_EQ(exchange.body, "0123") << route;
  }
}

TEST_F(StandInTest, FilesAreLoopedAndPaced) {
  const test::TempDirectory directory("standin-test-pattern");
  const auto file = directory.path() / "pattern.bin";
  std::string pattern;
  // 700 is not a multiple of 251: the last byte is 699 % 251 = 197 and the next must be 0 again,
  // so a loop that restarts at the wrong place shows up in the comparison below.
  for (int i = 0; i < 700; ++i) pattern += static_cast<char>(i % 251);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before a request reads it.
  std::ofstream(file, std::ios::binary) << pattern;
  standin.set_route("/stream",
                    R"({"file":")" + file.string() + R"(","burst":1000,"bytesPerSecond":2000})");
  Client client;
  const Exchange exchange = client.perform("/stream", 1500);

  EXPECT_EQ(exchange.result, CURLE_OPERATION_TIMEDOUT);
  // The burst at once, then about 2000 bytes a second; the bounds leave room for a slow machine.
  EXPECT_GT(exchange.body.size(), 1000u);
  // In 1.5 s about 1000 + 1.5 * 2000 = 4000 bytes are due; the limit is 7000. More than 1000 bytes
  // also means that the 700-byte file was repeated.
  EXPECT_LT(exchange.body.size(), 1000u + 3 * 2000u);
  for (size_t i = 0; i < exchange.body.size(); ++i) {
    ASSERT_EQ(exchange.body[i], pattern[i % pattern.size()]) << "at byte " << i;
  }
}

TEST_F(StandInTest, WrongHostCertificateFailsVerification) {
  standin.set_certificate("wrong-host");
  Client client;
  EXPECT_EQ(client.perform("/queue").result, CURLE_PEER_FAILED_VERIFICATION);
  // The client rejects the certificate during the handshake, before it sends any HTTP request.
  EXPECT_TRUE(standin.requests().empty());
}

// Each way an exchange ends, as its record tells it. The client gives up on an endless answer
// after half a second; its next request goes out on the same connection, if still open, and
// carries along whatever the client kept back.
TEST_F(StandInTest, RecordsHowEachExchangeEnded) {
  const test::TempDirectory directory("standin-test-endless");
  const auto file = directory.path() / "endless.bin";
  std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
  const std::string endless = R"({"file":")" + file.string() + R"(","bytesPerSecond":2000})";
  struct Case {
    const char* protocol;
    std::string route;  // of "/stream"
    const char* how;
    const char* by;
  };
  // Giving up on an endless answer resets just the stream in h2, but in HTTP/1.1 the client can
  // only close the connection. A dropped h2 connection counts as closed, not reset, and names no
  // side.
  const std::vector<Case> cases = {
      {"h2", R"({"body":"whole"})", "complete", ""},
      {"http/1.1", R"({"body":"whole"})", "complete", ""},
      {"h2", endless, "reset", "client"},
      {"h2", R"({"status":101})", "reset", "server"},  // a status that HTTP/2 cannot carry
      {"h2", R"({"body":"0123456789","dropAfter":4})", "closed", ""},
      {"http/1.1", endless, "closed", ""},
  };
  for (const auto& [protocol, route, how, by] : cases) {
    const std::string label = std::string(protocol) + " " + route;
    // SetUp() resets only once per test; each case needs an empty record so that front() is its
    // own "/stream" request.
    standin.reset();
    standin.set_alpn({protocol});
    standin.set_route("/stream", route);
    const auto started = std::chrono::system_clock::now();
    Client client;
    client.perform("/stream", 500);
    client.perform("/queue");

    std::optional<ExchangeEnd> end;
    // The service may note the end after the client has returned, so the record is polled; the
    // lambda keeps the latest value for the checks below.
    ASSERT_TRUE(eventually([&] { return (end = standin.requests().front().end).has_value(); }))
        << label;
    EXPECT_EQ(end->how, how) << label;
    EXPECT_EQ(end->by, by) << label;
    EXPECT_EQ(end->code != 0, std::string(how) == "reset") << label;
    // Rounded down so that a record time in whole milliseconds does not seem too early: a start at
    // 5.0007 s and a record of 5.000 s still pass.
    EXPECT_GE(end->at, std::chrono::floor<std::chrono::milliseconds>(started))
        << label << ": on the tests' clock";
    EXPECT_LE(end->at, std::chrono::system_clock::now()) << label << ": on the tests' clock";
  }
}

// ---- the shared stand-in of a CTest run: every test process has a session of its own

constexpr int SOCKET_TIMEOUT_MS = 10'000;

// Returns a connected socket that the caller must close, or -1. Close-on-exec matters for a lease:
// a copy inherited by another program would keep the connection open after end().
int connect_to_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Reads up to the line feed; "" when the peer closes or says nothing in time.
std::string read_line(int fd) {
  // Reads single bytes so that nothing past the line feed is consumed and the next call starts on
  // the next line. A carriage return is kept. An empty line also gives "", and the time limit
  // applies to each byte, not to the line.
  std::string line;
  char c = 0;
  pollfd poll_fd{.fd = fd, .events = POLLIN, .revents = 0};
  while (poll(&poll_fd, 1, SOCKET_TIMEOUT_MS) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return c == '\n' ? line : std::string();
}

bool refuses_connections(int port) {
  const int fd = connect_to_loopback(port);
  if (fd >= 0) close(fd);
  return fd < 0;
}

// True when the peer closes `fd` (or resets it) before the time limit.
bool closed_by_peer(int fd) {
  pollfd poll_fd{.fd = fd, .events = POLLIN, .revents = 0};
  char byte = 0;
  // A read of 0 is an orderly close and -1 a reset. Pending data makes this false, so callers must
  // first read whatever the peer has sent.
  return poll(&poll_fd, 1, SOCKET_TIMEOUT_MS) == 1 && read(fd, &byte, 1) <= 0;
}

// A session besides this process's own, opened as StandIn opens one: it lasts as long as its
// lease, the connection that asked for it.
struct OtherSession {
  int lease = -1;
  int proxy = 0;
  int control = 0;

  // Reads the port from the JSON address file, sends "session" and expects "READY " followed by
  // JSON with both ports. When the connection or the answer fails, it returns early and leaves the
  // ports at 0, which the fixture checks.
  explicit OtherSession(const std::filesystem::path& address_file) {
    std::stringstream address;
    address << std::ifstream(address_file).rdbuf();
    simdjson::dom::parser parser;
    lease = connect_to_loopback(static_cast<int>(int64_t(parser.parse(address.str())["port"])));
    if (lease < 0 || write(lease, "session\n", 8) != 8) return;
    const std::string ready = read_line(lease);
    if (!ready.starts_with("READY ")) return;
    // The six characters skipped are "READY ". The parsed element refers to memory held by the
    // parser, so both ports are read before the parser goes away.
    const simdjson::dom::element ports = parser.parse(ready.substr(6));
    proxy = static_cast<int>(int64_t(ports["proxy"]));
    control = static_cast<int>(int64_t(ports["control"]));
  }
  ~OtherSession() { end(); }
  OtherSession(const OtherSession&) = delete;
  OtherSession& operator=(const OtherSession&) = delete;

  void end() {
    if (lease >= 0) close(lease);
    // Makes a second call harmless: the destructor runs end() again, and by then the descriptor
    // number could belong to another socket.
    lease = -1;
  }

  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy); }

  // A GET on the session's control API: the answer's body, "" when it cannot be reached.
  std::string control_get(const std::string& path) const {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(control) + path;
    Exchange exchange;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Bypasses any proxy from the environment, so the request goes straight to the control port.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long{SOCKET_TIMEOUT_MS});
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    exchange.result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return exchange.result == CURLE_OK ? exchange.body : std::string();
  }
};

class SharedStandInTest : public StandInTest {
 protected:
  void SetUp() override {
    const char* address_file = std::getenv("PELLOWIN_SHARED_STANDIN");
    if (address_file == nullptr || *address_file == '\0') {
      // Skipping returns from SetUp() and keeps the test body from running, so other_ is empty
      // only where nothing uses it.
      GTEST_SKIP() << "only a CTest run has a shared stand-in";
    }
    StandInTest::SetUp();
    other_.emplace(address_file);
    ASSERT_GT(other_->proxy, 0) << "no session from the shared stand-in at " << address_file;
  }

  std::optional<OtherSession> other_;
};

TEST_F(SharedStandInTest, SessionsShareNoState) {
  // Every setting differs from the default, so any leak would show in the other session as a
  // changed queue, a failed push, HTTP/1.1 or a rejected certificate.
  standin.set_queue({"ours"});
  standin.set_route("/push", R"({"status":500})");
  standin.set_alpn({"http/1.1"});
  standin.set_certificate("wrong-host");

  Client client;
  client.use_proxy(other_->proxy_url());
  const Exchange queue = client.perform("/queue");
  const Exchange push = client.post("/push", "theirs");

  ASSERT_EQ(queue.result, CURLE_OK) << curl_easy_strerror(queue.result);
  EXPECT_EQ(queue.http_version, CURL_HTTP_VERSION_2_0);
  EXPECT_THAT(queue.body, ::testing::StartsWith(R"(["Aurora Lane)"));
  EXPECT_THAT(other_->control_get("/queue"), ::testing::EndsWith(R"(,"theirs"])"));
  // Connections are numbered per session, from 1.
  EXPECT_THAT(other_->control_get("/requests"), ::testing::HasSubstr(R"("connection":1,)"));
  EXPECT_THAT(standin.queue(), ElementsAre("ours"));
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_TRUE(standin.closed_connections().empty());
  // Comes last because it connects to our own session, which the checks above need to be unused;
  // the failure shows that our certificate setting is still in force.
  EXPECT_EQ(Client().perform("/queue").result, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(SharedStandInTest, ASessionEndsWithItsLeaseAndTakesItsConnectionsAlong) {
  const int tunnel = connect_to_loopback(other_->proxy);
  ASSERT_GE(tunnel, 0);
  const std::string connect = "CONNECT radio.pellowin.net:443 HTTP/1.1\r\n\r\n";
  ASSERT_EQ(write(tunnel, connect.data(), connect.size()), static_cast<ssize_t>(connect.size()));
  ASSERT_EQ(read_line(tunnel), "HTTP/1.1 200 Connection established\r");
  // Finding "\r" rather than "" tells the blank line from a failed read. It also empties the
  // socket, as closed_by_peer() needs.
  ASSERT_EQ(read_line(tunnel), "\r");  // the end of the head
  ASSERT_THAT(other_->control_get("/connects"), ::testing::HasSubstr("radio.pellowin.net:443"));

  other_->end();

  EXPECT_TRUE(closed_by_peer(tunnel));
  close(tunnel);
  // The listeners close as the lease ends, though not necessarily before the connections do.
  EXPECT_TRUE(eventually([&] { return refuses_connections(other_->control); }));
  EXPECT_TRUE(eventually([&] { return refuses_connections(other_->proxy); }));
  // Ours goes on.
  EXPECT_EQ(Client().perform("/queue").result, CURLE_OK);
}

}  // namespace
}  // namespace pellowin::test
