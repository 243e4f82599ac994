// Why a request failed, through the real program: the listener's record is the display text
// alone, whatever the cause; with debug records let through (PELLOWIN_LOG=debug) a debug record
// beside it says the cause in curl's words, or the client's own for its time limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "refusing_proxy.h"
#include "support/eventually.h"

namespace pellowin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* TIME = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
constexpr const char* QUEUE_FAILURE =
    R"(error sending request for url \(https://radio\.pellowin\.net/queue\))";

struct Cause {
  const char* name;
  // Sets the stand-in up and returns the program's extra environment.
  std::function<std::vector<std::string>(StandIn&, const RefusingProxy&)> prepare;
  const char* detail;          // a pattern of the debug record's message, ECMAScript
  const char* windows_detail;  // the same for the Windows build, whose TLS is Schannel's
  std::chrono::seconds wait;   // until the first record
};

const Cause CAUSES[] = {
    {"UntrustedCertificate",
     [](StandIn&, const RefusingProxy&) {
       // Only the system's authorities, none of which signed the stand-in's certificate.
       return std::vector<std::string>{"SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt"};
     },
     R"(SSL certificate problem: [^\n]+ \(curl error 60\))",
     R"(schannel: CertGetCertificateChain trust error CERT_TRUST_[A-Z_]+ \(curl error 60\))", 20s},
    {"ProxyRefusesTheTunnel",
     [](StandIn&, const RefusingProxy& proxy) {
       return std::vector<std::string>{"HTTPS_PROXY=" + proxy.url(), "https_proxy=" + proxy.url()};
     },
     R"(CONNECT tunnel failed, response 407 \(curl error \d+\))",
     R"(CONNECT tunnel failed, response 407 \(curl error \d+\))", 20s},
    {"NoAnswerWithinThirtySeconds",
     [](StandIn& standin, const RefusingProxy&) {
       standin.set_route("/queue", R"({"neverAnswer": true})");
       return std::vector<std::string>{};
     },
     R"(timed out after 30000 ms without a response head)",
     R"(timed out after 30000 ms without a response head)", 50s},
};

void PrintTo(const Cause& cause, std::ostream* out) { *out << cause.name; }

// Each cause once with the default filter and once with debug records let through, each program
// in a test of its own, so that CTest runs them side by side.
class FailureCausesTest : public ProgramTest, public testing::WithParamInterface<Cause> {
 protected:
  // Starts the program in the cause's setting with the log filter `filter` (none: unset), waits
  // for standard error to hold `lines` (a pattern of whole lines), closes the window and returns
  // all that it wrote.
  std::string run_until(const std::optional<std::string>& filter, const std::string& lines) {
    const Cause& cause = GetParam();
    std::vector<std::string> environment = cause.prepare(standin_, proxy_);
    if (filter) environment.push_back("PELLOWIN_LOG=" + *filter);
    auto program = start_program(environment, filter ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"PELLOWIN_LOG"});
    const std::regex pattern("(^|\n)" + lines);
    EXPECT_TRUE(
        eventually([&] { return std::regex_search(program->stderr_text(), pattern); }, cause.wait))
        << program->stderr_text();
    const std::string window = wait_for_window(*program);
    if (!window.empty()) xvfb_.send_close_request(window);
    EXPECT_EQ(program->wait_for_exit(20s), 0) << program->stderr_text();
    return program->stderr_text();
  }

  static std::string record(const std::string& level, const std::string& message) {
    return std::string(R"(\[)") + TIME + " " + level + R"( pellowin_radio_client\] )" + message +
           "\n";
  }

  static std::string detail() {
    return program_is_windows_build() ? GetParam().windows_detail : GetParam().detail;
  }

  RefusingProxy proxy_;
};

TEST_P(FailureCausesTest, ByDefaultTheRecordIsTheTextAlone) {
  const std::string written = run_until(std::nullopt, record("ERROR", QUEUE_FAILURE));
  EXPECT_EQ(written.find("DEBUG"), std::string::npos) << written;
  // The records and the audio output's close notice alike, on Windows too.
  EXPECT_EQ(written.find('\r'), std::string::npos) << "a line ends in CR LF:\n" << written;
  EXPECT_THAT(written, testing::HasSubstr("closing the audio output"));
}

TEST_P(FailureCausesTest, WithDebugTheCauseFollowsAsADebugRecord) {
  run_until("debug", record("ERROR", QUEUE_FAILURE) + record("DEBUG", detail()));
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureCausesTest, testing::ValuesIn(CAUSES),
                         [](const testing::TestParamInfo<Cause>& info) { return info.param.name; });

}  // namespace
}  // namespace pellowin::test
