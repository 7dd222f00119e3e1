#include "gui/ZvMainThreadWake.h"

#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdint>

namespace Zelvora::Gui {

namespace {

class MainThreadPump final : public QObject
{
public:
    MainThreadPump() : drainType_(QEvent::Type(QEvent::registerEventType())) {}

    // Any thread: at most one drain event waits at a time.
    void wake()
    {
        if (pending_.exchange(true, std::memory_order_acq_rel))
            return;
        auto* drain = new QEvent(drainType_);
        // Qt's queue hands the event over under a lock the thread sanitizer cannot see; this
        // store and the load in event() make the hand-over visible to it.
        handedOver_.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(this, drain);
    }

    bool event(QEvent* event) override
    {
        handedOver_.load(std::memory_order_acquire);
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
    std::atomic<uint64_t> handedOver_{0};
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
