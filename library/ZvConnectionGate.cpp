/*
 * Counts threads, not calls: each thread keeps its own nesting depth per gate in a thread-local
 * list, and just its first enter and last leave touch the counters under the mutex. Sole use is
 * granted once no thread is counted inside and no other has sole use.
 */
#include "library/ZvConnectionGate.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Zelvora::Database {

namespace {

// The gates the calling thread is inside and how often; an entry goes once its depth is 0, so
// a gate destroyed later leaves nothing behind.
thread_local std::vector<std::pair<const ZvConnectionGate*, int32_t>> gatesInside;

} // namespace

int32_t& ZvConnectionGate::depthHere() const
{
    auto found = std::find_if(gatesInside.begin(), gatesInside.end(),
                              [this](const auto& entry) { return entry.first == this; });
    if (found == gatesInside.end()) {
        gatesInside.emplace_back(this, 0);
        return gatesInside.back().second;
    }
    return found->second;
}

void ZvConnectionGate::enter()
{
    int32_t& depth = depthHere();
    // A nested enter must not wait: with a replacement pending, a thread held here would never
    // reach the leave that the replacement waits for.
    if (depth++ > 0)
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !alone_ && waitingAlone_ == 0; });
    ++threadsInside_;
}

void ZvConnectionGate::leave()
{
    int32_t& depth = depthHere();
    if (--depth > 0)
        return;
    // The depth reference points into this list and is dead after the erase.
    std::erase_if(gatesInside, [this](const auto& entry) { return entry.first == this; });
    std::lock_guard lock(mutex_);
    // Only enterAlone waits for this count, and it needs zero.
    if (--threadsInside_ == 0)
        changed_.notify_all();
}

bool ZvConnectionGate::isInside() const
{
    return std::any_of(gatesInside.begin(), gatesInside.end(),
                       [this](const auto& entry) { return entry.first == this && entry.second > 0; });
}

bool ZvConnectionGate::enterAlone()
{
    if (isInside())
        return false;
    std::unique_lock lock(mutex_);
    ++waitingAlone_;
    changed_.wait(lock, [this] { return !alone_ && threadsInside_ == 0; });
    --waitingAlone_;
    alone_ = true;
    return true;
}

void ZvConnectionGate::leaveAlone()
{
    std::lock_guard lock(mutex_);
    alone_ = false;
    changed_.notify_all();
}

} // namespace Zelvora::Database
