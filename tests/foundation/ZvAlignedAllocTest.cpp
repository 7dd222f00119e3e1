#include "foundation/ZvAlignedAlloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace Zelvora;

namespace {

bool guardPairBefore(const void* block)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Nearest first: the block may start only 16 bytes into its heap block.
    for (int offset = 8; offset <= 32; offset += 4) {
        uint32_t words[2];
        std::memcpy(words, bytes - offset, sizeof words);
        if (words[0] == kZvAlignedGuard1 && words[1] == kZvAlignedGuard2)
            return true;
    }
    return false;
}

} // namespace

TEST(ZvAlignedAlloc, BlocksAreAlignedZeroedAndGuarded)
{
    for (std::size_t size : {0u, 1u, 7u, 32u, 33u, 4096u}) {
        auto* block = static_cast<unsigned char*>(ZvAlignedAlloc(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
        EXPECT_TRUE(guardPairBefore(block));
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(block[i], 0) << "byte " << i << " of " << size;
        ZvAlignedFree(block);
    }
}

TEST(ZvAlignedAlloc, CallocMultipliesAndRefusesOverflow)
{
    auto* block = static_cast<float*>(ZvAlignedCalloc(100, sizeof(float)));
    ASSERT_NE(block, nullptr);
    block[99] = 1.0f;
    ZvAlignedFree(block);
    EXPECT_EQ(ZvAlignedCalloc(SIZE_MAX / 2, 4), nullptr);
}

TEST(ZvAlignedAlloc, ReallocKeepsBytesAndZeroFillsTheRest)
{
    auto* block = static_cast<unsigned char*>(ZvAlignedAlloc(4));
    std::memcpy(block, "abcd", 4);
    block = static_cast<unsigned char*>(ZvAlignedRealloc(block, 64, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    for (int i = 4; i < 64; ++i)
        EXPECT_EQ(block[i], 0);
    block = static_cast<unsigned char*>(ZvAlignedRealloc(block, 2, 64));
    EXPECT_EQ(std::memcmp(block, "ab", 2), 0);
    EXPECT_EQ(ZvAlignedRealloc(block, 0, 2), nullptr);
    void* fresh = ZvAlignedRealloc(nullptr, 16, 0);
    EXPECT_NE(fresh, nullptr);
    ZvAlignedFree(fresh);
}

TEST(ZvAlignedAlloc, FreeAcceptsNullAndOrdinaryHeapBlocks)
{
    ZvAlignedFree(nullptr);
    // A block that never came from the aligned allocator goes back to the heap as it is.
    void* plain = std::malloc(64);
    std::memset(plain, 0, 64);
    ZvAlignedFree(plain);
    SUCCEED();
}
