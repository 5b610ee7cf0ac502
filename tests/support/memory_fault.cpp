#include "tests/support/memory_fault.h"

#include <cstring>

#include "platform/memory.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace {

// The fault plan: which allocation from the arming on fails.
struct MemoryFaultPlan {
    std::size_t minSize = 0;
    long failAt = 0;
    long seen = 0;
    bool fired = false;
};

MemoryFaultPlan memoryFault;

// The reuse plan: the large blocks handed out while it is on, each either in
// use or kept for the next allocation of its size.
struct KeptBlock {
    void* memory = nullptr;
    std::size_t size = 0;
    bool inUse = false;
};
constexpr int kKeptBlocks = 16;
constexpr std::size_t kReuseFill = 4096;
struct MemoryReuse {
    bool on = false;
    std::size_t minSize = 0;
    KeptBlock blocks[kKeptBlocks];
    int count = 0;
};

MemoryReuse memoryReuse;

// The allocator the plans pass allocations on to.
const MemoryAllocator* beneath = &SystemMemoryAllocator();

// A kept block of `size` bytes not in use, taken and filled; null for none.
void* TakeKeptBlock(std::size_t size) {
    for (int i = 0; i < memoryReuse.count; ++i) {
        KeptBlock& block = memoryReuse.blocks[i];
        if (!block.inUse && block.size == size) {
            block.inUse = true;
            ASAN_UNPOISON_MEMORY_REGION(block.memory, size);
            // As the address sanitizer's own allocator hands out a reused
            // block: the start filled, the rest as it was left.
            std::memset(block.memory, 0xBE, size < kReuseFill ? size : kReuseFill);
            return block.memory;
        }
    }
    return nullptr;
}

// Notes `memory`, just allocated, as a block to keep once released, while
// there is room in the table.
void NoteKeptBlock(void* memory, std::size_t size) {
    if (memory != nullptr && memoryReuse.count < kKeptBlocks) {
        memoryReuse.blocks[memoryReuse.count++] = KeptBlock{memory, size, true};
    }
}

// Keeps `memory` when it is a block of the table; false when it is not.
bool KeepReleasedBlock(void* memory) {
    for (int i = 0; i < memoryReuse.count; ++i) {
        KeptBlock& block = memoryReuse.blocks[i];
        if (block.memory == memory && block.inUse) {
            block.inUse = false;
            ASAN_POISON_MEMORY_REGION(memory, block.size);
            return true;
        }
    }
    return false;
}

void* PlannedAllocate(std::size_t size) {
    if (memoryFault.failAt > 0 && size >= memoryFault.minSize &&
        ++memoryFault.seen == memoryFault.failAt) {
        memoryFault.fired = true;
        return nullptr;
    }
    if (memoryReuse.on && size >= memoryReuse.minSize && size > 0) {
        if (void* const kept = TakeKeptBlock(size)) {
            return kept;
        }
        void* const memory = beneath->allocate(size);
        NoteKeptBlock(memory, size);
        return memory;
    }
    return beneath->allocate(size);
}

void PlannedRelease(void* memory) {
    if (memory != nullptr && memoryReuse.count > 0 && KeepReleasedBlock(memory)) {
        return;
    }
    beneath->release(memory);
}

constexpr MemoryAllocator kPlannedAllocator = {
    .allocate = PlannedAllocate,
    .release = PlannedRelease,
};

// Installs the plans when they are not installed yet, over the allocator in
// place.
void InstallPlans() {
    if (&InstalledMemoryAllocator() != &kPlannedAllocator) {
        beneath = InstallMemoryAllocator(&kPlannedAllocator);
    }
}

}  // namespace

void ReuseReleasedMemory(bool on, std::size_t minSize) {
    InstallPlans();
    int inUse = 0;
    for (int i = 0; i < memoryReuse.count; ++i) {
        KeptBlock& block = memoryReuse.blocks[i];
        if (block.inUse) {
            // Still someone's: released by the plain release once reuse is off.
            memoryReuse.blocks[inUse++] = block;
        } else {
            ASAN_UNPOISON_MEMORY_REGION(block.memory, block.size);
            beneath->release(block.memory);
        }
    }
    memoryReuse.count = on ? inUse : 0;
    memoryReuse.on = on;
    memoryReuse.minSize = minSize;
}

void ArmMemoryFault(std::size_t minSize, long failAt) {
    InstallPlans();
    memoryFault = MemoryFaultPlan{minSize, failAt, 0, false};
}

bool MemoryFaultFired() {
    return memoryFault.fired;
}
