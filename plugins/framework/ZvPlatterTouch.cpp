/*
 * Keeps a score of how steadily two running counts move together and turns it into a verdict, with
 * all state in the caller's counts.
 */
#include "plugins/framework/ZvPlatterTouch.h"

#include <algorithm>
#include <cstdlib>

namespace Zelvora {

namespace {

constexpr int32_t kCountWrap = 1000000;
constexpr int32_t kInStepScore = -150;

} // namespace

ZvPlatterTouch zvPlatterTouchReport(ZvPlatterTouchCounts& counts, int32_t ticks) noexcept
{
    counts.touch += ticks;
    if (counts.touch > kCountWrap)
        counts.touch -= kCountWrap;
    if (counts.jog > kCountWrap)
        counts.jog -= kCountWrap;
    const int32_t gap = std::abs(counts.touch - counts.jog);
    // A change of one tick still counts as in step. From a score of 0, one larger change gives
    // handMoves at once, while handRests needs the full run down to -150.
    if (std::abs(gap - counts.lastGap) > 1)
        counts.score = std::max(counts.score, 1);
    else
        counts.score = std::max(counts.score - 1, kInStepScore);
    counts.lastGap = gap;
    ZvPlatterTouch verdict = ZvPlatterTouch::undecided;
    if (counts.score >= 1)
        verdict = ZvPlatterTouch::handMoves;
    else if (counts.score <= kInStepScore)
        verdict = ZvPlatterTouch::handRests;
    if (verdict != ZvPlatterTouch::undecided)
        counts.score = 0;
    return verdict;
}

} // namespace Zelvora
