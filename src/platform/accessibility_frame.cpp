/*
 * Records a frame's items as a flat list whose entries hold their parent's index, and hands out
 * the requests addressed to them. A stack of open indices supplies the parent of whatever is added
 * next. The take functions share one request list and remove what they match, so asking again
 * finds nothing.
 */
#include <algorithm>

#include "platform/accessibility.h"

namespace pellowin {
namespace {

// Removes the requests of type `Request` for `id`, returning the last one.
template <typename Request>
std::optional<Request> take_last(std::vector<AddressedRequest>& requests, std::string_view id) {
  std::optional<Request> last;
  std::erase_if(requests, [&](AddressedRequest& request) {
    if (request.first != id) return false;
    Request* typed = std::get_if<Request>(&request.second);
    // A request of another kind for the same item stays for its own take function.
    if (typed == nullptr) return false;
    last = std::move(*typed);
    return true;
  });
  return last;
}

}  // namespace

std::string AccessibilityError::text() const {
  switch (kind) {
    case Kind::TurnedOff:
      return "turned off by NO_AT_BRIDGE=1";
    case Kind::NoSessionBus:
      return "no session bus";
    case Kind::AlreadyOpen:
      return "already open";
    case Kind::BusUnreachable:
      return "cannot reach the accessibility bus";
    case Kind::NoWindow:
      return "no window on this thread";
    case Kind::NoComApartment:
      return "the window's thread is no single-threaded COM apartment";
  }
  return {};
}

AccessibleFrame::AccessibleFrame(std::vector<AddressedRequest> requests, int window_x, int window_y)
    : requests_(std::move(requests)), window_x_(window_x), window_y_(window_y) {}

void AccessibleFrame::add(AccessibleNode node) {
  entries_.push_back({std::move(node), open_.empty() ? NO_PARENT : open_.back()});
}

void AccessibleFrame::open(AccessibleNode node) {
  // Added before its index is pushed, so it gets the enclosing item as parent, not itself: opened
  // first it is entry 0, and the next item added has parent 0.
  add(std::move(node));
  open_.push_back(entries_.size() - 1);
}

// Needs an open() still unclosed: popping an empty vector is undefined.
void AccessibleFrame::close() { open_.pop_back(); }

bool AccessibleFrame::take_press(std::string_view id) {
  // Several presses of one item collapse into one.
  return take_last<PressRequest>(requests_, id).has_value();
}

std::optional<double> AccessibleFrame::take_value(std::string_view id) {
  const auto request = take_last<SetValueRequest>(requests_, id);
  if (!request) return std::nullopt;
  return request->value;
}

std::optional<std::string> AccessibleFrame::take_text(std::string_view id) {
  auto request = take_last<SetTextRequest>(requests_, id);
  if (!request) return std::nullopt;
  return std::move(request->text);
}

}  // namespace pellowin
