#include "plugins/framework/ZvInitializer.h"

#include "foundation/ZvDeviceNotifier.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <cassert>

namespace Zelvora {

namespace {

// Drains the library's main-thread queue from Qt's loop. Owned by the initializer; deleting it
// drops a drain event still waiting in Qt's queue, so none reaches the library after it stops.
class LibraryMainThreadPump final : public QObject
{
public:
    LibraryMainThreadPump() : drainType_(QEvent::Type(QEvent::registerEventType())) {}

    // Any thread: at most one drain event waits at a time.
    void wake()
    {
        if (pending_.exchange(true, std::memory_order_acq_rel))
            return;
        handedOver_.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(this, new QEvent(drainType_));
    }

    bool event(QEvent* event) override
    {
        handedOver_.load(std::memory_order_acquire);
        if (event->type() != drainType_)
            return QObject::event(event);
        pending_.store(false, std::memory_order_release);
        Threads::ZvThread::processPendingMessages();
        return true;
    }

private:
    const QEvent::Type drainType_;
    std::atomic<bool> pending_{false};
    std::atomic<uint64_t> handedOver_{0};
};

LibraryMainThreadPump* pump = nullptr; // GUI thread only

void installPump()
{
    if (pump || !QCoreApplication::instance())
        return;
    pump = new LibraryMainThreadPump;
    LibraryMainThreadPump* target = pump;
    Platform::setMessageWakeHandler([target] { target->wake(); });
    target->wake(); // calls posted before the handler existed
}

void removePump()
{
    if (!pump)
        return;
    Platform::setMessageWakeHandler({});
    delete pump;
    pump = nullptr;
}

} // namespace

ZvInitializer& ZvInitializer::shared() noexcept
{
    static ZvInitializer initializer;
    return initializer;
}

void ZvInitializer::retain(ZvLibraryServices services)
{
    if (count_ == 0) {
        ZvFoundationInitialize();
        Threads::ZvThread::initializeThreadSupport();
        Threads::ZvThread::adoptMainThread();
        installPump();
        startedNotifier_ = services == ZvLibraryServices::foundationAndMidiNotifier;
        if (startedNotifier_)
            Hid::ZvCreateMidiPortNotifier();
    }
    ++count_;
}

void ZvInitializer::release()
{
    assert(count_ > 0);
    if (count_ <= 0 || --count_ > 0)
        return;
    if (startedNotifier_)
        Hid::ZvReleaseMidiPortNotifier();
    startedNotifier_ = false;
    // What the library's threads posted before they ended still runs, on this thread.
    Threads::ZvThread::processPendingMessages();
    removePump();
    Threads::ZvThread::releaseMainThread();
    Threads::ZvThread::terminateThreadSupport();
    ZvFoundationTerminate();
}

ZvInitializer::~ZvInitializer() = default;

} // namespace Zelvora
