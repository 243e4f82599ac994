// The queue refresh against the stand-in service: the list replaced, or emptied with one log
// record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/queue_list.h"
#include "app/refresh.h"
#include "base/log.h"
#include "service/service_client.h"
#include "support/log_once.h"
#include "support/standin.h"

namespace pellowin {
namespace {

using namespace std::chrono_literals;
using test::StandIn;

constexpr auto SHORT_LIMIT = 1500ms;

ServiceClient make_client(std::chrono::milliseconds limit) {
  return ServiceClient::create({.time_limit = limit}).value();
}

// Copies the entries into owned strings, so that the result does not depend on views handed out
// during the visit.
std::vector<std::string> entries_of(const QueueList& queue) {
  std::vector<std::string> entries;
  queue.for_each([&](std::string_view entry) { entries.emplace_back(entry); });
  return entries;
}

// Everything written to standard error while it lives, the log's records among it.
class StderrCapture {
 public:
  // Keeps a duplicate of the real standard error before redirecting the descriptor. Working on the
  // descriptor rather than on a stream also catches writes that bypass stdio.
  StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  // Ends the capture before reading it back. The redirected descriptor shares its file offset with
  // `file_`, so after the writes the offset stands at the end and must be rewound.
  std::string text() {
    restore();
    std::string captured;
    std::rewind(file_);
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, file_))
      captured.append(chunk, n);
    return captured;
  }

 private:
  // Runs from both text() and the destructor; -1 in `saved_` marks the work as done, so the second
  // call does nothing.
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

class FetchQueueTest : public testing::Test {
 protected:
  void SetUp() override { standin.reset(); }
  StandIn& standin = StandIn::shared();
};

TEST_F(FetchQueueTest, ReplacesTheListOrEmptiesItAndLogsOnce) {
  test::init_log_once();
  const std::vector<std::string> service_queue = {"Aurora Lane \u2013 Northern Hymn", "", " x\n"};
  struct Case {
    const char* what;
    std::string route;  // "" for the service's own answer
    std::vector<std::string> entries;
    std::string logged;  // the one record's message, "" for none
  };
  // A valid array counts whatever the status, so the 500 case still fills the list. One bad
  // element discards the whole body: `["a", 1]` leaves an empty list, not {"a"}.
  const Case cases[] = {
      {"the service's queue", "", service_queue, ""},
      {"an empty array", R"({"body": "[]"})", {}, ""},
      {"a queue with status 500", R"({"status": 500, "body": "[\"a\"]\n"})", {"a"}, ""},
      {"escapes", R"({"body": "[\"\\u00e9\\n\"]"})", {"\u00e9\n"}, ""},
      {"a non-string element", R"({"body": "[\"a\", 1]"})", {}, "error decoding response body"},
      {"a byte-order mark",
       R"({"bodyBase64": "77u/WyJhIl0="})",
       {},
       "error decoding response body"},
      {"a cut body",
       R"({"body": "[\"abcdef\"]", "dropAfter": 4})",
       {},
       "error decoding response body"},
      {"a stalled body",
       R"({"body": "[\"abcdef\"]", "stallAfter": 4})",
       {},
       "error decoding response body"},
      {"no answer",
       R"({"neverAnswer": true})",
       {},
       "error sending request for url (https://radio.pellowin.net/queue)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin.reset();
    standin.set_queue(service_queue);
    if (!c.route.empty()) standin.set_route("/queue", c.route);
    const ServiceClient client = make_client(SHORT_LIMIT);
    QueueList queue;
    // Gives the cases that expect an empty list something to clear; without it, a fetch that left
    // the list alone would pass too.
    queue.replace({"stale"});

    StderrCapture capture;
    fetch_queue(client, queue);
    const std::string logged = capture.text();

    EXPECT_EQ(entries_of(queue), c.entries);
    if (c.logged.empty()) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_THAT(logged, testing::StartsWith("["));
      // The time between the opening bracket and the level varies, so only the two ends are
      // compared; the newline count then rules out a second record.
      EXPECT_THAT(logged, testing::EndsWith(" ERROR pellowin_radio_client] " + c.logged + "\n"));
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    }
  }
}

}  // namespace
}  // namespace pellowin
