// The three service requests against the stand-in service, and the queue document.
#include "service/requests.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/standin.h"
#include "support/temp_directory.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::StandIn;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr auto SHORT_LIMIT = 1500ms;

// If the client cannot be created, value() throws and the test fails there, so callers need no
// check of their own.
ServiceClient make_client(std::chrono::milliseconds limit = 10s) {
  return ServiceClient::create({.time_limit = limit}).value();
}

// Sets environment variables for the life of the object. Only while no client runs: libcurl
// reads the proxy variables on the worker thread.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    // Has to come before the change, or the new value would be saved as the old one.
    save(name);
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    save(name);
    unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Goes backwards so that a name changed twice ends with its first value: set to "1" and then
    // "2", it has the original and "1" saved, gets "1" back first and the original last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first, it->second->c_str(), 1);
      } else {
        unsetenv(it->first);
      }
    }
  }

 private:
  void save(const char* name) {
    const char* old = std::getenv(name);
    // Copies the value, because a later setenv may invalidate the pointer from getenv. The name is
    // kept as a bare pointer and must outlive the object, as the string literals passed here do.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // In order of change; an empty optional means that the variable was not set and is to be removed
  // again.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A loopback port where nothing listens.
int closed_port() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the kernel picks a free one, which getsockname then reads
  // back. The socket is never put into the listening state.
  bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// A directory of trusted certificates as OpenSSL reads it, each under its subject-hash name;
// empty unless `ca` is given. Kept in the build tree, made afresh on each use.
std::filesystem::path certificate_directory(const char* name,
                                            std::optional<std::filesystem::path> ca) {
  const auto dir = test::binary_dir() / "certificate-dirs" / name;
  // Clears what an earlier run left: a certificate still lying here would make the directory meant
  // to be empty trusted.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (ca) {
    std::filesystem::copy_file(*ca, dir / "ca.pem");
    // Needs the openssl command on the machine. A failure is recorded, but the directory is still
    // returned and the test goes on.
    EXPECT_EQ(std::system(("openssl rehash '" + dir.string() + "'").c_str()), 0);
  }
  return dir;
}

class RequestsTest : public testing::Test {
 protected:
  void SetUp() override { standin.reset(); }
  // One server serves all these tests, so routes, protocol and recorded requests would leak from
  // one test into the next without the reset in SetUp. Tests with several rows reset it again for
  // each row.
  StandIn& standin = StandIn::shared();
};

// The queue's time limit runs on its own clock from the request, whatever the server does: a
// body that comes one byte a second ends at the limit, not at the first byte after it.
TEST_F(RequestsTest, ADribblingQueueEndsAtItsLimit) {
  const test::TempDirectory directory("pellowin-dribble");
  const auto body = directory.path() / "queue.json";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // route names it. At one byte a second its roughly sixty bytes would take about a minute.
  std::ofstream(body) << R"(["one byte at a time, far longer than the limit lets through"])";
  for (const char* alpn : {"h2", "http/1.1"}) {
    SCOPED_TRACE(alpn);
    standin.reset();
    standin.set_alpn({alpn});
    standin.set_route("/queue", R"({"file": ")" + body.string() +
                                    R"(", "loop": false, "burst": 0, "bytesPerSecond": 1})");
    const ServiceClient client = make_client(SHORT_LIMIT);
    const auto start = std::chrono::steady_clock::now();
    const auto entries = fetch_queue_entries(client);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error().text(), "error decoding response body");
    EXPECT_GE(took, SHORT_LIMIT - 100ms);
    // With 1500 ms as the limit, the window is 1400 to 1900 ms. A client that noticed the limit
    // only when the next byte came would end at about 2 s and miss it.
    EXPECT_LT(took, SHORT_LIMIT + 400ms);
  }
}

// A queue document of at most QUEUE_DOCUMENT_LIMIT bytes is taken; a larger one is a decoding
// failure, however much larger.
TEST_F(RequestsTest, AQueueDocumentLargerThanItsLimitIsRefused) {
  const test::TempDirectory directory("pellowin-large-queue");
  struct Case {
    const char* what;
    std::size_t size;
    bool taken;
  };
  for (const Case& c : {Case{"at the limit", QUEUE_DOCUMENT_LIMIT, true},
                        Case{"a byte more", QUEUE_DOCUMENT_LIMIT + 1, false},
                        Case{"64 MiB", std::size_t{64} << 20, false}}) {
    SCOPED_TRACE(c.what);
    const auto file = directory.path() / (std::to_string(c.size) + ".json");
    // The brackets and quotes take 4 bytes, so the file has exactly c.size bytes and its single
    // entry c.size - 4 letters.
    std::ofstream(file, std::ios::binary) << "[\"" << std::string(c.size - 4, 'a') << "\"]";
    standin.reset();
    standin.set_route("/queue", R"({"file": ")" + file.string() + R"(", "loop": false,)" +
                                    R"( "burst": 0, "bytesPerSecond": 1000000000})");
    const auto entries = fetch_queue_entries(make_client());
    if (c.taken) {
      ASSERT_TRUE(entries.has_value()) << entries.error().detail;
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_EQ((*entries)[0].size(), c.size - 4);
    } else {
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error().text(), "error decoding response body");
      // The detail names the limit and not the size received, so it is the same for one byte too
      // many and for 64 MiB.
      EXPECT_EQ(entries.error().detail, "the body is larger than 16777216 bytes");
    }
  }
}

TEST_F(RequestsTest, PushAndShiftSendTheirBodyWithOnlyItsLength) {
  struct Case {
    const char* what;
    std::function<std::expected<void, RequestError>(const ServiceClient&)> send;
    std::string path;
    std::string body;
  };
  // Has 22 characters but 28 bytes in UTF-8, so a content-length counted in characters would show.
  // The quotes and the newline must arrive unescaped.
  const std::string text = "Kōji Tanaka – \"Rain\"\n\xf0\x9f\x8c\xa7";
  // Large enough that an HTTP client would ask to continue first.
  const std::string large(2 << 20, 'x');
  const Case cases[] = {
      {"non-ASCII push", [&](const ServiceClient& client) { return push_request(client, text); },
       "/push", text},
      {"empty push", [](const ServiceClient& client) { return push_request(client, ""); }, "/push",
       ""},
      {"2 MiB push", [&](const ServiceClient& client) { return push_request(client, large); },
       "/push", large},
      {"shift", [](const ServiceClient& client) { return shift_queue(client); }, "/shift", ""},
  };
  for (const char* alpn : {"h2", "http/1.1"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << alpn << " " << c.what);
      // Also drops the requests recorded so far; the check below for exactly one request depends
      // on it.
      standin.reset();
      standin.set_alpn({alpn});
      const ServiceClient client = make_client();
      const auto sent = c.send(client);
      ASSERT_TRUE(sent.has_value()) << sent.error().text();

      const auto requests = standin.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, "POST");
      EXPECT_EQ(requests[0].path, c.path);
      // Compared outside EXPECT_EQ so that a mismatch does not print two bodies of 2 MiB.
      EXPECT_TRUE(requests[0].body == c.body);
      const auto length = std::to_string(c.body.size());
      if (std::string_view(alpn) == "h2") {
        // ElementsAre wants exactly these fields in this order, so an added expect, user-agent or
        // content-type field fails the row. Over HTTP/2 the host travels as a pseudo-header, which
        // is why it is listed only for HTTP/1.1.
        EXPECT_THAT(requests[0].headers,
                    ElementsAre(Pair("accept", "*/*"), Pair("content-length", length)));
      } else {
        EXPECT_THAT(requests[0].headers,
                    ElementsAre(Pair("host", "radio.pellowin.net"), Pair("accept", "*/*"),
                                Pair("content-length", length)));
      }
    }
  }
}

// Routes /r1 to /r9 redirect to the next; /r10 answers as `last` says.
void set_redirect_chain(StandIn& standin, std::string_view last) {
  // Makes the first of ten redirects; the loop adds nine more, from /r1 to /r2 up to /r9 to /r10.
  // A client that follows them all reaches /r10 with its allowance of ten used up.
  standin.set_route("/push", R"({"status": 302, "headers": {"location": "/r1"}})");
  for (int hop = 1; hop < 10; ++hop) {
    standin.set_route("/r" + std::to_string(hop), R"({"status": 307, "headers": {"location": "/r)" +
                                                      std::to_string(hop + 1) + "\"}}");
  }
  standin.set_route("/r10", last);
}

// Each failure with its display text and, beneath it, its cause: curl's own words with its code,
// or the client's clock.
TEST_F(RequestsTest, PushFailureTextsAndCauses) {
  const std::string push = " for url (https://radio.pellowin.net/push)";
  struct Case {
    const char* what;
    std::function<void(StandIn&, ScopedEnvironment&)> prepare;
    std::string text;    // "" for success
    std::string detail;  // a pattern the whole detail matches
  };
  auto route = [](std::string json) {
    // Captures the JSON by value, since the lambda is called long after route has returned.
    return [json](StandIn& standin, ScopedEnvironment&) { standin.set_route("/push", json); };
  };
  // For rows that depend on the status line itself: HTTP/2 carries only the number, with no reason
  // phrase.
  auto h1_route = [](std::string json) {
    return [json](StandIn& standin, ScopedEnvironment&) {
      standin.set_alpn({"http/1.1"});
      standin.set_route("/push", json);
    };
  };
  // OpenSSL words the failure differently depending on whether the chain it was sent includes the
  // self-signed root, so the pattern takes either.
  const std::string untrusted =
      R"(SSL certificate problem: (self-signed certificate in certificate chain|)"
      R"(unable to get local issuer certificate) \(curl error 60\))";
  // Statuses 400 to 599 are errors, with 399 and 600 as the neighbours that pass. A phrase from
  // the server wins over the standard one, and a code with neither shows a placeholder. In a
  // phrase a backslash is doubled and bytes outside printable ASCII become \x and two hex digits,
  // so 0x1b before [31m shows as \x1b[31m. Status errors have an empty detail.
  const Case cases[] = {
      {"404 with its phrase", h1_route(R"({"status": 404, "reason": "Not Found"})"),
       "HTTP status client error (404 Not Found)" + push, ""},
      {"404 without a phrase over HTTP/1.1", h1_route(R"({"statusLine": "HTTP/1.1 404"})"),
       "HTTP status client error (404 Not Found)" + push, ""},
      {"404 over h2", route(R"({"status": 404})"),
       "HTTP status client error (404 Not Found)" + push, ""},
      {"404 with its own phrase", h1_route(R"({"status": 404, "reason": "Nobody Home"})"),
       "HTTP status client error (404 Nobody Home)" + push, ""},
      {"a hostile phrase",
       // "Gone\x1b[31m \\ \xe9\x7f!"
       h1_route(R"({"status": 410, "reasonBase64": "R29uZRtbMzFtIFwg6X8h"})"),
       "HTTP status client error (410 Gone\\x1b[31m \\\\ \\xe9\\x7f!)" + push, ""},
      {"500", route(R"({"status": 500})"),
       "HTTP status server error (500 Internal Server Error)" + push, ""},
      {"599 unknown", h1_route(R"({"statusLine": "HTTP/1.1 599 "})"),
       "HTTP status server error (599 <unknown status code>)" + push, ""},
      {"599 with a phrase", h1_route(R"({"status": 599, "reason": "Odd"})"),
       "HTTP status server error (599 Odd)" + push, ""},
      {"399", route(R"({"status": 399})"), "", ""},
      {"400, the first client error", route(R"({"status": 400})"),
       "HTTP status client error (400 Bad Request)" + push, ""},
      {"499 unknown", h1_route(R"({"statusLine": "HTTP/1.1 499 "})"),
       "HTTP status client error (499 <unknown status code>)" + push, ""},
      {"600 is no error status", h1_route(R"({"statusLine": "HTTP/1.1 600 Beyond"})"), "", ""},
      {"a signed status", h1_route(R"({"statusLine": "HTTP/1.1 -12 x"})"),
       "error sending request" + push,
       R"(Unsupported response code in HTTP response \(curl error 1\))"},
      {"204", route(R"({"status": 204})"), "", ""},
      {"ten redirects",
       [](StandIn& standin, ScopedEnvironment&) {
         set_redirect_chain(standin, R"({"status": 200})");
       },
       "", ""},
      {"an eleventh redirect",
       [](StandIn& standin, ScopedEnvironment&) {
         // Here /r10 asks for redirect number eleven. The error text names /r10, the address that
         // redirected, and the detail names /r11, the target not followed.
         set_redirect_chain(standin, R"({"status": 308, "headers": {"location": "/r11"}})");
       },
       "error following redirect for url (https://radio.pellowin.net/r10)",
       R"(one more redirect after 10 in a row, to https://radio\.pellowin\.net/r11)"},
      {"a service that never answers", route(R"({"neverAnswer": true})"),
       "error sending request" + push, R"(timed out after 1500 ms without a response head)"},
      {"a connection closed without an answer", route(R"({"closeWithoutAnswer": true})"),
       "error sending request" + push,
       R"(HTTP/2 stream [0-9]+ was not closed cleanly before end of the underlying stream )"
       R"(\(curl error 18\))"},
      {"a refused proxy",
       [](StandIn&, ScopedEnvironment& environment) {
         const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
         // libcurl reads the lower-case name first and the upper-case one after it; setting both
         // leaves no other proxy to fall back on.
         environment.set("https_proxy", proxy);
         environment.set("HTTPS_PROXY", proxy);
       },
       "error sending request" + push,
       R"(Failed to connect to 127\.0\.0\.1 port [0-9]+ after [0-9]+ ms: Couldn't connect to )"
       R"(server \(curl error 7\))"},
      {"a certificate for another host",
       [](StandIn& standin, ScopedEnvironment&) { standin.set_certificate("wrong-host"); },
       "error sending request" + push,
       R"(SSL: no alternative certificate subject name matches target host name )"
       R"('radio\.pellowin\.net' \(curl error 60\))"},
      {"an untrusted certificate authority",
       [](StandIn&, ScopedEnvironment& environment) {
         environment.set("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
       },
       "error sending request" + push, untrusted},
      {"a certificate authority trusted through SSL_CERT_DIR only",
       [](StandIn& standin, ScopedEnvironment& environment) {
         // With the file variable gone, only the directory can supply the authority.
         environment.unset("SSL_CERT_FILE");
         environment.set("SSL_CERT_DIR",
                         certificate_directory("trusted-ca", standin.ca_file()).string());
       },
       "", ""},
      {"an SSL_CERT_DIR without the certificate authority",
       [](StandIn&, ScopedEnvironment& environment) {
         environment.unset("SSL_CERT_FILE");
         // The counterpart of the row before: the same setup with an empty directory must fail,
         // which shows that the success there came from the certificate in the directory.
         environment.set("SSL_CERT_DIR", certificate_directory("no-ca", std::nullopt).string());
       },
       "error sending request" + push, untrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin.reset();
    // Declared before the client and therefore destroyed after it, so the old variables come back
    // only once the client has ended.
    ScopedEnvironment environment;
    c.prepare(standin, environment);
    // The short limit lets the unanswered rows fail quickly; a row that must succeed keeps the
    // usual one, which a machine slowed down (a sanitizer build) needs for its handshake.
    const ServiceClient client = make_client(c.text.empty() ? 10s : SHORT_LIMIT);
    const auto pushed = push_request(client, "x");
    if (c.text.empty()) {
      EXPECT_TRUE(pushed.has_value()) << pushed.error().text();
    } else {
      ASSERT_FALSE(pushed.has_value());
      EXPECT_EQ(pushed.error().text(), c.text);
      // MatchesRegex matches the whole string, so an empty pattern demands an empty detail, and
      // literal dots and brackets in the patterns have to be escaped.
      EXPECT_THAT(pushed.error().detail, testing::MatchesRegex(c.detail));
    }
  }
}

}  // namespace
}  // namespace pellowin
