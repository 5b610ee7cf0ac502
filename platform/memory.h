// Memory the programs can do without: blocks, tables and records whose
// allocation may fail and is answered by a failure of the operation, never
// by the end of the process. They come from the C allocator, which never
// calls the out-of-memory handler a program may install for everything else
// (std::set_new_handler), so that handler only ever meets allocations the
// program cannot do without.
#pragma once

#include <cstddef>
#include <new>
#include <string>

// `size` bytes, uninitialised, or null when there is no memory for them.
// Release them with ReleaseMemory. Every allocation of this header goes
// through it, and so through the allocator installed.
void* TryAllocateMemory(std::size_t size);

// Releases what TryAllocateMemory gave; null is allowed.
void ReleaseMemory(void* memory);

// Where TryAllocateMemory and ReleaseMemory take memory from and give it
// back to: the C allocator (malloc and free) unless a test has put its own
// in place. `allocate` answers null when there is no memory, and may be
// asked for 0 bytes.
struct MemoryAllocator {
    void* (*allocate)(std::size_t size);
    void (*release)(void* memory);
};

// The C allocator.
const MemoryAllocator& SystemMemoryAllocator();

// The allocator used from now on: `allocator`, or the C allocator for null.
// Returns the one it replaces, for the caller to put back. `allocator` must
// live as long as it is installed.
const MemoryAllocator* InstallMemoryAllocator(const MemoryAllocator* allocator);

// The allocator installed now.
const MemoryAllocator& InstalledMemoryAllocator();

// A new `T`, default-initialised as `new T` makes it (members with an
// initialiser get it, large tables are left unfilled), or null when there is
// no memory for it. Release it with Destroy.
template <typename T>
T* TryCreate() {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the C allocator aligns for it");
    void* const memory = TryAllocateMemory(sizeof(T));
    return memory == nullptr ? nullptr : new (memory) T;
}

// Destroys and releases what TryCreate made; null is allowed.
template <typename T>
void Destroy(T* object) {
    if (object != nullptr) {
        object->~T();
        ReleaseMemory(object);
    }
}

// `size` bytes, uninitialised, or null when there is no memory for them.
// Release them with ReleaseBytes.
inline char* TryAllocateBytes(std::size_t size) {
    return static_cast<char*>(TryAllocateMemory(size));
}

// Releases what TryAllocateBytes gave; null is allowed.
inline void ReleaseBytes(void* bytes) {
    ReleaseMemory(bytes);
}

// Whether `size` bytes could be had just now: a trial allocation, released
// at once, taken before a container grows by that much, since a growth that
// fails would end the process.
inline bool HasRoomFor(std::size_t size) {
    void* const trial = TryAllocateMemory(size);
    ReleaseMemory(trial);
    return trial != nullptr;
}

// Grows `text` to hold `more` bytes after its end, doubling its room as the
// string itself would, or answers false, `text` unchanged, when the memory
// cannot be had: the growth is tried (HasRoomFor) before the string makes it.
bool MakeRoomInText(std::string& text, std::size_t more);
