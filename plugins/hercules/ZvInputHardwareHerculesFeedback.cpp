// The Hercules unit's thread side: LEDs, the host's deck and mixer events, track reads with the
// hot-cue LEDs, and the timed work of the loop.
#include "plugins/hercules/ZvInputHardwareHercules.h"

#include "app/ZvPlayerParameters.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "foundation/ZvNumber.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <cmath>

namespace Zelvora::Hercules {

using namespace AudioUnit;

namespace {

constexpr double kSlowInterval = 0.4;
constexpr double kFastInterval = 0.02;
constexpr double kBpmInterval = 0.1;
constexpr double kReadyLedDelay = 1.0;
constexpr double kJogBendHold = 0.1;
constexpr double kSyncHoldToEngage = 1.5;
constexpr float kScratchEndLow = -0.01f;
constexpr float kScratchEndHigh = 1.01f;
constexpr int32_t kDrivenDecks = 2;
constexpr uint32_t kMasterSlots = 4;
// Stored positions count frames from 8192.
constexpr int32_t kPositionOrigin = 8192;

int32_t ledValue(bool on) { return on ? kLedOn : kLedOff; }

// Deck 0's LED number, or deck 1's.
int32_t led(int32_t deck, int32_t deck0, int32_t deck1) { return deck == 0 ? deck0 : deck1; }

int32_t hotCueLed(int32_t deck, int32_t cue) { return deck == 0 ? cue : cue + 24; }

} // namespace

void ZvInputHardwareHercules::setLed(int32_t number, int32_t value)
{
    if (!outputOpen())
        return;
    const int32_t status = 0xB0 + midiChannel_;
    if (number != kLedAll) {
        sendShort(status, number, value);
        Threads::ZvThread::yield();
        Threads::ZvThread::yield();
        return;
    }
    for (int32_t each = 1; each <= kLedCount; ++each) {
        sendShort(status, each, value);
        Threads::ZvThread::yield();
    }
    Threads::ZvThread::yield();
}

int32_t ZvInputHardwareHercules::setLedPosted(ZvObject* arguments, ZvObject* unit)
{
    static_cast<ZvInputHardwareHercules*>(unit)->setLed(intAt(arguments, 0), intAt(arguments, 1));
    return 0;
}

int32_t ZvInputHardwareHercules::sendPosted(ZvObject* arguments, ZvObject* unit)
{
    static_cast<ZvInputHardwareHercules*>(unit)->sendShort(intAt(arguments, 0), intAt(arguments, 1),
                                                           intAt(arguments, 2));
    Threads::ZvThread::yield();
    return 0;
}

void ZvInputHardwareHercules::registerEvents(ZvAudioUnitEventListener* listener)
{
    ZvAudioUnit* mixer = controller(kZvMixerElement);
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        ZvAudioUnit* deck = controller(d);
        const ZvAudioUnitEvent cue{kZvAudioUnitEventParameterChange, mixer, MixerParameter_Cue, 1, d, 0.0f};
        listener->addEventType(&cue, this);
        for (uint32_t id : {uint32_t(PlayerProperty_NotifyToInputPlugins_LoadReady), uint32_t(PlayerProperty_Track)}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
        for (uint32_t id :
             {PlayerParameter_Run, PlayerParameter_Cue, PlayerParameter_JumpToAutoCue, PlayerParameter_BeatSyncedRun,
              PlayerParameter_PitchBend, PlayerParameter_TempoBend, PlayerParameter_ActiveCueAndPosition,
              PlayerParameter_ActiveCue, PlayerParameter_TimeStretchEnabled, PlayerParameter_CuePosition,
              PlayerParameter_SyncToMaster, PlayerParameter_QuantizeDisabled, PlayerParameter_PlayMode,
              PlayerParameter_Direction, PlayerParameter_PitchFadeStep}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
    }
}

void ZvInputHardwareHercules::unitDidStart()
{
    const double now = ZvPluginClock::now();
    cachedNow_ = readyLedStart_ = slowTimer_ = fastTimer_ = bpmTimer_ = now;
    passDeck_ = 0;
    // Dark once for both decks: a second switch-off would hide deck 0's LEDs.
    setLed(kLedAll, kLedOff);
    for (int32_t d = 0; d < kDrivenDecks; ++d)
        showInitialState(d);
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        writeNow(d, PlayerParameter_ScratchInertia, 1.0f);
        writeNow(d, PlayerParameter_FilterType, 7.0f);
    }
}

void ZvInputHardwareHercules::runPass()
{
    if (readyLedStart_ >= 0.0 && cachedNow_ - readyLedStart_ > kReadyLedDelay) {
        sendShort(0xB0 + midiChannel_, kLedReady, kLedOn);
        Threads::ZvThread::yield();
        readyLedStart_ = -1.0;
    }
    const int32_t d = passDeck_;
    passDeck_ = 1 - passDeck_;
    if (d == 0)
        cachedNow_ = ZvPluginClock::now();
    const double now = cachedNow_;
    if (std::fabs(now - slowTimer_) > kSlowInterval) {
        slowTick(d);
        Threads::ZvThread::yield();
        if (d == 1)
            slowTimer_ = ZvPluginClock::now();
    } else if (std::fabs(now - fastTimer_) > kFastInterval) {
        releaseIdleBend(d, now);
        Threads::ZvThread::yield();
        if (d == 1)
            fastTimer_ = ZvPluginClock::now();
    } else if (std::fabs(now - bpmTimer_) > kBpmInterval) {
        if (read(uint32_t(d), PlayerParameter_SyncToMaster) == 0.0f)
            updateBpmMatchLeds();
        Threads::ZvThread::yield();
        if (d == 1)
            bpmTimer_ = ZvPluginClock::now();
    }
}

void ZvInputHardwareHercules::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    const int32_t deck = deckOfUnit(event->unit);
    if (event->kind == kZvAudioUnitEventParameterChange)
        parameterChanged(deck, *event);
    else if (event->kind == kZvAudioUnitEventPropertyChange)
        propertyChanged(deck, *event);
}

void ZvInputHardwareHercules::showTransport(int32_t d, bool stopLed)
{
    const ZvHerculesDeckState& state = decks_[size_t(d)];
    setLed(led(d, 11, 35), ledValue(state.playLedOn.load()));
    setLed(led(d, 12, 36), ledValue(state.cueLedOn.load()));
    setLed(led(d, 13, 37), ledValue(stopLed));
}

void ZvInputHardwareHercules::parameterChanged(int32_t d, const ZvAudioUnitEvent& event)
{
    const float v = event.value;
    if (d < 0) {
        if (event.id == MixerParameter_Cue)
            setLed(event.element == 0 ? 20 : 24, ledValue(v == 1.0f));
        return;
    }
    if (d < firstDeck_ || d > firstDeck_ + 1 || d >= kDrivenDecks)
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    switch (event.id) {
    case PlayerParameter_PitchBend:
    case PlayerParameter_TempoBend:
        if (v == 1.0f) {
            setLed(led(d, 17, 32), kLedOff);
            setLed(led(d, 8, 21), kLedOff);
        } else if (v > 1.0f && v < 2.0f) {
            setLed(led(d, 8, 21), kLedOn);
        } else if (v > 0.0f && v < 1.0f) {
            setLed(led(d, 17, 32), kLedOn);
        }
        break;
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        state.blinkPlayLed = v != 1.0f || read(deck, PlayerParameter_Studder) != 1.0f;
        if (v == 1.0f)
            state.playLedOn = true;
        state.cueLedOn = false;
        showTransport(d, false);
        break;
    case PlayerParameter_JumpToAutoCue:
        state.blinkPlayLed = false;
        state.playLedOn = false;
        state.cueLedOn = false;
        showTransport(d, true);
        break;
    case PlayerParameter_Cue:
        state.blinkPlayLed = false;
        state.playLedOn = false;
        state.cueLedOn = true;
        setLed(led(d, 13, 37), kLedOff);
        setLed(led(d, 11, 35), kLedOff);
        setLed(led(d, 12, 36), kLedOn);
        break;
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition:
        if (read(deck, PlayerParameter_Run) != 1.0f)
            showHotCue(d, read(deck, PlayerParameter_CuePosition));
        break;
    case PlayerParameter_CuePosition:
        showHotCue(d, v);
        break;
    case PlayerParameter_TimeStretchEnabled:
        setLed(led(d, 102, 108), ledValue(v == 1.0f));
        startTakeover(d, read(deck, v == 1.0f ? PlayerParameter_Tempo : PlayerParameter_Pitch));
        break;
    case PlayerParameter_QuantizeDisabled:
        setLed(led(d, 101, 107), ledValue(v != 1.0f));
        break;
    case PlayerParameter_Direction:
        setLed(led(d, 103, 109), ledValue(v != 1.0f));
        break;
    case PlayerParameter_PlayMode:
        showPlayMode(d, int32_t(v));
        break;
    case PlayerParameter_PitchFadeStep: {
        state.pitchFadeDirection = v == 0.0f ? 0 : (v < 0.0f ? -1 : 1);
        setLed(led(d, 100, 106), ledValue(v != 0.0f));
        const float run = read(deck, PlayerParameter_Run);
        state.blinkPlayLed = run == 0.0f;
        if (run != 0.0f) {
            state.playLedOn = true;
            state.cueLedOn = false;
            showTransport(d, false);
        }
        break;
    }
    case PlayerParameter_SyncToMaster:
        if (v == 1.0f)
            state.pickupDirection = 0;
        setLed(led(d, 104, 110), ledValue(v == 1.0f));
        break;
    default:
        break;
    }
}

void ZvInputHardwareHercules::showPlayMode(int32_t d, int32_t mode) { setLed(led(d, 4, 28), ledValue(mode == 2)); }

void ZvInputHardwareHercules::showHotCue(int32_t d, float position)
{
    const float active = read(uint32_t(d), PlayerParameter_ActiveCue);
    if (!(active > 0.0f && active < 4.0f))
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto k = int32_t(active);
    const int32_t empty = state.emptyCuePosition.load();
    const bool set = (position == 0.0f && empty == kPositionOrigin) ? false : int32_t(position) != empty;
    state.hotCueSet[size_t(k - 1)] = set;
    setLed(hotCueLed(d, k), ledValue(set));
}

void ZvInputHardwareHercules::propertyChanged(int32_t d, const ZvAudioUnitEvent& event)
{
    if (d < 0 || d < firstDeck_ || d > firstDeck_ + 1)
        return;
    if (event.id == PlayerProperty_Track) {
        if (decks_[size_t(d)].trackLoaded.load() && !property(uint32_t(d), PlayerProperty_Track))
            postReadTrack(d);
    } else if (event.id == PlayerProperty_NotifyToInputPlugins_LoadReady) {
        postReadTrack(d);
    }
}

void ZvInputHardwareHercules::trackChanged(int32_t d, ZvObject* object)
{
    if (d < 0 || d >= kDrivenDecks)
        return;
    ZvHerculesDeckState& state = decks_[size_t(d)];
    state.emptyCuePosition = 0;
    if (!object && state.trackLoaded.load()) {
        state.playLedOn = false;
        state.cueLedOn = false;
        state.blinkPlayLed = false;
        for (auto& set : state.hotCueSet)
            set = false;
    }
    state.trackLoaded = object != nullptr;
    for (int32_t k = 1; k <= 3; ++k) {
        state.hotCueSet[size_t(k - 1)] = false;
        setLed(hotCueLed(d, k), kLedOff);
    }
    if (!isOfClassNamed(object, Recordcase::ZvTrack::classRecord.className))
        return;
    auto* track = static_cast<Recordcase::ZvTrack*>(object);
    ZvObjectPtr<ZvNumber> autoCue = track->autoCue();
    const double seconds = autoCue ? autoCue->doubleValue() / 1000.0 : 0.0;
    // The mixer's rate, or the fallback when it gave none.
    const auto empty = int32_t(std::trunc(seconds * sampleRate())) + kPositionOrigin;
    state.emptyCuePosition = empty;
    ZvObjectPtr<Recordcase::ZvCues> cues = track->cues();
    const int32_t count = cues ? cues->count() : 0;
    for (int32_t k = 1; k <= 3 && k < count; ++k) {
        ZvObjectPtr<ZvNumber> start = cues->startAt(k);
        const bool set = (start ? start->intValue() : 0) != empty;
        state.hotCueSet[size_t(k - 1)] = set;
        setLed(hotCueLed(d, k), ledValue(set));
    }
}

void ZvInputHardwareHercules::showInitialState(int32_t d)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    showPlayMode(d, int32_t(read(deck, PlayerParameter_PlayMode)));
    state.trackLoaded = property(deck, PlayerProperty_Track).get() != nullptr;
    if (state.trackLoaded.load()) {
        const bool playing = read(deck, PlayerParameter_Run) == 1.0f;
        state.playLedOn = playing;
        state.cueLedOn = !playing;
        showTransport(d, false);
    }
    setLed(kLedBrowseTracks, kLedOn);
    setLed(kLedBrowseLists, kLedOff);
}

void ZvInputHardwareHercules::slowTick(int32_t d)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    if (state.pitchFadeDirection.load() != 0) {
        const float fade = read(deck, PlayerParameter_PitchFade);
        if (fade == 0.0f || fade == 1.0f) {
            state.pitchFadeDirection = 0;
            writeNow(deck, PlayerParameter_PitchFadeStep, 0.0f);
        }
    }
    if (state.blinkPlayLed.load()) {
        state.playLedOn = !state.playLedOn.load();
        setLed(led(d, 11, 35), ledValue(state.playLedOn.load()));
    }
}

void ZvInputHardwareHercules::releaseIdleBend(int32_t d, double now)
{
    ZvHerculesDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    const bool timeStretch = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f;
    if (!state.bendButtonHeld.load() && !state.searchHeld.load() && state.trackLoaded.load()) {
        const uint32_t bendId = timeStretch ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        const float bend = read(deck, bendId);
        const double last = state.lastBendTime.load();
        if (bend != 1.0f && last != 0.0 && now - last > kJogBendHold) {
            writeAtRead(deck, bendId, 1.0f);
            state.bendAccumulator = 0.0f;
            state.lastBendTime = 0.0;
        }
    }
    if (read(deck, PlayerParameter_SyncToMaster) == 0.0f && state.syncHeld.load()
        && now - state.pressTime.load() > kSyncHoldToEngage)
        engageSync(d);
}

void ZvInputHardwareHercules::engageSync(int32_t d)
{
    const auto deck = uint32_t(d);
    const float bpm = read(deck, PlayerParameter_Bpm);
    if (bpm == 0.0f)
        return;
    bool anySynced = false;
    for (uint32_t other = 0; other < uint32_t(kHerculesDecks); ++other)
        anySynced = anySynced || read(other, PlayerParameter_SyncToMaster) == 1.0f;
    if (!anySynced)
        writeNow(kZvMasterElement, MasterParameter_Bpm, bpm);
    read(deck, PlayerParameter_QuantizeDisabled);
    writeAtRead(deck, PlayerParameter_QuantizeDisabled, 0.0f);
    read(deck, PlayerParameter_SyncToMaster);
    writeAtRead(deck, PlayerParameter_SyncToMaster, 1.0f);
}

void ZvInputHardwareHercules::updateBpmMatchLeds()
{
    std::array<float, kMasterSlots> bpms{};
    for (uint32_t slot = 0; slot < kMasterSlots; ++slot)
        bpms[slot] = read(kZvMasterElement, MasterParameter_BpmPlayer, 0, slot);
    for (int32_t d = 0; d < kHerculesDecks; ++d) {
        bool matches = false;
        for (uint32_t other = 0; bpms[size_t(d)] != 0.0f && other < kMasterSlots; ++other)
            matches = matches || (other != uint32_t(d) && bpms[other] == bpms[size_t(d)]);
        if (read(uint32_t(d), PlayerParameter_SyncToMaster) == 1.0f)
            continue;
        ZvHerculesDeckState& state = decks_[size_t(d)];
        if (matches == state.bpmMatchLedOn.load())
            continue;
        state.bpmMatchLedOn = matches;
        if (d < kDrivenDecks)
            setLed(led(d, 7, 31), ledValue(matches));
    }
}

void ZvInputHardwareHercules::releaseScratch()
{
    for (int32_t d = 0; d < kDrivenDecks; ++d) {
        Threads::ZvThread::yield();
        ZvHerculesDeckState& state = decks_[size_t(d)];
        const auto deck = uint32_t(d);
        if (!state.trackLoaded.load() || state.scratchRequested.load()
            || read(deck, scratchParameterId_, 0, scratchParameterElement_) != 1.0f)
            continue;
        const int32_t jogDirection = state.jogDirection.load();
        if (read(deck, PlayerParameter_TimeStretchEnabled) != 1.0f
            || read(deck, PlayerParameter_KeyScratchDisabled) == 1.0f) {
            const float x = float(jogDirection) * read(deck, PlayerParameter_Direction);
            const float basePitch = read(deck, PlayerParameter_BasePitch);
            if ((x < 0.0f && basePitch > kScratchEndLow) || (x > 0.0f && basePitch < kScratchEndHigh)) {
                writeNow(deck, scratchParameterId_, 0.0f, 0, scratchParameterElement_);
                setLed(kLedScratch, kLedOff);
                if (x > 0.0f)
                    writeNow(deck, PlayerParameter_BasePitch, 1.0f);
                state.jogBendMode = true;
            }
            continue;
        }
        const float baseTempo = read(deck, PlayerParameter_BaseTempo);
        if ((jogDirection < 0 && baseTempo > kScratchEndLow) || (jogDirection > 0 && baseTempo < kScratchEndHigh)) {
            writeNow(deck, scratchParameterId_, 0.0f, 0, scratchParameterElement_);
            setLed(kLedScratch, kLedOff);
        }
    }
}

} // namespace Zelvora::Hercules
