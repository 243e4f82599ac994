// The queue document: a strict JSON array of strings and nothing else.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/requests.h"

namespace pellowin {
namespace {

using namespace std::string_literals;

TEST(DecodeQueueDocument, AcceptsOnlyAStrictArrayOfStrings) {
  using Entries = std::vector<std::string>;
  struct Case {
    std::string body;
    std::optional<Entries> entries;  // nothing: rejected
  };
  const Case cases[] = {
      {R"(["a","b"])", Entries{"a", "b"}},
      {"[]", Entries{}},
      {"[]\n", Entries{}},
      {" \t\r\n[ \"a\" ,\n\"b\" ] \t\r\n", Entries{"a", "b"}},
      {R"(["", " x ", "x"])", Entries{"", " x ", "x"}},
      {R"(["\u00e9\n\"\\\/", "\ud83d\ude00"])", Entries{"\u00e9\n\"\\/", "\U0001F600"}},
      {"[\"\\u0000\"]", Entries{"\0"s}},
      {"[\"caf\xc3\xa9 \x7f\"]", Entries{"caf\xc3\xa9 \x7f"}},
      {R"(["a",1])", std::nullopt},
      {R"(["a",null])", std::nullopt},
      {R"(["a",["b"]])", std::nullopt},
      {R"(["a",])", std::nullopt},
      {R"(["a"][])", std::nullopt},
      {R"(["a"] "b")", std::nullopt},
      {R"(["a"] x)", std::nullopt},
      {"\xef\xbb\xbf[\"a\"]", std::nullopt},
      {"[\"a\"]\0"s, std::nullopt},
      {"[\"a\0\"]"s, std::nullopt},
      {"[\"\xff\"]", std::nullopt},
      {"[\"\xc0\x80\"]", std::nullopt},
      {"[\"\xed\xa0\x80\"]", std::nullopt},
      {R"(["\ud800"])", std::nullopt},
      {"[\"a\tb\"]", std::nullopt},
      {"[\"a\nb\"]", std::nullopt},
      {"[\"a\x1f\"]", std::nullopt},
      {R"(["\x"])", std::nullopt},
      {"\f[]", std::nullopt},
      {"[]\v", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
      {R"("a")", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"[", std::nullopt},
      {R"(['a'])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    const auto decoded = decode_queue_document(c.body);
    if (c.entries) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
      EXPECT_EQ(*decoded, *c.entries);
    } else {
      ASSERT_FALSE(decoded.has_value()) << testing::PrintToString(*decoded);
      EXPECT_EQ(decoded.error().kind, RequestError::Kind::Decode);
      EXPECT_EQ(decoded.error().text(), "error decoding response body");
      EXPECT_FALSE(decoded.error().detail.empty()) << "the parser's reason is lost";
    }
  }
}

}  // namespace
}  // namespace pellowin
