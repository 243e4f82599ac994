// Status codes as the failure texts show them.
#pragma once

#include <string>
#include <string_view>

namespace pellowin {

// "<code> <reason>": the server's own phrase when it differs from the standard one (bytes
// outside printable ASCII written as \xNN, a backslash as \\), else the standard phrase, else
// "<unknown status code>".
std::string status_text(int code, std::string_view server_reason);

}  // namespace pellowin
