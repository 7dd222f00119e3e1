// The render tests' allocation counter: what the engine tests' "allocates nothing" rests on, in
// the normal build and under ThreadSanitizer, whose allocator it hooks instead of new and delete.
#include "tests/support/AllocationHook.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

TEST(AllocationHook, CountsTheNewsAndDeletesOfItsOwnThread)
{
    TestSupport::RenderAllocationScope scope;
    auto one = std::make_unique<int>(1);
    std::vector<int> some(100, 2);
    const int afterTwoNews = scope.allocations();
    one.reset();
    const int freesAfterOneDelete = scope.frees();
    EXPECT_EQ(afterTwoNews, 2);
    EXPECT_EQ(freesAfterOneDelete, 1);
    EXPECT_EQ(some.size(), 100u);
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
