// Costs of the locks on their fast paths: an uncontended lock and unlock, the holder's
// re-entry, a retain/release pair, and a read of the program clock (the audio thread's).
#include "foundation/OSMutex.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvLock.h"

#include <benchmark/benchmark.h>

using namespace Zelvora;
using namespace Zelvora::Threads;

static void BM_OSMutexLockUnlock(benchmark::State& state)
{
    // Local to the run and used by one thread, so the lock is free at the start of each pass.
    OSMutex mutex;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex.lock());
        benchmark::DoNotOptimize(mutex.unlock());
    }
}
BENCHMARK(BM_OSMutexLockUnlock);

static void BM_OSMutexReentry(benchmark::State& state)
{
    OSMutex mutex;
    // Held for the whole loop, so each pass goes from one level to two and back and never frees
    // the mutex. The unlock after the loop balances this one.
    mutex.lock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex.lock());
        benchmark::DoNotOptimize(mutex.unlock());
    }
    mutex.unlock();
}
BENCHMARK(BM_OSMutexReentry);

static void BM_ZvLockLockUnlock(benchmark::State& state)
{
    auto lock = ZvLock::newLock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lock->lock());
        benchmark::DoNotOptimize(lock->unlock());
    }
}
BENCHMARK(BM_ZvLockLockUnlock);

static void BM_ZvLockTryLockUnlock(benchmark::State& state)
{
    auto lock = ZvLock::newLock();
    for (auto _ : state) {
        // Each pass unlocks before the next try, so the try finds the lock free and the unlock has
        // something to release.
        benchmark::DoNotOptimize(lock->tryLock());
        benchmark::DoNotOptimize(lock->unlock());
    }
}
BENCHMARK(BM_ZvLockTryLockUnlock);

// Unlock broadcasts even with nobody waiting; this shows what that costs.
static void BM_ZvConditionLockLockUnlock(benchmark::State& state)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lock->lock());
        benchmark::DoNotOptimize(lock->unlock());
    }
}
BENCHMARK(BM_ZvConditionLockLockUnlock);

static void BM_ZvConditionLockTryWhenConditionUnlockWith(benchmark::State& state)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    for (auto _ : state) {
        // The unlock puts back condition 0, the value the next try asks for. With another value
        // there, the next try would fail and the unlock would run without the lock held.
        benchmark::DoNotOptimize(lock->tryLockWhenCondition(0));
        benchmark::DoNotOptimize(lock->unlockWithCondition(0));
    }
}
BENCHMARK(BM_ZvConditionLockTryWhenConditionUnlockWith);

static void BM_ObjectRetainRelease(benchmark::State& state)
{
    auto lock = ZvLock::newLock();
    for (auto _ : state) {
        // Retain comes first and `lock` keeps its own reference, so the count does not reach zero
        // inside the loop.
        lock->retain();
        lock->release();
    }
    benchmark::DoNotOptimize(lock->retainCount());
}
BENCHMARK(BM_ObjectRetainRelease);

static void BM_ZvTimeNow(benchmark::State& state)
{
    // The clock needs no object or setup here, so the loop measures the bare call.
    for (auto _ : state)
        benchmark::DoNotOptimize(ZvTimeNow());
}
BENCHMARK(BM_ZvTimeNow);
