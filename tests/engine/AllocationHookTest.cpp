// The render tests' allocation counter: what the engine tests' "allocates nothing" rests on, in
// the normal build and under the sanitizers, whose C allocator it hooks.
#include "tests/support/AllocationHook.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(AllocationHook, CountsTheNewsAndDeletesOfItsOwnThread)
{
    TestSupport::RenderAllocationScope scope;
    auto one = std::make_unique<int>(1);
    std::vector<int> some(100, 2);
    const int afterTwoNews = scope.allocations();
    const int newsAfterTwoNews = scope.newAllocations();
    one.reset();
    const int freesAfterOneDelete = scope.frees();
    EXPECT_EQ(afterTwoNews, 2);
    EXPECT_EQ(newsAfterTwoNews, 2);
    EXPECT_EQ(freesAfterOneDelete, 1);
    EXPECT_EQ(some.size(), 100u);
}

// Allocations that bypass new: the C allocator's calls, from the program and from a library.
struct CAllocationCase
{
    const char* name;
    // Allocates and frees once, inside the scope.
    void (*allocateAndFree)();
};

void PrintTo(const CAllocationCase& c, std::ostream* out) { *out << c.name; }

class CAllocations : public testing::TestWithParam<CAllocationCase>
{
};

TEST_P(CAllocations, AreCountedOnTheirOwnThread)
{
    TestSupport::RenderAllocationScope scope;
    GetParam().allocateAndFree();
    const int allocations = scope.allocations();
    const int frees = scope.frees();
    const int news = scope.newAllocations();
    EXPECT_GE(allocations, 1);
    EXPECT_GE(frees, 1);
    EXPECT_EQ(news, 0) << "none of them by new";
}

// The compiler drops a malloc whose block nothing reads; one handed through here it keeps.
void* volatile gKept = nullptr;
void keepAndFree(void* p)
{
    gKept = p;
    std::free(gKept);
}
constexpr std::size_t kSize = 64;

INSTANTIATE_TEST_SUITE_P(
    Calls, CAllocations,
    testing::Values(
        CAllocationCase{"Malloc", [] { keepAndFree(std::malloc(kSize)); }},
        CAllocationCase{"Calloc", [] { keepAndFree(std::calloc(kSize, 4)); }},
        CAllocationCase{"Realloc", [] { keepAndFree(std::realloc(nullptr, kSize)); }},
        CAllocationCase{"PosixMemalign",
                        [] {
                            void* p = nullptr;
                            ASSERT_EQ(posix_memalign(&p, 64, kSize), 0);
                            std::free(p);
                        }},
        CAllocationCase{"AlignedAlloc", [] { keepAndFree(std::aligned_alloc(64, kSize)); }},
        // The C library's own call, which reaches the allocator past the program's code.
        CAllocationCase{"LibraryCall", [] { keepAndFree(strdup("a library's copy")); }}),
    [](const testing::TestParamInfo<CAllocationCase>& info) { return std::string(info.param.name); });

// Why the time stretcher's inverse transform runs out of place: in place, the transform library
// takes scratch space on every run, on the audio thread.
TEST(AllocationHook, SeesTheTransformLibraryAllocateOnlyInPlace)
{
    constexpr int kPoints = 1024;
    float* spectrum = fftwf_alloc_real(kPoints + 2);
    float* samples = fftwf_alloc_real(kPoints + 2);
    ASSERT_TRUE(spectrum && samples);
    int allocations[2] = {-1, -1};
    for (const bool inPlace : {true, false}) {
        std::memset(spectrum, 0, sizeof(float) * (kPoints + 2));
        fftwf_plan plan = fftwf_plan_dft_c2r_1d(kPoints, reinterpret_cast<fftwf_complex*>(spectrum),
                                                inPlace ? spectrum : samples, FFTW_ESTIMATE);
        ASSERT_NE(plan, nullptr);
        {
            TestSupport::RenderAllocationScope run;
            fftwf_execute(plan);
            allocations[inPlace ? 0 : 1] = run.allocations();
        }
        fftwf_destroy_plan(plan);
    }
    fftwf_free(spectrum);
    fftwf_free(samples);
    EXPECT_GE(allocations[0], 1) << "in place";
    EXPECT_EQ(allocations[1], 0) << "out of place";
}

TEST(AllocationHook, CountsNothingOfAnotherThreadMeanwhile)
{
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    TestThread other([&] {
        awaitState([&] { return go.load(); });
        auto elsewhere = std::make_unique<int>(3);
        elsewhere.reset();
        done = true;
    });
    int allocations = -1;
    int frees = -1;
    {
        TestSupport::RenderAllocationScope scope;
        go = true;
        awaitState([&] { return done.load(); });
        allocations = scope.allocations();
        frees = scope.frees();
    }
    other.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

TEST(AllocationHook, ANewScopeStartsFromZero)
{
    {
        TestSupport::RenderAllocationScope scope;
        auto one = std::make_unique<int>(1);
        EXPECT_EQ(scope.allocations(), 1);
    }
    auto outside = std::make_unique<int>(2);
    outside.reset();
    TestSupport::RenderAllocationScope scope;
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
}

} // namespace
