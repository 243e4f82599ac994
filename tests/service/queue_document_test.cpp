// The queue document: a strict JSON array of strings and nothing else.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/requests.h"

namespace pellowin {
namespace {

using namespace std::string_literals;

// Checks the queue decoder from two sides: which bodies it takes or refuses, and how much memory a
// decoded list costs. Both tests run a table of bodies through decode_queue_document and trace the
// row at hand. strings_of copies a decoded list into plain strings, so that the first test can
// compare and print it as a whole. The second test takes its bodies from document_of, filled up to
// the byte limit, and finds the entries again through the counts that come with the body.
std::vector<std::string> strings_of(const QueueEntries& entries) {
  return {entries.begin(), entries.end()};
}

TEST(DecodeQueueDocument, AcceptsOnlyAStrictArrayOfStrings) {
  using Entries = std::vector<std::string>;
  struct Case {
    // Can hold zero bytes, provided the row's literal ends in s: "[\"a\"]\0"s is six bytes long,
    // while a plain literal would stop before the zero and be a valid document.
    std::string body;
    std::optional<Entries> entries;  // nothing: rejected
  };
  // Many rejected rows are one byte away from an accepted one. A raw 0x7f is taken, raw bytes
  // below 0x20 inside a string are not. Form feed and vertical tab are no JSON whitespace, c0 80
  // is an overlong zero, and ed a0 80 is an encoded surrogate.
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
      {R"(["a")", std::nullopt},
      {R"(["a",)", std::nullopt},
      {R"(["a" "b"])", std::nullopt},
      {R"(["a"]])", std::nullopt},
      {R"(["a"}])", std::nullopt},
      {R"([,"a"])", std::nullopt},
      {R"(["a",,"b"])", std::nullopt},
      {R"(["a"\])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    const auto decoded = decode_queue_document(c.body);
    if (c.entries) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
      EXPECT_EQ(strings_of(*decoded), *c.entries);
    } else {
      // The streamed text is evaluated only if the assertion fails, which is when there is a list
      // to dereference.
      ASSERT_FALSE(decoded.has_value()) << testing::PrintToString(strings_of(*decoded));
      EXPECT_EQ(decoded.error().kind, RequestError::Kind::Decode);
      EXPECT_EQ(decoded.error().text(), "error decoding response body");
      EXPECT_FALSE(decoded.error().detail.empty()) << "the parser's reason is lost";
    }
  }
}

// `entry`, as written in JSON, as often as it fits into a document of the largest size taken,
// and one entry of letters that fills the rest.
struct Document {
  std::string body;
  std::size_t repeats = 0;
  std::size_t filler = 0;
};
// Each copy costs its length plus 3 bytes, for two quotes and a comma; the loop keeps 3 more free
// for the last entry's quotes and the closing bracket. With a limit of 16777216, "abcd" fits
// 2396744 times, which makes 16777209 bytes and leaves 4 letters of filler.
Document document_of(const std::string& entry) {
  Document document{"[", 0, 0};
  while (document.body.size() + entry.size() + 3 + 3 <= QUEUE_DOCUMENT_LIMIT) {
    document.body += '"' + entry + "\",";
    ++document.repeats;
  }
  // The loop condition keeps this from wrapping below zero. It can be exactly 0, as with empty
  // entries, and the last entry is then an empty string too.
  document.filler = QUEUE_DOCUMENT_LIMIT - document.body.size() - 3;
  document.body += '"' + std::string(document.filler, 'z') + "\"]";
  return document;
}

// However short and many the entries, the decoded list holds little more than the document: a
// string object of its own would cost each entry 32 bytes (4-byte entries: 4.6 times the
// document) and a heap block beyond 15 bytes.
TEST(DecodeQueueDocument, AListOfTheLargestDocumentHoldsAtMostThreeTimesItsSize) {
  struct Case {
    const char* what;
    std::string written;
    std::string decoded;
  };
  const Case cases[] = {
      {"empty entries", "", ""},
      {"4-byte entries", "abcd", "abcd"},
      {"escapes", R"(\u00e9\n\")", "\u00e9\n\""},
      {"100-byte entries", std::string(100, 'a'), std::string(100, 'a')},
      {"1 MiB entries", std::string(1 << 20, 'a'), std::string(1 << 20, 'a')},
      {"one entry", std::string(QUEUE_DOCUMENT_LIMIT, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document document = document_of(c.written);
    ASSERT_EQ(document.body.size(), QUEUE_DOCUMENT_LIMIT);
    const auto decoded = decode_queue_document(document.body);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().detail;
    ASSERT_EQ(decoded->size(), document.repeats + 1);
    // An entry as large as the limit leaves no room for a copy: repeats is 0, and repeats - 1
    // would wrap around.
    if (document.repeats > 0) {
      EXPECT_EQ((*decoded)[0], c.decoded);
      EXPECT_EQ((*decoded)[document.repeats - 1], c.decoded);
    }
    EXPECT_EQ((*decoded)[document.repeats], std::string(document.filler, 'z'));
    EXPECT_LE(decoded->memory_bytes(), 3 * QUEUE_DOCUMENT_LIMIT) << decoded->size() << " entries";
  }
}

}  // namespace
}  // namespace pellowin
