// The allocations that may fail, and the seams the tests and fuzz targets
// steer them with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/memory.h"
#include "tests/support/memory_fault.h"

#if defined(__SANITIZE_ADDRESS__)
#define LATCHECK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LATCHECK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef LATCHECK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

class MemoryReuseTest : public ::testing::Test {
protected:
    void TearDown() override {
        ReuseReleasedMemory(false, 0);
    }
};

constexpr std::size_t kLarge = 64 * 1024 + 17;

// Whether the first `size` bytes at `memory` are all `byte`.
bool AllAre(const void* memory, std::size_t size, unsigned char byte) {
    const auto* bytes = static_cast<const unsigned char*>(memory);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != byte) {
            return false;
        }
    }
    return true;
}

TEST_F(MemoryReuseTest, AReleasedLargeBlockComesBackToTheSameSizeWithItsStartFilled) {
    ReuseReleasedMemory(true, 1024);
    void* const first = TryAllocateMemory(kLarge);
    ASSERT_NE(first, nullptr);
    std::memset(first, 'x', kLarge);
    ReleaseMemory(first);
#ifdef LATCHECK_ADDRESS_SANITIZER
    // A kept block is out of bounds until it is handed out again.
    EXPECT_TRUE(__asan_address_is_poisoned(first));
#endif
    void* const other = TryAllocateMemory(kLarge + 1);  // another size: a block of its own
    EXPECT_NE(other, first);
    void* const again = TryAllocateMemory(kLarge);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(AllAre(again, 4096, 0xBE)) << "what the block held before shows through";
    ReleaseMemory(again);
    ReleaseMemory(other);
}

TEST_F(MemoryReuseTest, SmallBlocksAndBlocksInUseAreNeverHandedOutTwice) {
    ReuseReleasedMemory(true, 1024);
    void* const small = TryAllocateMemory(512);
    void* const held = TryAllocateMemory(kLarge);
    void* const second = TryAllocateMemory(kLarge);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_NE(second, held);
    ReleaseMemory(small);
    ReleaseMemory(second);
    EXPECT_EQ(TryAllocateMemory(kLarge), second);
    // Reuse ends with blocks still in use: they are released as any other.
    ReuseReleasedMemory(false, 0);
    ReleaseMemory(held);
    ReleaseMemory(second);
    void* const plain = TryAllocateMemory(kLarge);
    ASSERT_NE(plain, nullptr);
    ReleaseMemory(plain);
}

TEST_F(MemoryReuseTest, AnArmedFaultStillFailsItsAllocation) {
    ReuseReleasedMemory(true, 1024);
    ReleaseMemory(TryAllocateMemory(kLarge));
    ArmMemoryFault(1024, 1);
    EXPECT_EQ(TryAllocateMemory(kLarge), nullptr);
    EXPECT_TRUE(MemoryFaultFired());
    ArmMemoryFault(0, 0);
    void* const block = TryAllocateMemory(kLarge);
    EXPECT_NE(block, nullptr);
    ReleaseMemory(block);
}

}  // namespace
