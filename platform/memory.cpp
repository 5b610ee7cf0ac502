#include "platform/memory.h"

#include <cstdlib>

#include "platform/memory_fault.h"

namespace {

// The fault seam: which allocation from the arming on fails.
struct MemoryFaultPlan {
    std::size_t minSize = 0;
    long failAt = 0;
    long seen = 0;
    bool fired = false;
};

MemoryFaultPlan memoryFault;

}  // namespace

void ArmMemoryFault(std::size_t minSize, long failAt) {
    memoryFault = MemoryFaultPlan{minSize, failAt, 0, false};
}

bool MemoryFaultFired() {
    return memoryFault.fired;
}

void* TryAllocateMemory(std::size_t size) {
    if (memoryFault.failAt > 0 && size >= memoryFault.minSize &&
        ++memoryFault.seen == memoryFault.failAt) {
        memoryFault.fired = true;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void ReleaseMemory(void* memory) {
    std::free(memory);
}

bool MakeRoomInText(std::string& text, std::size_t more) {
    if (more > text.max_size() - text.size()) {
        return false;
    }
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity()) {
        return true;
    }
    const std::size_t doubled =
        text.capacity() > text.max_size() / 2 ? text.max_size() : 2 * text.capacity();
    const std::size_t capacity = needed > doubled ? needed : doubled;
    if (!HasRoomFor(capacity + 1)) {
        return false;
    }
    text.reserve(capacity);
    return true;
}
