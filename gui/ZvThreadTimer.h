// Timers of the main thread that belong to no window: a callback every interval until the timer
// is killed. They fire only while the main thread handles its events (Qt's loop, or a progress
// call that pumps messages). Main thread only.
//
//     uint32_t id = ZvThreadTimer::setTimer(2000, [](uint32_t id) { ZvThreadTimer::killTimer(id); ... });
#pragma once

#include <cstdint>
#include <functional>

namespace Zelvora::Gui {

class ZvThreadTimer
{
public:
    using Callback = std::function<void(uint32_t timerId)>;

    // A new timer; its id is never 0. The callback may kill its own timer.
    static uint32_t setTimer(uint32_t intervalMilliseconds, Callback callback);
    // False when no timer has the id.
    static bool killTimer(uint32_t timerId);
    static bool isTimerArmed(uint32_t timerId);
};

} // namespace Zelvora::Gui
