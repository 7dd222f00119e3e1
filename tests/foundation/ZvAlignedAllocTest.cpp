#include "foundation/ZvAlignedAlloc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace Zelvora;

// The program is linked with free() wrapped (tests/foundation/CMakeLists.txt): while a
// FreeWatch lives, the pointers handed to free() are recorded, and its foreign block is
// recorded without being passed on (the heap never owned it).
extern "C" void __real_free(void* block);

namespace {

class FreeWatch
{
public:
    explicit FreeWatch(void* foreign = nullptr)
    {
        seenCount() = 0;
        foreignBlock() = foreign;
        watching() = true;
    }
    ~FreeWatch()
    {
        watching() = false;
        foreignBlock() = nullptr;
    }
    FreeWatch(const FreeWatch&) = delete;
    FreeWatch& operator=(const FreeWatch&) = delete;

    static std::vector<void*> seen()
    {
        return std::vector<void*>(seenBlocks().begin(), seenBlocks().begin() + seenCount());
    }
    // Called by the wrapped free(); allocates nothing.
    static void record(void* block)
    {
        if (!watching())
            return;
        if (seenCount() < seenBlocks().size())
            seenBlocks()[seenCount()] = block;
        ++seenCount();
    }
    static bool isForeign(void* block) { return block && block == foreignBlock(); }

private:
    static bool& watching()
    {
        static bool value = false;
        return value;
    }
    static void*& foreignBlock()
    {
        static void* value = nullptr;
        return value;
    }
    static std::size_t& seenCount()
    {
        static std::size_t value = 0;
        return value;
    }
    static std::array<void*, 8>& seenBlocks()
    {
        static std::array<void*, 8> value{};
        return value;
    }
};

} // namespace

extern "C" void __wrap_free(void* block)
{
    FreeWatch::record(block);
    if (!FreeWatch::isForeign(block))
        __real_free(block);
}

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

TEST(ZvAlignedAlloc, FreeHandsForeignBlocksToTheHeapWithoutReadingThem)
{
    ZvAlignedFree(nullptr);
    EXPECT_TRUE(FreeWatch::seen().empty()) << "null is ignored";

    // A foreign block right after an inaccessible page: reading the bytes in front of it (a
    // header that is not there) faults, sanitizer or not.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* pages = ::mmap(nullptr, std::size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(pages, std::size_t(page), PROT_NONE), 0);
    void* guarded = static_cast<char*>(pages) + page;
    // A block of the ordinary heap.
    void* plain = std::malloc(64);
    ASSERT_NE(plain, nullptr);
    // One of ours goes back as the heap block it sits in, which starts before it.
    void* aligned = ZvAlignedAlloc(64);
    ASSERT_NE(aligned, nullptr);

    {
        FreeWatch watch(guarded);
        ZvAlignedFree(guarded);
        EXPECT_EQ(FreeWatch::seen(), std::vector<void*>{guarded});
    }
    {
        FreeWatch watch;
        ZvAlignedFree(plain);
        EXPECT_EQ(FreeWatch::seen(), std::vector<void*>{plain});
    }
    {
        FreeWatch watch;
        ZvAlignedFree(aligned);
        ASSERT_EQ(FreeWatch::seen().size(), 1u);
        const auto start = reinterpret_cast<uintptr_t>(FreeWatch::seen()[0]);
        const auto block = reinterpret_cast<uintptr_t>(aligned);
        EXPECT_LT(start, block);
        EXPECT_LE(block - start, 32u);
    }
    ::munmap(pages, std::size_t(2 * page));
}
