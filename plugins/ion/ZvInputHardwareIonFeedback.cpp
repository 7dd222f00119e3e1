// The Ion unit's thread side: LEDs, the host's deck events, track reads and the timed work.
#include "plugins/ion/ZvInputHardwareIon.h"

#include "app/ZvPlayerParameters.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <cmath>

namespace Zelvora::Ion {

using namespace AudioUnit;

namespace {

constexpr double kBlinkInterval = 0.4;
constexpr double kBendInterval = 0.02;
constexpr double kBpmInterval = 0.1;
constexpr double kJogBendHold = 0.1;
constexpr double kSyncHoldToEngage = 1.5;
constexpr float kScratchEndLow = -0.01f;
constexpr float kScratchEndHigh = 1.01f;
constexpr int32_t kDrivenDecks = 2;
constexpr uint32_t kMasterSlots = 4;

int32_t ledValue(bool on) { return on ? kLedOn : kLedOff; }

} // namespace

void ZvInputHardwareIon::setLed(int32_t note, int32_t value)
{
    if (!outputOpen())
        return;
    if (note != kLedAll) {
        sendShort(0x90, note, value);
        Threads::ZvThread::yield();
        Threads::ZvThread::yield();
        return;
    }
    for (int32_t each : kEveryLed) {
        sendShort(0x90, each, value);
        Threads::ZvThread::yield();
    }
    Threads::ZvThread::yield();
}

int32_t ZvInputHardwareIon::setLedPosted(ZvObject* arguments, ZvObject* unit)
{
    static_cast<ZvInputHardwareIon*>(unit)->setLed(intAt(arguments, 0), intAt(arguments, 1));
    return 0;
}

void ZvInputHardwareIon::registerEvents(ZvAudioUnitEventListener* listener)
{
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        ZvAudioUnit* deck = controller(d);
        for (uint32_t id : {uint32_t(PlayerProperty_NotifyToInputPlugins_LoadReady), uint32_t(PlayerProperty_Track)}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
        for (uint32_t id : {PlayerParameter_Run, PlayerParameter_Cue, PlayerParameter_JumpToAutoCue,
                            PlayerParameter_BeatSyncedRun, PlayerParameter_Direction, PlayerParameter_PitchFadeStep}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, deck, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
    }
}

void ZvInputHardwareIon::unitDidStart()
{
    const double now = ZvPluginClock::now();
    blinkTimer_ = bendTimer_ = bpmTimer_ = cachedNow_ = now;
    passDeck_ = 0;
    // Dark once for both decks: a second switch-off would hide deck 0's play and cue LEDs.
    setLed(kLedAll, kLedOff);
    for (int32_t d = 0; d < kDrivenDecks; ++d)
        initDeckLeds(d);
    for (uint32_t d = 0; d < uint32_t(kDrivenDecks); ++d) {
        writeNow(d, PlayerParameter_ScratchInertia, 1.0f);
        writeNow(d, PlayerParameter_FilterType, 7.0f);
    }
}

void ZvInputHardwareIon::runPass()
{
    const int32_t d = passDeck_;
    passDeck_ = 1 - passDeck_;
    if (d == 0)
        cachedNow_ = ZvPluginClock::now();
    const double now = cachedNow_;
    // One timed task a pass; its timer restarts after serving deck 1.
    if (std::fabs(now - blinkTimer_) > kBlinkInterval) {
        blinkAndFadeStep(d);
        Threads::ZvThread::yield();
        if (d == 1)
            blinkTimer_ = now;
    } else if (std::fabs(now - bendTimer_) > kBendInterval) {
        tickBendAndSync(d, now);
        Threads::ZvThread::yield();
        if (d == 1)
            bendTimer_ = now;
    } else if (std::fabs(now - bpmTimer_) > kBpmInterval) {
        if (read(uint32_t(d), PlayerParameter_SyncToMaster) == 0.0f) {
            updateBpmMatchLeds();
            Threads::ZvThread::yield();
        }
        if (d == 1)
            bpmTimer_ = now;
    }
}

void ZvInputHardwareIon::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    const int32_t deck = deckOfUnit(event->unit);
    if (event->kind == kZvAudioUnitEventParameterChange)
        parameterChanged(deck, *event);
    else if (event->kind == kZvAudioUnitEventPropertyChange)
        propertyChanged(deck, *event);
}

void ZvInputHardwareIon::showPlayAndCue(int32_t d)
{
    const ZvIonDeckState& state = decks_[size_t(d)];
    setLed(kLedPlay[size_t(d)], ledValue(state.playLedPhase.load()));
    setLed(kLedCue[size_t(d)], ledValue(state.cueLedOn.load()));
}

void ZvInputHardwareIon::parameterChanged(int32_t d, const ZvAudioUnitEvent& event)
{
    if (d != 0 && d != 1)
        return;
    ZvIonDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    const float v = event.value;
    switch (event.id) {
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        if (v == 1.0f) {
            state.blinkPlayLed = read(deck, PlayerParameter_Studder) != 1.0f;
            state.playLedPhase = true;
        } else {
            state.blinkPlayLed = true;
        }
        state.cueLedOn = false;
        showPlayAndCue(d);
        break;
    case PlayerParameter_Cue:
        state.blinkPlayLed = false;
        if (v == 1.0f)
            setJogTouch(d, false);
        state.playLedPhase = false;
        state.cueLedOn = true;
        showPlayAndCue(d);
        break;
    case PlayerParameter_JumpToAutoCue:
        state.blinkPlayLed = false;
        if (v == 1.0f)
            setJogTouch(d, false);
        state.playLedPhase = false;
        state.cueLedOn = false;
        showPlayAndCue(d);
        break;
    case PlayerParameter_PitchFadeStep: {
        state.pitchFadeDirection = v == 0.0f ? 0 : (v < 0.0f ? -1 : 1);
        const float run = read(deck, PlayerParameter_Run);
        state.blinkPlayLed = run == 0.0f;
        if (run != 0.0f) {
            state.playLedPhase = true;
            state.cueLedOn = false;
            showPlayAndCue(d);
        }
        break;
    }
    case PlayerParameter_Direction:
        setLed(kLedReverse[size_t(d)], v == 1.0f ? kLedOff : kLedOn);
        break;
    default:
        break;
    }
}

void ZvInputHardwareIon::propertyChanged(int32_t d, const ZvAudioUnitEvent& event)
{
    if (d < 0 || d >= kIonDecks)
        return;
    if (event.id == PlayerProperty_Track) {
        if (decks_[size_t(d)].trackLoaded.load() && !property(uint32_t(d), PlayerProperty_Track))
            postReadTrack(d);
    } else if (event.id == PlayerProperty_NotifyToInputPlugins_LoadReady) {
        postReadTrack(d);
    }
}

void ZvInputHardwareIon::trackChanged(int32_t d, ZvObject* track)
{
    if (d < 0 || d >= kIonDecks)
        return;
    ZvIonDeckState& state = decks_[size_t(d)];
    if (!track && state.trackLoaded.load()) {
        state.cueLedOn = false;
        state.playLedPhase = false;
        state.blinkPlayLed = false;
    }
    state.trackLoaded = track != nullptr;
}

void ZvInputHardwareIon::initDeckLeds(int32_t d)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    state.trackLoaded = property(uint32_t(d), PlayerProperty_Track).get() != nullptr;
    if (!state.trackLoaded.load())
        return;
    state.playLedPhase = read(uint32_t(d), PlayerParameter_Run) == 1.0f;
    state.cueLedOn = !state.playLedPhase.load();
    showPlayAndCue(d);
}

void ZvInputHardwareIon::blinkAndFadeStep(int32_t d)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    if (state.pitchFadeDirection.load() != 0) {
        const float fade = read(deck, PlayerParameter_PitchFade);
        if (fade == 0.0f || fade == 1.0f) {
            state.pitchFadeDirection = 0;
            writeNow(deck, PlayerParameter_PitchFadeStep, 0.0f);
        }
    }
    if (state.blinkPlayLed.load()) {
        state.playLedPhase = !state.playLedPhase.load();
        setLed(kLedPlay[size_t(d)], ledValue(state.playLedPhase.load()));
    }
}

void ZvInputHardwareIon::tickBendAndSync(int32_t d, double now)
{
    ZvIonDeckState& state = decks_[size_t(d)];
    const auto deck = uint32_t(d);
    if (state.trackLoaded.load()) {
        const uint32_t bendId = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_TempoBend
                                                                                      : PlayerParameter_PitchBend;
        const float bend = read(deck, bendId);
        const double last = state.lastBendTime.load();
        if (bend != 1.0f && last != 0.0 && now - last > kJogBendHold) {
            writeAtRead(deck, bendId, 1.0f);
            state.bendAccumulator = 0.0f;
            state.lastBendTime = 0.0;
        }
    }
    if (read(deck, PlayerParameter_SyncToMaster) == 0.0f && state.syncHeld.load()
        && now - state.syncPressTime.load() > kSyncHoldToEngage)
        syncOn(d);
}

void ZvInputHardwareIon::syncOn(int32_t d)
{
    const auto deck = uint32_t(d);
    const float bpm = read(deck, PlayerParameter_Bpm);
    if (bpm == 0.0f)
        return;
    bool anySynced = false;
    for (uint32_t other = 0; other < uint32_t(kIonDecks); ++other)
        anySynced = anySynced || read(other, PlayerParameter_SyncToMaster) == 1.0f;
    if (!anySynced)
        writeNow(kZvMasterElement, MasterParameter_Bpm, bpm);
    read(deck, PlayerParameter_QuantizeDisabled);
    writeAtRead(deck, PlayerParameter_QuantizeDisabled, 0.0f);
    read(deck, PlayerParameter_SyncToMaster);
    writeAtRead(deck, PlayerParameter_SyncToMaster, 1.0f);
    postLed(kLedSync[size_t(d)], kLedOn);
}

void ZvInputHardwareIon::updateBpmMatchLeds()
{
    std::array<float, kMasterSlots> bpms{};
    for (uint32_t slot = 0; slot < kMasterSlots; ++slot)
        bpms[slot] = read(kZvMasterElement, MasterParameter_BpmPlayer, 0, slot);
    for (int32_t d = 0; d < kIonDecks; ++d) {
        bool matches = false;
        for (uint32_t other = 0; bpms[size_t(d)] != 0.0f && other < kMasterSlots; ++other)
            matches = matches || (other != uint32_t(d) && bpms[other] == bpms[size_t(d)]);
        if (read(uint32_t(d), PlayerParameter_SyncToMaster) == 1.0f)
            continue;
        ZvIonDeckState& state = decks_[size_t(d)];
        if (matches == state.bpmMatchLedOn.load())
            continue;
        state.bpmMatchLedOn = matches;
        if (d < kDrivenDecks)
            setLed(kLedSync[size_t(d)], ledValue(matches));
    }
}

void ZvInputHardwareIon::checkScratchEnd()
{
    for (int32_t d = 0; d < kDrivenDecks; ++d) {
        Threads::ZvThread::yield();
        ZvIonDeckState& state = decks_[size_t(d)];
        const auto deck = uint32_t(d);
        if (!state.trackLoaded.load() || state.jogTouched.load()
            || read(deck, scratchParameterId_, 0, scratchParameterElement_) != 1.0f)
            continue;
        const int32_t jogDirection = state.jogDirection.load();
        if (read(deck, PlayerParameter_TimeStretchEnabled) != 1.0f
            || read(deck, PlayerParameter_KeyScratchDisabled) == 1.0f) {
            const float s = float(jogDirection) * read(deck, PlayerParameter_Direction);
            const float basePitch = read(deck, PlayerParameter_BasePitch);
            if ((s < 0.0f && basePitch > kScratchEndLow) || (s > 0.0f && basePitch < kScratchEndHigh)) {
                writeNow(deck, scratchParameterId_, 0.0f, 0, scratchParameterElement_);
                if (s > 0.0f)
                    writeNow(deck, PlayerParameter_BasePitch, 1.0f);
            }
            continue;
        }
        const float baseTempo = read(deck, PlayerParameter_BaseTempo);
        if ((jogDirection < 0 && baseTempo > kScratchEndLow) || (jogDirection > 0 && baseTempo < kScratchEndHigh))
            writeNow(deck, scratchParameterId_, 0.0f, 0, scratchParameterElement_);
    }
}

} // namespace Zelvora::Ion
