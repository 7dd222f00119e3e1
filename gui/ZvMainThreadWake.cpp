#include "gui/ZvMainThreadWake.h"

#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>

namespace Zelvora::Gui {

namespace {

class MainThreadPump final : public QObject
{
public:
    MainThreadPump() : drainType_(QEvent::Type(QEvent::registerEventType())) {}

    // Any thread: at most one drain event waits at a time.
    void wake()
    {
        if (!pending_.exchange(true, std::memory_order_acq_rel))
            QCoreApplication::postEvent(this, new QEvent(drainType_));
    }

    bool event(QEvent* event) override
    {
        if (event->type() != drainType_)
            return QObject::event(event);
        // Cleared before draining, so a post made while draining wakes again.
        pending_.store(false, std::memory_order_release);
        Threads::ZvThread::processPendingMessages();
        return true;
    }

private:
    const QEvent::Type drainType_;
    std::atomic<bool> pending_{false};
};

MainThreadPump* pump = nullptr; // main thread only

} // namespace

void ZvInstallMainThreadWake()
{
    if (pump)
        return;
    pump = new MainThreadPump;
    MainThreadPump* target = pump;
    Platform::setMessageWakeHandler([target] { target->wake(); });
    // Calls posted before the handler existed.
    target->wake();
}

void ZvRemoveMainThreadWake()
{
    if (!pump)
        return;
    Platform::setMessageWakeHandler({});
    delete pump;
    pump = nullptr;
}

} // namespace Zelvora::Gui
