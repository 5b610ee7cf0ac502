// latseal's allocation functions. The code is built without exceptions, so a
// failed allocation of the throwing kind would abort the program without a
// word ("terminate called ..."); here it ends the program with a message and
// the status of a failed file instead. The non-throwing kind, with which the
// code asks for the large blocks it can do without, keeps returning null, and
// the library's own calls no handler that could end the program there.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tools/latseal_commands.h"

namespace {

// Says that memory ran out and ends the program. Every file is replaced only
// by a rename once its new form is complete, so the file being treated is
// still as it was; a work file being written is removed by the next run on
// that file. Only the unbuffered standard error is written, which needs no
// memory.
[[noreturn]] void OutOfMemory() {
    std::fputs("latseal: not enough memory to go on; the file being treated is left as it was\n",
               stderr);
    std::_Exit(kExitRefused);
}

// A block of `size` bytes, or null.
void* TryAllocate(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

// A block of `size` bytes; ends the program when there is none.
void* Allocate(std::size_t size) {
    void* const memory = TryAllocate(size);
    if (memory == nullptr) {
        OutOfMemory();
    }
    return memory;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}

void* operator new[](std::size_t size) {
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return TryAllocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return TryAllocate(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
