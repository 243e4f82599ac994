// The sound server takes the program's name from its stream's properties, which are set before
// the output opens: a session has nothing to be told.
#include "platform/audio_session.h"

namespace pellowin {

std::expected<void, std::string> name_audio_session(std::string_view) { return {}; }

}  // namespace pellowin
