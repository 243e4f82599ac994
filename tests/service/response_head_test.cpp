// The response head as the server sends it, line by line: only a well-formed status line counts,
// informational heads are skipped, the location field is found under any case.
#include "service/response_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellowin {
namespace {

TEST(StatusLine, OnlyThreeDigitsAndThePhraseAsSent) {
  struct Case {
    const char* line;
    std::optional<int> status;  // nothing: not a status line
    std::string reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"HTTP/2 204 ", 204, ""},
      {"HTTP/1.1 404", 404, ""},
      {"HTTP/1.1 599 Odd  phrase\t", 599, "Odd  phrase\t"},
      {"HTTP/1.0 302 Found", 302, "Found"},
      {"HTTP/1.1 -12 x", {}, ""},
      {"HTTP/1.1 +20 x", {}, ""},
      {"HTTP/1.1  200 OK", {}, ""},
      {"HTTP/1.1 20", {}, ""},
      {"HTTP/1.1 2000 OK", {}, ""},
      {"HTTP/1.1 20x OK", {}, ""},
      {"HTTP/1.1 ٢٠٠ OK", {}, ""},
      {"HTTP/1.1", {}, ""},
      {"http/1.1 200 OK", {}, ""},
      {"ICY 200 OK", {}, ""},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto head = parse_status_line(c.line);
    ASSERT_EQ(head.has_value(), c.status.has_value());
    if (!head) continue;
    EXPECT_EQ(head->status, *c.status);
    EXPECT_EQ(head->reason, c.reason);
  }
}

// The lines of one response: `status` and `location` of the head handed out, at the line it is
// handed out at (-1: none).
struct Heads {
  int at = -1;
  std::optional<ResponseHead> head;
};

Heads read_heads(const std::vector<std::string>& lines) {
  ResponseHeadReader reader;
  Heads heads;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto head = reader.take_line(lines[i])) {
      EXPECT_FALSE(heads.head) << "a second head at line " << i;
      heads = {static_cast<int>(i), std::move(head)};
    }
  }
  return heads;
}

TEST(ResponseHeadReader, HandsOutTheFinalHeadAtItsBlankLine) {
  const auto heads =
      read_heads({"HTTP/1.1 100 Continue", "", "HTTP/1.1 103 Early Hints", "Location: /early", "",
                  "HTTP/1.1 302 Found", "content-type: text/plain", "LOCATION:  /next \t", "",
                  "trailer: x", "HTTP/1.1 500 Late", ""});
  ASSERT_TRUE(heads.head);
  EXPECT_EQ(heads.at, 8);
  EXPECT_EQ(heads.head->status, 302);
  EXPECT_EQ(heads.head->reason, "Found");
  EXPECT_EQ(heads.head->location, std::optional<std::string>("/next"));
}

TEST(ResponseHeadReader, AMalformedStatusLineNeverMakesAHead) {
  const auto heads = read_heads({"HTTP/1.1 -12 x", "location: /x", ""});
  EXPECT_FALSE(heads.head);
  const auto not_a_field = read_heads({"HTTP/2 200", "locations: /x", "x-location: /y", ""});
  ASSERT_TRUE(not_a_field.head);
  EXPECT_EQ(not_a_field.head->location, std::nullopt);
}

}  // namespace
}  // namespace pellowin
