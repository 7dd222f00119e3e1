// The platter-touch detector of a motorised platter without a touch sensor (the HS5500): the
// touch ring counts the ticks the platter turns, the jog counts the ticks the deck plays. While
// the gap between the two keeps changing a hand moves the platter; once it stays put for 150
// reports in a row the hand has let go. The caller owns the counts and acts on the verdict.
#pragma once

#include <cstdint>

namespace Zelvora {

struct ZvPlatterTouchCounts
{
    int32_t touch = 0;   // the touch ring's running count
    int32_t jog = 0;     // the jog's running count
    int32_t lastGap = 0; // |touch - jog| at the last report
    int32_t score = 0;   // 1: out of step; down to -150: in step
};

enum class ZvPlatterTouch { undecided, handMoves, handRests };

// Adds one touch-ring report of `ticks` to the counts (both counts wrap above 1,000,000) and
// says what it shows. The score restarts at 0 after a verdict.
ZvPlatterTouch zvPlatterTouchReport(ZvPlatterTouchCounts& counts, int32_t ticks) noexcept;

} // namespace Zelvora
