#include "foundation/ZvFoundation.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvDeviceNotifier.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvFormatter.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"

namespace Zelvora {

namespace {

// Teardown goes on past a step that failed, so that one broken global does not keep the
// others alive.
template <class Step> void runSwallowing(Step step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

void runLayerStep(void (*step)()) noexcept
{
    if (step)
        runSwallowing(step);
}

} // namespace

bool ZvFoundationInitialize()
{
    // First, so that an overflow in any later start-up step is reported once the log is on.
    ZvSetFormatOverflowReporter(ZvConsoleLogFormatOverflow);
    Platform::setFullQueueReporter(ZvConsoleLogFullQueue);
    try {
        ZvCreateFileAttributeKeys();
        ZvNotificationCenter::initialize();
        ZvFileManager::initialize();
        ZvTimeInitialize();
    } catch (...) {
        return false;
    }
    return true;
}

void ZvFoundationTerminate()
{
    runSwallowing([] { ZvFileManager::terminate(); });
    runSwallowing([] { ZvNotificationCenter::terminate(); });
    runSwallowing([] { ZvReleaseFileAttributeKeys(); });
    // Only the console log's reporter is taken away; one installed by someone else stays.
    if (ZvFormatOverflowReporter previous = ZvSetFormatOverflowReporter(nullptr);
        previous != ZvConsoleLogFormatOverflow)
        ZvSetFormatOverflowReporter(previous);
    if (Platform::FullQueueReporter previous = Platform::setFullQueueReporter(nullptr);
        previous != ZvConsoleLogFullQueue)
        Platform::setFullQueueReporter(previous);
}

void ZvStartServices(const ZvServiceLayerSteps& layers)
{
    ZvFoundationInitialize();
    runLayerStep(layers.startBeforeThreads);
    runSwallowing([] { Threads::ZvThread::initializeThreadSupport(); });
    runSwallowing([] { Threads::ZvThread::adoptMainThread(); });
    runLayerStep(layers.startAfterMainThread);
    runSwallowing([] { Hid::ZvCreateMidiPortNotifier(); });
    // Sockets need no start on this system.
}

void ZvStopServices(const ZvServiceLayerSteps& layers)
{
    runSwallowing([] { ZvConsoleLogClose(); });
    runSwallowing([] { Hid::ZvReleaseMidiPortNotifier(); });
    runLayerStep(layers.releaseBeforeMainThread);
    runSwallowing([] { Threads::ZvThread::releaseMainThread(); });
    runSwallowing([] { Threads::ZvThread::terminateThreadSupport(); });
    runLayerStep(layers.releaseAfterThreads);
    ZvFoundationTerminate();
}

} // namespace Zelvora
