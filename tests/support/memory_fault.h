// The plans of the allocations in memory.h, for tests and fuzz targets: an
// allocator (MemoryAllocator) installed over the one beneath it that makes a
// chosen allocation fail as it would in an exhausted address space, without
// limiting the whole test process, or hands large blocks out again. Arming
// either plan installs it; it then stays installed, passing every
// allocation on while neither plan is on.
#pragma once

#include <cstddef>

// After this call, the `failAt`-th allocation of at least `minSize` bytes
// from now on (counting from 1) answers null. 0 disarms.
void ArmMemoryFault(std::size_t minSize, long failAt);

// Whether the armed fault has fired since it was armed.
bool MemoryFaultFired();

// While `on`, a released block of at least `minSize` bytes is kept, out of
// bounds to the address sanitizer while kept, and handed out again to the
// next allocation of the very same size, its first 4 KiB filled with the byte
// 0xBE and the rest as it was left, as the sanitizer's own allocator hands
// out a block it reuses: a program that makes the same large tables over and
// over (a fuzz target, thousands of runs a second) then does not map and
// clear fresh pages for every one. Off frees what was kept.
void ReuseReleasedMemory(bool on, std::size_t minSize);
