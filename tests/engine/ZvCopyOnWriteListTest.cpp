// The copy-on-write list under the units' listener registries and the soundcard's renderers: a
// walk held inside one entry's call holds up no writer that leaves that entry in place, a
// removed entry is never called once its removal has returned, the removal of the entry whose
// call is under way waits for that call, walks allocate nothing, and old copies are freed once
// no walk holds them.
#include "audio/engine/ZvCopyOnWriteList.h"

#include "tests/support/AllocationHook.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora::AudioUnit;

namespace {

// Only a hang comes near it.
constexpr double kHangBound = 60.0;

// A latch the walk waits on inside the call of the entry `held`.
class HeldCall
{
public:
    explicit HeldCall(int held) : held_(held) {}

    // In the walk: waits inside the held entry's call until released.
    void enter(int entry)
    {
        if (entry != held_) return;
        std::unique_lock lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void waitUntilInside()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return inside_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const int held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
};

void append(ZvCopyOnWriteList<int>& list, int entry)
{
    list.update([entry](std::vector<int>& entries) { entries.push_back(entry); });
}

void remove(ZvCopyOnWriteList<int>& list, int entry)
{
    list.update([entry](std::vector<int>& entries) { std::erase(entries, entry); });
}

std::vector<int> walk(const ZvCopyOnWriteList<int>& list)
{
    std::vector<int> seen;
    list.forEach([&](int entry) { seen.push_back(entry); });
    return seen;
}

TEST(ZvCopyOnWriteListTest, AWalkHeldInOneCallHoldsUpNoWriterOfOtherEntries)
{
    ZvCopyOnWriteList<int> list;
    for (int entry : {1, 2, 3})
        append(list, entry);
    HeldCall held(1);
    std::vector<int> seen; // the held walk's, read after it ended
    std::thread walker([&] {
        list.forEach([&](int entry) {
            seen.push_back(entry);
            held.enter(entry);
        });
    });
    held.waitUntilInside();
    {
        TestWatchdog watchdog("changes beside a held call", kHangBound);
        remove(list, 2);
        append(list, 4);
        remove(list, 3);
        append(list, 3);
    }
    EXPECT_EQ(walk(list), (std::vector<int>{1, 4, 3}));
    held.release();
    walker.join();
    // Entry 2 was removed while the walk was held: it is not called after its removal returned,
    // nor is 3 (removed too; the 3 added again is a new entry the old walk does not know).
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

TEST(ZvCopyOnWriteListTest, RemovingTheEntryWhoseCallIsUnderWayWaitsForThatCall)
{
    ZvCopyOnWriteList<int> list;
    for (int entry : {1, 2})
        append(list, entry);
    HeldCall held(1);
    std::atomic<bool> callEnded{false};
    std::thread walker([&] {
        list.forEach([&](int entry) {
            held.enter(entry);
            if (entry == 1) callEnded = true;
        });
    });
    held.waitUntilInside();
    std::atomic<bool> removed{false};
    bool callEndedFirst = false;
    std::thread remover([&] {
        remove(list, 1);
        callEndedFirst = callEnded.load();
        removed = true;
    });
    // The removal cannot end while the call is held (a slow machine only makes this likelier).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    held.release();
    {
        TestWatchdog watchdog("the removal after the call ended", kHangBound);
        remover.join();
        walker.join();
    }
    EXPECT_TRUE(callEndedFirst);
    EXPECT_EQ(walk(list), (std::vector<int>{2}));
}

// A listener that takes itself off inside its own call: the writer does not wait for itself.
TEST(ZvCopyOnWriteListTest, AnEntryRemovesItselfInsideItsOwnCall)
{
    ZvCopyOnWriteList<int> list;
    for (int entry : {1, 2, 3})
        append(list, entry);
    std::vector<int> seen;
    {
        TestWatchdog watchdog("a removal inside the walk", kHangBound);
        list.forEach([&](int entry) {
            seen.push_back(entry);
            if (entry == 1) {
                remove(list, 1);
                remove(list, 2);
            }
        });
    }
    // The walk goes on over its copy, but not into the entry removed meanwhile.
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
    EXPECT_EQ(walk(list), (std::vector<int>{3}));
}

TEST(ZvCopyOnWriteListTest, EqualEntriesAreCountedOneByOne)
{
    ZvCopyOnWriteList<int> list;
    for (int entry : {5, 5, 6})
        append(list, entry);
    list.update([](std::vector<int>& entries) { entries.erase(entries.begin()); });
    EXPECT_EQ(walk(list), (std::vector<int>{5, 6}));
    list.update([](std::vector<int>& entries) { std::reverse(entries.begin(), entries.end()); });
    EXPECT_EQ(walk(list), (std::vector<int>{6, 5}));
}

TEST(ZvCopyOnWriteListTest, AWalkAllocatesAndFreesNothing)
{
    ZvCopyOnWriteList<int> list;
    for (int entry : {1, 2, 3})
        append(list, entry);
    int sum = 0;
    TestSupport::RenderAllocationScope scope;
    list.forEach([&](int entry) { sum += entry; });
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
    EXPECT_EQ(sum, 6);
}

// Counts its live copies: the list's old copies are freed once no walk can hold them.
struct Counted
{
    static inline std::atomic<int> live{0};
    int value = 0;
    explicit Counted(int v) : value(v) { ++live; }
    Counted(const Counted& other) : value(other.value) { ++live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
    bool operator==(const Counted& other) const { return value == other.value; }
};

TEST(ZvCopyOnWriteListTest, OldCopiesAreFreedOnceNoWalkHoldsThem)
{
    {
        ZvCopyOnWriteList<Counted> list;
        const auto put = [&](int value) {
            list.update([value](std::vector<Counted>& entries) { entries.emplace_back(value); });
        };
        const auto drop = [&](int value) {
            list.update([value](std::vector<Counted>& entries) {
                std::erase_if(entries, [value](const Counted& entry) { return entry.value == value; });
            });
        };
        for (int value = 0; value < 10; ++value)
            put(value);
        for (int value = 0; value < 8; ++value)
            drop(value);
        EXPECT_EQ(Counted::live.load(), 2) << "the removed entries of unwalked copies";

        // A held walk keeps what it may still reach until a writer sees it gone.
        HeldCall held(8);
        std::thread walker([&] { list.forEach([&](const Counted& entry) { held.enter(entry.value); }); });
        held.waitUntilInside();
        {
            TestWatchdog watchdog("changes beside a held call", kHangBound);
            drop(9);
            put(10);
        }
        EXPECT_EQ(Counted::live.load(), 3) << "entry 9 stays while the held walk may reach it";
        held.release();
        walker.join();
        put(11);
        EXPECT_EQ(Counted::live.load(), 3);
    }
    EXPECT_EQ(Counted::live.load(), 0);
}

} // namespace
