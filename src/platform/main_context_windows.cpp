// On Windows the system's calls arrive as window messages: SDL's event pump dispatches them.
#include "platform/main_context.h"

namespace pellowin {

struct MainContextPump::State {};

MainContextPump::MainContextPump(std::function<void()>) {}
MainContextPump::~MainContextPump() = default;
void MainContextPump::dispatch() {}

}  // namespace pellowin
