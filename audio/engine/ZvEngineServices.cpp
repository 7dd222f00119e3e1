/*
 * Supplies the start-up chain with four functions, two that start layers and two that undo them.
 * Starting the engine layers runs codecs, soundcards, then names, audio units and plug-ins, and
 * the release goes through these three groups backwards. The two notification names live in atomic
 * slots that makeName fills and releaseName empties, and the getters lend out whatever the slot
 * holds.
 */
#include "audio/engine/ZvEngineServices.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvFourier.h"
#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvSoundcardBackEnds.h"
#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvString.h"

#include <atomic>

namespace Zelvora::Soundcard {

void initializeSoundcardStatics()
{
    asioInitializeStatics();
}

void releaseSoundcardStatics()
{
    asioReleaseStatics();
}

} // namespace Zelvora::Soundcard

namespace Zelvora {

namespace {

std::atomic<ZvString*> gPlayerLoadReady{nullptr};
std::atomic<ZvString*> gStreamPlayerLoadReady{nullptr};

// The slot takes over the string's count through detach, and releaseName gives it back. Test and
// store are separate steps, so calls must come from one thread: two at once could both make a
// string and lose one.
void makeName(std::atomic<ZvString*>& slot, const char* text)
{
    if (!slot.load())
        slot.store(ZvString::stringWithUTF8String(text).detach());
}

void releaseName(std::atomic<ZvString*>& slot)
{
    // The exchange empties the slot as it reads it, so a second call finds null and releases
    // nothing.
    if (ZvString* name = slot.exchange(nullptr))
        name->release();
}

// Steps run from the chain must not let an exception out of it.
template <class Step>
bool runGuarded(Step step) noexcept
{
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

void startEngineLayers()
{
    // Each layer has a guard of its own, so a throw from the codecs does not keep the soundcards
    // or the names from starting.
    runGuarded([] { Codecs::initializeCodecStatics(); });
    runGuarded([] { Soundcard::initializeSoundcardStatics(); });
    ZvInitializePlayerNotificationNames();
}

void releaseEngineLayers()
{
    ZvReleasePlayerNotificationNames();
    runGuarded([] { Soundcard::releaseSoundcardStatics(); });
    runGuarded([] { Codecs::releaseCodecStatics(); });
}

void startVectorMaths()
{
    Dsp::makeFftPlannerThreadSafe();
    Accelerate::initializeAccelerate();
}

void releaseVectorMaths()
{
    Accelerate::releaseAccelerate();
}

} // namespace

bool ZvInitializePlayerNotificationNames()
{
    // One guard covers all four steps: if initializeStatics throws, both names exist but the
    // plug-in scan is skipped, and the answer is false.
    return runGuarded([] {
        makeName(gPlayerLoadReady, "ZvPlayerLoadReady");
        makeName(gStreamPlayerLoadReady, "ZvStreamPlayerLoadReady");
        AudioUnit::initializeStatics();
        AudioUnit::ZvVstHost::rescanPlugins();
    });
}

void ZvReleasePlayerNotificationNames()
{
    runGuarded([] {
        AudioUnit::releaseStatics();
        AudioUnit::ZvVstHost::releasePlugins();
        releaseName(gPlayerLoadReady);
        releaseName(gStreamPlayerLoadReady);
    });
}

ZvString* ZvPlayerLoadReadyNotification() noexcept
{
    return gPlayerLoadReady.load();
}

ZvString* ZvStreamPlayerLoadReadyNotification() noexcept
{
    return gStreamPlayerLoadReady.load();
}

ZvServiceLayerSteps ZvEngineServiceSteps() noexcept
{
    ZvServiceLayerSteps steps;
    steps.startBeforeThreads = startVectorMaths;
    steps.releaseAfterThreads = releaseVectorMaths;
    steps.startAfterMainThread = startEngineLayers;
    steps.releaseBeforeMainThread = releaseEngineLayers;
    return steps;
}

} // namespace Zelvora
