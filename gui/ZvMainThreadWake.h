// Runs the calls other threads post to the main thread from inside Qt's event loop: the main
// thread's message-queue wake handler posts one coalesced Qt event, whose handling drains the
// queue (ZvThread::processPendingMessages). Nested loops (tracking, modal boxes) drain it too.
// Install and remove on the main thread, with the QApplication alive.
#pragma once

#include "foundation/ZvThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdint>

namespace Zelvora::Gui {

// Nothing when already installed.
void ZvInstallMainThreadWake();
// Waits for a wake call under way on another thread, then stops waking.
void ZvRemoveMainThreadWake();

// The Qt object behind the wake: wake() posts the drain event, its handling drains the calling
// library's main-thread queue. Deleting it drops a drain event still waiting in Qt's queue.
// Inline, so that an input plug-in, which carries its own foundation and so its own queue,
// builds its own copy.
class ZvMainThreadPump final : public QObject
{
public:
    ZvMainThreadPump() : drainType_(QEvent::Type(QEvent::registerEventType())) {}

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

} // namespace Zelvora::Gui
