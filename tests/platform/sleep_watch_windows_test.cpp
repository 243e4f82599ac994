// What the sleep watch asks of Windows, read back in the same thread: the system kept awake while
// the radio plays, never the display, and released after Stop and when the watch goes.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/power.h"

namespace pellowin {
namespace {

// The thread's execution state as last set. A call without ES_CONTINUOUS leaves a continuous
// state as it is and gives it back.
EXECUTION_STATE execution_state() { return SetThreadExecutionState(0) & ~ES_USER_PRESENT; }

TEST(SleepWatchWindows, KeepsTheSystemAwakeOnlyWhileAskedAndNeverTheDisplay) {
  {
    SleepWatch watch([] {});
    watch.keep_awake(true);
    EXPECT_EQ(execution_state(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED) << "while playing";
    watch.keep_awake(false);
    EXPECT_EQ(execution_state(), ES_CONTINUOUS) << "after Stop";
    watch.keep_awake(true);
    EXPECT_EQ(execution_state(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED) << "playing again";
  }
  EXPECT_EQ(execution_state(), ES_CONTINUOUS) << "once the watch has gone, as at exit";
}

}  // namespace
}  // namespace pellowin
