/*
 * Opens one HID device, starts its threads and keeps the per-element deck states in step with the
 * host. The unit thread loops over two jobs: it handles pending messages, and at two different
 * intervals it runs checks on the current deck. Host events update the same deck states that those
 * checks read. Host values are reached by element number through small read and write helpers, and
 * a read leaves behind a frame offset that a later write may reuse, so the order of reads and
 * writes matters.
 */
#include "plugins/xp10/ZvInputHardwareXp10.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvHostAccess.h"
#include "plugins/framework/ZvPlayerFocusMarks.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/xp10/Xp10HostIds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Zelvora::Xp10 {

using namespace AudioUnit;

namespace {

constexpr double kFadePeriod = 0.4;
constexpr double kDeckPeriod = 0.02;
constexpr double kPassSleep = 0.01;
constexpr double kBendRelease = 0.25;
constexpr double kLongSync = 1.5;
constexpr float kStartInertia = 0.1f;
constexpr int32_t kFocusBits = 6;

// The frame offset of this thread's latest read.
thread_local uint32_t lastReadOffset = 0;

} // namespace

ZvInputHardwareXp10::~ZvInputHardwareXp10() = default;

ZvObjectPtr<ZvInputHardwareXp10> ZvInputHardwareXp10::unitWithDevice(const ZvString* path, int32_t index,
                                                                   ZvInputHost* host)
{
    auto unit = ZvObjectPtr<ZvInputHardwareXp10>::adopt(new ZvInputHardwareXp10);
    if (!unit->initWithDevice(path, index, host))
        return {};
    return unit;
}

bool ZvInputHardwareXp10::initWithDevice(const ZvString* path, int32_t index, ZvInputHost* host)
{
    // The index must stay within 0 to 3 because it picks an entry of decks_ and is also the shift
    // count of the focus mask.
    if (!host || index < 0 || index >= kElements)
        return false;
    // Must run on the host's thread, since whichever thread is current here is kept as the host
    // thread.
    hostThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    deck_ = index;
    unitIndex_ = index;
    host_ = host;
    hid_ = Hid::ZvHid::hidWithDevice(path);
    if (!hid_)
        return false;
    // Without a rate from the mixer a search tap moves by 44,100 frames a second.
    if (const float rate = ZvHostSampleRate(host); rate > 0.0f)
        secondsPerFrame_ = 1.0f / rate;
    // Comes after deck_, host_, hid_ and the frame time are set, because threadMain uses the first
    // two as soon as it runs.
    if (!startThreads(this, this))
        return false;
    // Picks up tracks that were loaded before this unit existed; from then on propertyChanged
    // keeps the flag current.
    for (int32_t e = 0; e < kElements; ++e)
        decks_[size_t(e)].trackLoaded = trackOf(e);
    return true;
}

// ---- Host access

ZvAudioUnit* ZvInputHardwareXp10::controller(int32_t element) const { return ZvHostController(host_, uint32_t(element)); }

// Without a unit the result is 0 and the offset is 0. The offset is kept per thread, not per
// element or parameter, so each read replaces the one before.
float ZvInputHardwareXp10::read(int32_t element, uint32_t id, uint32_t part) const
{
    float value = 0.0f;
    uint32_t offset = 0;
    ZvAudioUnit* unit = controller(element);
    if (!unit || !unit->getScheduledParameter(id, 0, part, &value, &offset))
        offset = 0;
    lastReadOffset = offset;
    return value;
}

// Uses the offset of whatever this thread read last. Read the deciding value immediately before
// calling this, as a read in between would move the write to another frame.
void ZvInputHardwareXp10::writeAtRead(int32_t element, uint32_t id, float value, uint32_t part) const
{
    if (ZvAudioUnit* unit = controller(element))
        unit->setParameterAtOffset(id, 0, part, value, lastReadOffset);
}

void ZvInputHardwareXp10::writeNow(int32_t element, uint32_t id, float value, uint32_t part) const
{
    if (ZvAudioUnit* unit = controller(element))
        unit->setParameterAtOffset(id, 0, part, value, 0);
}

// The time-stretch read finishes first, so the offset left behind belongs to the Tempo or Pitch
// value that is returned.
float ZvInputHardwareXp10::fadedValue(int32_t element) const
{
    return read(element, timeStretch(element) ? PlayerParameter_Tempo : PlayerParameter_Pitch);
}

bool ZvInputHardwareXp10::trackOf(int32_t element) const
{
    ZvObjectPtr<ZvObject> track;
    if (ZvAudioUnit* unit = controller(element))
        unit->getProperty(track,
                          element == int32_t(kLibraryElement) ? LibraryProperty_CasePlayerTrack
                                                              : uint32_t(PlayerProperty_Track),
                          0, 0);
    return track.get() != nullptr;
}

// ---- Unit thread

void ZvInputHardwareXp10::registerEvents(ZvAudioUnitEventListener* listener)
{
    for (int32_t e = 0; e < kElements; ++e) {
        writeNow(e, PlayerParameter_ScratchInertia, kStartInertia);
        ZvAudioUnit* unit = controller(e);
        if (!unit)
            continue;
        const ZvAudioUnitEvent track{kZvAudioUnitEventPropertyChange, unit, PlayerProperty_Track, 0, 0, 0.0f};
        listener->addEventType(&track, this);
        // These are the ids parameterChanged handles; a new case there also needs its id here.
        for (uint32_t id : {PlayerParameter_TimeStretchEnabled, PlayerParameter_Pitch, PlayerParameter_Tempo,
                            PlayerParameter_SyncToMaster, PlayerParameter_PitchFadeStep}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, unit, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
    }
}

void ZvInputHardwareXp10::threadMain(ZvObject*)
{
    Threads::ZvThread::setPriority(2);
    auto listener = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create());
    listener->init(true);
    registerEvents(listener.get());
    double fadeTimer = ZvPluginClock::now();
    double deckTimer = fadeTimer;
    // Set only after the events are registered, so whoever sees true can rely on host changes
    // being heard.
    accepting_ = true;
    setPlayerFocus(deck_.load(), unitIndex_ % kFocusBits);
    while (running_.load()) {
        Threads::ZvThread::processPendingMessages();
        const double now = ZvPluginClock::now();
        // The timer restarts from this pass's time instead of advancing by the period, so a late
        // pass causes one check and no burst of catching up.
        if (now - fadeTimer > kFadePeriod) {
            fadeEndCheck(deck_.load());
            Threads::ZvThread::yield();
            fadeTimer = now;
        }
        if (now - deckTimer > kDeckPeriod) {
            updateDeck(deck_.load(), now);
            Threads::ZvThread::yield();
            deckTimer = now;
        }
        passes_.fetch_add(1);
        ZvPluginClock::sleep(kPassSleep);
    }
    accepting_ = false;
    listener->removeAllEventTypes();
}

// The unit is named by one bit: unit 2 passes the mask 4. The call goes to the library element's
// controller, whatever element gets the focus.
void ZvInputHardwareXp10::setPlayerFocus(int32_t element, int32_t bit)
{
    ZvMovePlayerFocus(controller(kLibraryElement), 1u << unitIndex_, uint32_t(element), uint32_t(bit));
}

void ZvInputHardwareXp10::fadeEndCheck(int32_t element)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    if (deck.pitchFadeDirection.load() == 0)
        return;
    const float fade = read(element, PlayerParameter_PitchFade);
    // The fade has ended once it sits exactly on 0 or 1. Zeroing the step stops it there, and the
    // cleared direction makes later checks return early.
    if (fade == 0.0f || fade == 1.0f) {
        deck.pitchFadeDirection = 0;
        writeNow(element, PlayerParameter_PitchFadeStep, 0.0f);
    }
}

void ZvInputHardwareXp10::updateDeck(int32_t element, double now)
{
    ZvXp10DeckState& deck = decks_[size_t(element)];
    const bool loaded = deck.trackLoaded.load();
    if (loaded && !deck.jogTouched.load() && read(element, PlayerParameter_JogScratchOn) == 1.0f) {
        const int32_t direction = deck.jogDirection.load();
        if (read(element, PlayerParameter_TimeStretchEnabled) != 1.0f
            || read(element, PlayerParameter_KeyScratchDisabled) == 1.0f) {
            const float s = float(direction) * read(element, PlayerParameter_Direction);
            const float base = read(element, PlayerParameter_BasePitch);
            // A released jog keeps scratching until the base speed is back in range. Forwards, 1.2
            // keeps scratch on and 1.0 ends it; backwards, -0.5 keeps it on and 0 ends it. With a
            // product of 0 neither side holds and scratch stays on.
            if ((s < 0.0f && base > -0.01f) || (s > 0.0f && base < 1.01f)) {
                writeAtRead(element, PlayerParameter_JogScratchOn, 0.0f);
                if (s > 0.0f)
                    writeAtRead(element, PlayerParameter_BasePitch, 1.0f);
            }
        } else {
            const float base = read(element, PlayerParameter_BaseTempo);
            if ((direction < 0 && base > -0.01f) || (direction > 0 && base < 1.01f))
                writeAtRead(element, PlayerParameter_JogScratchOn, 0.0f);
        }
    }
    if (loaded && !deck.searchHeld.load() && !deck.fastSearchHeld.load()) {
        const uint32_t bendId = timeStretch(element) ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        // Example: last jog at 10.0, so a check at 10.2 leaves the bend alone and one at 10.3
        // returns it to 1.
        if (read(element, bendId) != 1.0f && now - deck.lastJogTime.load() > kBendRelease)
            writeAtRead(element, bendId, 1.0f);
    }
    if (read(element, PlayerParameter_SyncToMaster) == 0.0f && deck.syncHeld.load()
        && now - deck.pressTime.load() > kLongSync)
        syncOn(element);
}

void ZvInputHardwareXp10::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    int32_t element = -1;
    // Stops at the first element whose controller sent the event; with no match, element stays -1
    // and both handlers ignore it.
    for (int32_t e = 0; e < kElements && element < 0; ++e) {
        if (controller(e) == event->unit)
            element = e;
    }
    if (event->kind == kZvAudioUnitEventParameterChange)
        parameterChanged(element, *event);
    else if (event->kind == kZvAudioUnitEventPropertyChange)
        propertyChanged(element, *event);
}

void ZvInputHardwareXp10::propertyChanged(int32_t element, const ZvAudioUnitEvent& event)
{
    if (element < 0 || event.id != PlayerProperty_Track)
        return;
    ZvObjectPtr<ZvObject> track;
    if (ZvAudioUnit* unit = controller(element))
        unit->getProperty(track, PlayerProperty_Track, 0, 0);
    decks_[size_t(element)].trackLoaded = track.get() != nullptr;
}

void ZvInputHardwareXp10::parameterChanged(int32_t element, const ZvAudioUnitEvent& event)
{
    if (element < 0)
        return;
    ZvXp10DeckState& deck = decks_[size_t(element)];
    const float v = event.value;
    switch (event.id) {
    case PlayerParameter_SyncToMaster:
        if (read(element, PlayerParameter_Bpm) != 0.0f && v == 1.0f && deck.pickup.load() != 0)
            deck.pickup = 0;
        break;
    // The new switch state comes from the event and chooses which speed to compare. Pickup is 1
    // when the speed lies below the fader's target and -1 above it; equal values leave it
    // unchanged.
    case PlayerParameter_TimeStretchEnabled: {
        // The speed against the speed the fader asks for.
        const float value = read(element, v == 1.0f ? PlayerParameter_Tempo : PlayerParameter_Pitch);
        if (value < deck.faderTarget.load())
            deck.pickup = 1;
        else if (value > deck.faderTarget.load())
            deck.pickup = -1;
        break;
    }
    case PlayerParameter_Pitch:
    case PlayerParameter_Tempo: {
        // Only the parameter in force counts. Leaving here, before the decrement, means the other
        // one uses up no expected echo.
        if (timeStretch(element) != (event.id == PlayerParameter_Tempo))
            break;
        // With a count of 2, two changes are skipped as the count goes to 1 and 0; the third makes
        // it -1 and is compared with the target. The reset to 0 below stops it sinking further.
        if (--deck.faderEchoCount >= 0)
            break;
        if (v < deck.faderTarget.load())
            deck.pickup = 1;
        else if (v > deck.faderTarget.load())
            deck.pickup = -1;
        deck.faderEchoCount = 0;
        break;
    }
    case PlayerParameter_PitchFadeStep:
        deck.pitchFadeDirection = v == 0.0f ? 0 : (v < 0.0f ? -1 : 1);
        break;
    default:
        break;
    }
}

void ZvInputHardwareXp10::saveDeckSettings(int32_t element)
{
    ZvSaveDeckSettingsToHost(controller(element), element);
}

// Both arguments are cast unchecked: the first must be an array starting with the element number,
// the second the unit. The result is 0 on every path.
int32_t ZvInputHardwareXp10::loadOrEject(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareXp10*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!array || array->count() == 0)
        return 0;
    const int32_t element = static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue();
    if (element < 0 || element >= kElements)
        return 0;
    if (ZvAudioUnit* deck = unit->controller(element)) {
        // Shift is checked when this runs. A null track ejects; without a library controller the
        // other branch also writes null.
        if (unit->decks_[size_t(element)].shiftHeld.load()) {
            deck->setProperty(PlayerProperty_Track, 0, 0, nullptr);
        } else {
            ZvObjectPtr<ZvObject> track;
            if (ZvAudioUnit* library = unit->controller(kLibraryElement))
                library->getProperty(track, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0);
            deck->setProperty(PlayerProperty_Track, 0, 0, track.get());
        }
    }
    Threads::ZvThread::yield();
    return 0;
}

} // namespace Zelvora::Xp10
