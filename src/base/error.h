// The shape of every failure the program survives, so that one logging call and one "Error: "
// line serve them all.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace pellowin {

// An error value has
// - `kind`: what failed, of its type's `Kind`, for callers that act on it;
// - `detail`: the words of whatever failed beneath (a library's message, curl's cause), empty
//   when there are none;
// - `text()`: the display text, which the log's error record and the "Error: " line print. It
//   may include the detail; where it does not, the log gives the detail as a debug record.
template <class E>
concept ErrorValue = requires(const E& error) {
  { error.kind } -> std::convertible_to<typename E::Kind>;
  { error.detail } -> std::convertible_to<std::string_view>;
  { error.text() } -> std::convertible_to<std::string>;
};

}  // namespace pellowin
