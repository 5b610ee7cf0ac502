// The test-only fault seam of the allocations in memory.h: makes a chosen
// one fail as it would in an exhausted address space, without limiting the
// whole test process. Product code never calls these.
#pragma once

#include <cstddef>

// After this call, the `failAt`-th allocation of at least `minSize` bytes
// from now on (counting from 1) answers null. 0 disarms.
void ArmMemoryFault(std::size_t minSize, long failAt);

// Whether the armed fault has fired since it was armed.
bool MemoryFaultFired();
