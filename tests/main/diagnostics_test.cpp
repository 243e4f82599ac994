// The real program's log lines on a redirected standard error stream: an untrusted certificate
// authority refused, and colours on request.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "program_fixture.h"
#include "support/eventually.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* TIME = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";

class DiagnosticsTest : public ProgramTest {
 protected:
  // Waits for standard error to hold a line matching `line` (an ECMAScript pattern of one whole
  // line, line feed included).
  bool wait_for_line(ChildProcess& program, const std::string& line) {
    const std::regex pattern("(^|\n)" + line);
    return eventually([&] { return std::regex_search(program.stderr_text(), pattern); }, 20s);
  }

  void close(ChildProcess& program) {
    const std::string window = wait_for_window(program);
    ASSERT_FALSE(window.empty());
    xvfb_.send_close_request(window);
    EXPECT_EQ(program.wait_for_exit(20s), 0) << program.stderr_text();
  }
};

// Trusting only the system's authorities (none of which signed the stand-in's certificate), the
// queue request fails in the handshake: nothing reaches the service.
TEST_F(DiagnosticsTest, AnUntrustedAuthorityIsRefused) {
  auto program = start_program({"SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt"});
  EXPECT_TRUE(wait_for_line(*program, std::string(R"(\[)") + TIME +
                                          R"( ERROR pellowin_radio_client\] error sending )"
                                          R"(request for url \(https://radio\.pellowin\.net/)"
                                          R"(queue\)\n)"))
      << program->stderr_text();
  EXPECT_TRUE(requests_to(standin_, "/queue").empty());
  close(*program);
}

TEST_F(DiagnosticsTest, AlwaysColoursTheLinesAlsoInAFile) {
  standin_.set_route("/queue", R"({"body": "not a queue"})");
  auto program = start_program({"PELLOWIN_LOG_STYLE=always"});
  EXPECT_TRUE(wait_for_line(*program, std::string(R"(\x1b\[90m\[\x1b\[0m)") + TIME +
                                          R"( \x1b\[1m\x1b\[31mERROR\x1b\[0m )"
                                          R"(pellowin_radio_client\x1b\[90m\]\x1b\[0m )"
                                          R"(error decoding response body\n)"))
      << program->stderr_text();
  close(*program);
}

// Trace records follow the client's traffic; by default nothing is written for a request that
// succeeds.
TEST_F(DiagnosticsTest, TraceRecordsFollowEachResponse) {
  auto traced = start_program({"PELLOWIN_LOG=trace"});
  EXPECT_TRUE(wait_for_line(*traced, std::string(R"(\[)") + TIME +
                                         R"( TRACE pellowin_radio_client\] GET )"
                                         R"(https://radio\.pellowin\.net/queue: 200\n)"))
      << traced->stderr_text();
  close(*traced);
}

}  // namespace
}  // namespace pellowin::test
