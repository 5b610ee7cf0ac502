/*
 * Sends allocations and releases through one process-wide installed allocator, and tests string
 * growth against it beforehand. A block must be released while the allocator that gave it is
 * installed, since a release goes to the current one.
 */
#include "platform/memory.h"

#include <cstdlib>

namespace {

void* SystemAllocate(std::size_t size) {
    // malloc(0) may return null, which callers would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void SystemRelease(void* memory) {
    std::free(memory);
}

constexpr MemoryAllocator kSystemAllocator = {
    .allocate = SystemAllocate,
    .release = SystemRelease,
};

const MemoryAllocator* installed = &kSystemAllocator;

}  // namespace

const MemoryAllocator& SystemMemoryAllocator() {
    return kSystemAllocator;
}

const MemoryAllocator* InstallMemoryAllocator(const MemoryAllocator* allocator) {
    const MemoryAllocator* const previous = installed;
    installed = allocator != nullptr ? allocator : &kSystemAllocator;
    return previous;
}

const MemoryAllocator& InstalledMemoryAllocator() {
    return *installed;
}

void* TryAllocateMemory(std::size_t size) {
    return installed->allocate(size);
}

void ReleaseMemory(void* memory) {
    installed->release(memory);
}

bool MakeRoomInText(std::string& text, std::size_t more) {
    // Subtracting avoids the overflow that size() + more could have.
    if (more > text.max_size() - text.size()) {
        return false;
    }
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity()) {
        return true;
    }
    // With capacity 30, needing 35 reserves 60, but needing 70 reserves 70.
    const std::size_t doubled =
        text.capacity() > text.max_size() / 2 ? text.max_size() : 2 * text.capacity();
    const std::size_t capacity = needed > doubled ? needed : doubled;
    // One more byte for the string's terminating null.
    if (!HasRoomFor(capacity + 1)) {
        return false;
    }
    text.reserve(capacity);
    return true;
}
