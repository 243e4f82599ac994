/*
 * Collects a response's header lines into one head. take_line tries each line as a status line,
 * then as the blank line that closes a head, then as the location field, and passes over the rest.
 * A new status line replaces the whole stored head, so nothing from an interim head reaches the
 * final one.
 */
#include "service/response_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

namespace pellowin {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_field(std::string_view line, std::string_view lower_name) {
  const auto colon = line.find(':');
  // Comparing the colon's position with the name's length rules out longer names and lines without
  // a colon; lower_name must already be lower case.
  return colon == lower_name.size() &&
         std::ranges::equal(line.substr(0, colon), lower_name, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

std::optional<ResponseHead> parse_status_line(std::string_view line) {
  const auto space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(space + 1);
  // Exactly three digits (no sign, no blank), then the end or a space before the phrase.
  const bool three_digits = rest.size() >= 3 && std::ranges::all_of(rest.substr(0, 3), [](char c) {
                              return c >= '0' && c <= '9';
                            });
  if (!three_digits || (rest.size() > 3 && rest[3] != ' ')) return std::nullopt;
  ResponseHead head;
  std::from_chars(rest.data(), rest.data() + 3, head.status);
  if (rest.size() > 4) head.reason = rest.substr(4);
  return head;
}

std::optional<ResponseHead> ResponseHeadReader::take_line(std::string_view line) {
  if (delivered_) return std::nullopt;
  if (auto status = parse_status_line(line)) {
    head_ = std::move(*status);
  } else if (line.empty()) {
    // The initial status of 0 fails this test too, so a blank line before any status line delivers
    // nothing.
    if (head_.status >= 200) {
      delivered_ = true;
      return std::move(head_);
    }
  } else if (is_field(line, "location")) {
    head_.location = std::string(trimmed(line.substr(line.find(':') + 1)));
  }
  return std::nullopt;
}

}  // namespace pellowin
