#include "gui/ZvThreadTimer.h"

#include <QTimer>

#include <map>
#include <memory>
#include <utility>

namespace Zelvora::Gui {

namespace {

uint32_t firingTimerId = 0; // the timer whose callback runs; main thread only

// A timer is deleted at once, except from inside its own callback, where Qt still uses it.
void dropTimer(QTimer* timer, uint32_t timerId)
{
    if (timerId == firingTimerId)
        timer->deleteLater();
    else
        delete timer;
}

struct ArmedTimer
{
    uint32_t timerId = 0;
    QTimer* timer = nullptr;
    ZvThreadTimer::Callback callback;

    ArmedTimer() = default;
    ArmedTimer(const ArmedTimer&) = delete;
    ArmedTimer& operator=(const ArmedTimer&) = delete;
    ~ArmedTimer()
    {
        if (timer)
            dropTimer(timer, timerId);
    }
};

std::map<uint32_t, ArmedTimer>& armedTimers()
{
    static std::map<uint32_t, ArmedTimer> timers; // main thread only
    return timers;
}

uint32_t lastTimerId = 0;

} // namespace

uint32_t ZvThreadTimer::setTimer(uint32_t intervalMilliseconds, Callback callback)
{
    uint32_t timerId = ++lastTimerId;
    if (timerId == 0)
        timerId = ++lastTimerId;
    ArmedTimer& armed = armedTimers()[timerId];
    armed.timerId = timerId;
    armed.timer = new QTimer;
    armed.timer->setTimerType(Qt::PreciseTimer);
    armed.callback = std::move(callback);
    QObject::connect(armed.timer, &QTimer::timeout, armed.timer, [timerId] {
        auto found = armedTimers().find(timerId);
        if (found == armedTimers().end())
            return;
        // A copy: the callback may kill the timer and so free the stored function.
        Callback callback = found->second.callback;
        const uint32_t outer = std::exchange(firingTimerId, timerId);
        if (callback)
            callback(timerId);
        firingTimerId = outer;
    });
    armed.timer->start(int(intervalMilliseconds));
    return timerId;
}

bool ZvThreadTimer::killTimer(uint32_t timerId)
{
    auto found = armedTimers().find(timerId);
    if (found == armedTimers().end())
        return false;
    found->second.timer->stop();
    armedTimers().erase(found);
    return true;
}

bool ZvThreadTimer::isTimerArmed(uint32_t timerId) { return armedTimers().count(timerId) != 0; }

} // namespace Zelvora::Gui
