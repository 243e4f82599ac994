// How the C library's heap hands memory back to the system.
#pragma once

namespace pellowin {

// glibc raises its mmap threshold up to 32 MiB as it frees mapped blocks, so that blocks of the
// size of a large queue then come from its heaps, where a thread's arena keeps freed pages
// resident, malloc_trim notwithstanding. A fixed threshold maps every block of 1 MiB or more and
// unmaps it once freed: a large queue's memory goes back when the list and its fetch are gone.
// Elsewhere nothing needs doing. Once, at start-up, before other threads run.
void map_large_blocks();

}  // namespace pellowin
