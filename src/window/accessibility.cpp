/*
 * Gives each reason the bridge can fail to open a short fixed wording, leaving out whatever
 * `detail` holds.
 */
#include "window/accessibility.h"

#include <string>

namespace pellowin {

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
  // Reached only when `kind` holds a value outside the enumerators.
  return {};
}

}  // namespace pellowin
