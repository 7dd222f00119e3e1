#include "gui/ZvThreadTimer.h"

#include <QTimer>

#include <map>
#include <memory>

namespace Zelvora::Gui {

namespace {

struct ArmedTimer
{
    std::unique_ptr<QTimer, void (*)(QTimer*)> timer{nullptr, [](QTimer* t) { t->deleteLater(); }};
    ZvThreadTimer::Callback callback;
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
    armed.timer.reset(new QTimer);
    armed.timer->setTimerType(Qt::PreciseTimer);
    armed.callback = std::move(callback);
    QObject::connect(armed.timer.get(), &QTimer::timeout, armed.timer.get(), [timerId] {
        auto found = armedTimers().find(timerId);
        if (found == armedTimers().end())
            return;
        // A copy: the callback may kill the timer and so free the stored function.
        Callback callback = found->second.callback;
        if (callback)
            callback(timerId);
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
