// The program's entry in the system's volume mixer.
//
// Windows lists each process's audio session by its display name, and by the executable's file
// name when it has none. A session belongs to one output endpoint, so the name is given whenever
// the output is opened: the default endpoint may have changed since the last time. On Linux the
// sound server names the program's stream from the stream's own properties, set before the
// output opens (window/desktop_identity.h): there the session needs nothing more.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellowin {

// Gives this process's default audio session on the system's default output endpoint the
// display name `name`. From any thread; the error is the system's answer, in words.
std::expected<void, std::string> name_audio_session(std::string_view name);

}  // namespace pellowin
