#include "plugins/framework/ZvInitializer.h"

#include "foundation/ZvDeviceNotifier.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvMainThreadWake.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformModule.h"

#include <QCoreApplication>

#include <cassert>

namespace Zelvora {

namespace {

// Drains the library's own main-thread queue from Qt's loop; deleted when the library stops, so
// no drain event reaches the library after that.
Gui::ZvMainThreadPump* pump = nullptr; // GUI thread only

void installPump()
{
    if (pump || !QCoreApplication::instance())
        return;
    pump = new Gui::ZvMainThreadPump;
    Gui::ZvMainThreadPump* target = pump;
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

void ZvInitializer::keepLoaded()
{
    if (keptLoaded_ || count_ <= 0)
        return;
    keptLoaded_ = true;
    ++count_; // never given back
    Platform::keepModuleLoaded(reinterpret_cast<const void*>(&ZvInitializer::shared));
}

ZvInitializer::~ZvInitializer() = default;

} // namespace Zelvora
