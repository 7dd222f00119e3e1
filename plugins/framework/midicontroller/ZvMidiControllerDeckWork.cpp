// The deck work the Ion and Hercules units share: cue and play, the tempo match, jog bends,
// sync, BPM matches, the end of a released scratch and jog browsing.
#include "plugins/framework/midicontroller/ZvMidiControllerUnit.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <cmath>

namespace Zelvora {

namespace {
// Applied once per jogBend call, not per unit of time, so equal movements build up towards 100
// times a single contribution.
constexpr float kBendDecay = 0.99f;
constexpr float kBendScale = 0.01f;
constexpr float kBendQuantum = 0.001f;
constexpr double kJogBendHold = 0.1;
constexpr float kLibraryStepScale = 0.0002f;
// The scratch limits lie just outside 0 and 1, so a value that settles a little beyond its goal
// still counts as arrived.
constexpr float kScratchEndLow = -0.01f;
constexpr float kScratchEndHigh = 1.01f;
constexpr uint32_t kMasterSlots = 4;
constexpr uint32_t kHostDecks = 3;
constexpr double kSyncLongPress = 0.5;
constexpr double kSyncHoldToEngage = 1.5;
} // namespace

float ZvMidiControllerUnit::readScratch(int32_t deck) const
{
    return read(uint32_t(deck), scratchParameterId_, 0, scratchParameterElement_);
}

void ZvMidiControllerUnit::writeScratch(int32_t deck, float value, bool atRead) const
{
    if (atRead)
        writeAtRead(uint32_t(deck), scratchParameterId_, value, 0, scratchParameterElement_);
    else
        writeNow(uint32_t(deck), scratchParameterId_, value, 0, scratchParameterElement_);
}

bool ZvMidiControllerUnit::isCueActive(int32_t deck) const
{
    return read(uint32_t(deck), PlayerParameter_Cue) == 1.0f;
}

void ZvMidiControllerUnit::clearAutoPlay()
{
    if (read(kLibraryElement, LibraryParameter_AutoPlay) != 0.0f)
        writeAtRead(kLibraryElement, LibraryParameter_AutoPlay, 0.0f);
}

// A press while the cue is active starts the deck and sets cuePlayActive; the release then takes
// the flag and writes Cue again. If play is pressed in between, playButton takes the flag first,
// so the cue release writes nothing and leaves the deck running.
void ZvMidiControllerUnit::cueButton(int32_t d, bool pressed)
{
    ZvControllerDeckState& state = deckState(d);
    const auto deck = uint32_t(d);
    if (!pressed) {
        if (state.cuePlayActive.exchange(false))
            writeNow(deck, PlayerParameter_Cue, 1.0f);
        return;
    }
    if (isCueActive(d)) {
        state.cuePlayActive = true;
        writeNow(deck, PlayerParameter_Run, 1.0f);
        return;
    }
    if (read(deck, PlayerParameter_Studder) != 1.0f)
        writeAtRead(deck, PlayerParameter_ActiveCue, 0.0f);
    read(deck, PlayerParameter_Cue);
    writeAtRead(deck, PlayerParameter_Cue, 1.0f);
}

void ZvMidiControllerUnit::playButton(int32_t d, bool pressed, bool fadeEndsAtOne)
{
    ZvControllerDeckState& state = deckState(d);
    const auto deck = uint32_t(d);
    if (pressed) {
        clearAutoPlay();
        if (read(deck, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            writeAtRead(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        // A press during a pitch fade only cancels the fade. It returns before the run logic, so
        // the same press does not also toggle the deck.
        if (state.pitchFadeDirection.load() != 0) {
            writeNow(deck, PlayerParameter_PitchFadeStep, 0.0f);
            state.pitchFadeDirection = 0;
            return;
        }
    }
    // The comparison works both ways: with fadeEndsAtOne the step is cleared when PitchFade is 1,
    // without it when PitchFade is anything else. This runs on press and release alike.
    if ((read(deck, PlayerParameter_PitchFade) == 1.0f) == fadeEndsAtOne)
        writeNow(deck, PlayerParameter_PitchFadeStep, 0.0f);
    if (!pressed) {
        if (state.cueHeld.load())
            writeNow(deck, PlayerParameter_Cue, 1.0f);
        return;
    }
    if (read(deck, PlayerParameter_Studder) != 1.0f) {
        writeAtRead(deck, PlayerParameter_Studder, 1.0f);
        writeAtRead(deck, PlayerParameter_Run, 1.0f);
        return;
    }
    const float run = read(deck, PlayerParameter_Run);
    // Tested before run: a deck started by holding cue may already be running, and the toggle
    // below would stop it instead of letting it play on.
    if (state.cuePlayActive.exchange(false)) {
        writeAtRead(deck, PlayerParameter_Run, 1.0f);
    } else if (run != 0.0f) {
        writeAtRead(deck, PlayerParameter_Run, 0.0f);
    } else if (read(deck, PlayerParameter_QuantizeDisabled) == 0.0f && read(deck, PlayerParameter_Cue) == 1.0f) {
        writeAtRead(deck, PlayerParameter_BeatSyncedRun, 1.0f);
    } else {
        read(deck, PlayerParameter_Run);
        writeAtRead(deck, PlayerParameter_Run, 1.0f);
    }
}

// Scales this deck to the BPM in the other of master slots 0 and 1, through Tempo when time
// stretch is on and through Pitch otherwise. False means there was nothing to match: an id other
// than 0 or 1, or a BPM of 0 on either side. True does not promise a write, as a zero product
// skips the division.
bool ZvMidiControllerUnit::matchTempo(int32_t d, bool rewriteTempo)
{
    const auto deck = uint32_t(d);
    const float timeStretch = read(deck, PlayerParameter_TimeStretchEnabled);
    const int32_t id = int32_t(read(deck, PlayerParameter_BpmIdInMaster));
    if (id != 0 && id != 1)
        return false;
    ZvObjectPtr<ZvObject> bpmProperty = property(deck, PlayerProperty_Bpm);
    const ZvNumber* bpmNumber = asNumber(bpmProperty.get());
    const float bpm = bpmNumber ? bpmNumber->floatValue() : 0.0f;
    if (bpm == 0.0f)
        return false;
    const float target = read(kMasterElement, MasterParameter_BpmPlayer, 0, id == 0 ? 1 : 0);
    if (target == 0.0f)
        return false;
    const float basePitch = read(deck, PlayerParameter_BasePitch);
    if (timeStretch == 1.0f) {
        const float baseTempo = read(deck, PlayerParameter_BaseTempo);
        const float pitch = read(deck, PlayerParameter_Pitch);
        const float tempo = read(deck, PlayerParameter_Tempo);
        // Leaves out the current Tempo, so repeated matches do not compound. At 120 BPM with all
        // factors 1 and a target of 126, the new Tempo is 126 / 120 = 1.05.
        const float product = baseTempo * pitch * basePitch * bpm;
        if (product != 0.0f)
            writeAtRead(deck, PlayerParameter_Tempo, target / product);
        else if (rewriteTempo)
            writeAtRead(deck, PlayerParameter_Tempo, tempo);
        return true;
    }
    const float product = basePitch * bpm;
    if (product != 0.0f) {
        read(deck, PlayerParameter_Pitch);
        writeAtRead(deck, PlayerParameter_Pitch, target / product);
    }
    return true;
}

void ZvMidiControllerUnit::jogBend(int32_t d, float strength, int32_t steps)
{
    ZvControllerDeckState& state = deckState(d);
    const auto deck = uint32_t(d);
    // Single precision where the controllers' feel was tuned in it.
    const auto accumulated = float(double(float(state.bendAccumulator.load() * kBendDecay))
                                   + double(strength) * steps * 0.006 * double(kBendScale));
    state.bendAccumulator = accumulated;
    // Rounds down to steps of 0.001. Strength 1 and 10 steps add 0.0006: the first call gives
    // floor(1000.6), a bend of 1.000, and the second accumulates 0.001194 and gives 1.001. Ten
    // steps backwards from rest give floor(999.4), so 0.999.
    const float bend = float(std::floor(float((1.0f + accumulated) * 1000.0f)) * kBendQuantum);
    state.lastBendTime = ZvPluginClock::now();
    const uint32_t bendId = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_TempoBend
                                                                                  : PlayerParameter_PitchBend;
    read(deck, bendId, 0, 1);
    writeAtRead(deck, bendId, bend, 0, 1);
}

void ZvMidiControllerUnit::releaseIdleJogBend(int32_t d, double now)
{
    ZvControllerDeckState& state = deckState(d);
    const auto deck = uint32_t(d);
    const uint32_t bendId = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_TempoBend
                                                                                  : PlayerParameter_PitchBend;
    const float bend = read(deck, bendId);
    const double last = state.lastBendTime.load();
    // A zero time means no jog bend is pending, so a bend set by other means is left alone. A bend
    // of exactly 1 keeps its accumulator, and the next jogBend builds on that remainder.
    if (bend != 1.0f && last != 0.0 && now - last > kJogBendHold) {
        writeAtRead(deck, bendId, 1.0f);
        state.bendAccumulator = 0.0f;
        state.lastBendTime = 0.0;
    }
}

bool ZvMidiControllerUnit::engageSync(int32_t d)
{
    const auto deck = uint32_t(d);
    const float bpm = read(deck, PlayerParameter_Bpm);
    if (bpm == 0.0f)
        return false;
    bool anySynced = false;
    for (uint32_t other = 0; other < kHostDecks; ++other)
        anySynced = anySynced || read(other, PlayerParameter_SyncToMaster) == 1.0f;
    // The first deck to sync hands its BPM to the master, before its own SyncToMaster is raised;
    // later decks join the BPM already there.
    if (!anySynced)
        writeNow(kMasterElement, MasterParameter_Bpm, bpm);
    read(deck, PlayerParameter_QuantizeDisabled);
    writeAtRead(deck, PlayerParameter_QuantizeDisabled, 0.0f);
    read(deck, PlayerParameter_SyncToMaster);
    writeAtRead(deck, PlayerParameter_SyncToMaster, 1.0f);
    return true;
}

void ZvMidiControllerUnit::updateBpmMatchLeds()
{
    std::array<float, kMasterSlots> bpms{};
    for (uint32_t slot = 0; slot < kMasterSlots; ++slot)
        bpms[slot] = read(kMasterElement, MasterParameter_BpmPlayer, 0, slot);
    for (uint32_t d = 0; d < kHostDecks; ++d) {
        bool matches = false;
        // BPMs must be exactly equal, and 0 matches nothing. With 128, 128, 0 and 126 in the
        // slots, decks 0 and 1 match and deck 2 does not. The fourth slot is compared but has no
        // deck state here.
        for (uint32_t other = 0; bpms[d] != 0.0f && other < kMasterSlots; ++other)
            matches = matches || (other != d && bpms[other] == bpms[d]);
        // A synced deck keeps its last state.
        if (read(d, PlayerParameter_SyncToMaster) == 1.0f)
            continue;
        ZvControllerDeckState& state = deckState(int32_t(d));
        if (matches == state.bpmMatchLedOn.load())
            continue;
        state.bpmMatchLedOn = matches;
        showBpmMatch(int32_t(d), matches);
    }
}

// A press switches an engaged sync off; otherwise the work waits for the release, which matches
// the tempo. Since the press has already cleared SyncToMaster, a short tap on a synced deck both
// switches sync off and matches the tempo.
ZvMidiControllerUnit::SyncAction ZvMidiControllerUnit::syncButton(int32_t d, bool pressed, bool scratchOffAtRead,
                                                                  bool rewriteTempo)
{
    ZvControllerDeckState& state = deckState(d);
    const auto deck = uint32_t(d);
    if (pressed && readScratch(d) == 1.0f)
        writeScratch(d, 0.0f, scratchOffAtRead);
    state.syncHeld = pressed;
    const float synced = read(deck, PlayerParameter_SyncToMaster);
    const double now = ZvPluginClock::now();
    if (pressed) {
        state.pressTime = now;
        if (synced != 1.0f)
            return SyncAction::none;
        writeAtRead(deck, PlayerParameter_SyncToMaster, 0.0f);
        writeAtRead(deck, PlayerParameter_QuantizeDisabled, 1.0f);
        return SyncAction::switchedOff;
    }
    // Sync that is on at the end of a long hold was engaged during the hold, as engageHeldSync
    // does after 1.5, so the release must not match the tempo on top. A hold of 1.0 that engaged
    // nothing still matches.
    if (now - state.pressTime.load() > kSyncLongPress && synced == 1.0f)
        return SyncAction::none;
    return matchTempo(d, rewriteTempo) ? SyncAction::matched : SyncAction::none;
}

// Meant to be called repeatedly while the button is down. Success raises SyncToMaster, which makes
// later calls return early; a deck with BPM 0 fails and is tried again on the next call.
bool ZvMidiControllerUnit::engageHeldSync(int32_t d, double now)
{
    const ZvControllerDeckState& state = deckState(d);
    if (read(uint32_t(d), PlayerParameter_SyncToMaster) != 0.0f || !state.syncHeld.load()
        || now - state.pressTime.load() <= kSyncHoldToEngage)
        return false;
    return engageSync(d);
}

ZvMidiControllerUnit::ScratchEnd ZvMidiControllerUnit::endReleasedScratch(int32_t d)
{
    const auto deck = uint32_t(d);
    const int32_t jogDirection = deckState(d).jogDirection.load();
    if (read(deck, PlayerParameter_TimeStretchEnabled) != 1.0f || read(deck, PlayerParameter_KeyScratchDisabled) == 1.0f) {
        const float x = float(jogDirection) * read(deck, PlayerParameter_Direction);
        const float basePitch = read(deck, PlayerParameter_BasePitch);
        if (!((x < 0.0f && basePitch > kScratchEndLow) || (x > 0.0f && basePitch < kScratchEndHigh)))
            return ScratchEnd::kept;
        writeScratch(d, 0.0f, false);
        // Only the forward case snaps to exactly 1, removing the leftover that the tolerance let
        // through.
        if (x > 0.0f)
            writeNow(deck, PlayerParameter_BasePitch, 1.0f);
        return ScratchEnd::endedAtPitch;
    }
    const float baseTempo = read(deck, PlayerParameter_BaseTempo);
    if (!((jogDirection < 0 && baseTempo > kScratchEndLow) || (jogDirection > 0 && baseTempo < kScratchEndHigh)))
        return ScratchEnd::kept;
    writeScratch(d, 0.0f, false);
    return ScratchEnd::endedAtTempo;
}

// Turns jog movement into whole browse steps and carries the fraction over. The accumulator
// belongs to the unit, not the deck, so movements on different jogs add up.
void ZvMidiControllerUnit::stepLibrary(int32_t d, int32_t steps)
{
    float accumulator = float(float(deckState(d).jogFactor.load()) * float(steps) * kLibraryStepScale
                              + libraryStepAccumulator_.load());
    if (std::fabs(accumulator) >= 1.0f) {
        // Truncation goes towards zero, so both directions behave alike. With a jogFactor of 1000,
        // 3 steps add 0.6: the first call writes nothing, the second reaches 1.2, writes 1 and
        // keeps 0.2.
        writeNow(kLibraryElement, playlistBrowse_.load() ? LibraryParameter_PlayListStep : LibraryParameter_TrackStep,
                 std::trunc(accumulator));
        // Exactly 1 or -1 stays.
        while (accumulator > 1.0f)
            accumulator -= 1.0f;
        while (accumulator < -1.0f)
            accumulator += 1.0f;
    }
    libraryStepAccumulator_ = accumulator;
}

} // namespace Zelvora
