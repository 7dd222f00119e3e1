// The unit thread of ZvInputHardwareDnHc4500: ports, start screen, the loop over the four decks
// (posted calls, queue, timed refresh, S3700 platter, jog ring) and the dark exit; then the
// posted output calls and the start-up part of the deck refresh.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvNumber.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zelvora::Denon {

using namespace AudioUnit;
using Threads::ZvThread;

namespace {

// Longest time in seconds that a stop can go unnoticed while the thread waits for the
// registration.
constexpr double kWaitStep = 0.05;
constexpr int32_t kNormalPriority = 2;
constexpr uint32_t kDefaultJogInterval = 3;
// Step intervals of the loop: blink, refresh, BPM match, S3700 follow.
constexpr double kBlinkInterval = 0.4;
constexpr double kRefreshInterval = 0.02;
constexpr double kBpmMatchInterval = 0.1;
constexpr double kFollowInterval = 0.01;
// Length left in platterHoldOff once a hold-off has run out; a later one that sets only its start
// time lasts this long.
constexpr double kSettleAfterwards = 0.5;
constexpr double kIdleSleep = 0.001;
constexpr double kRingSleep = 0.002;
constexpr double kHs5500RingSleep = 0.01;
// The S3700 follow step re-syncs the jog position beyond this many frames.
constexpr double kFollowResyncFrames = 22050.0;
constexpr double kExitDrainSleep = 0.001;

// A missing item, a null array or an object that is no number gives 0, so the posted calls below
// need no checks of their own for these cases.
int32_t intAt(const ZvArray* array, uint32_t index)
{
    ZvObject* value = array && index < array->count() ? array->objectAtIndex(index) : nullptr;
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return 0;
    return static_cast<const ZvNumber*>(value)->intValue();
}

float floatAt(const ZvArray* array, uint32_t index)
{
    ZvObject* value = array && index < array->count() ? array->objectAtIndex(index) : nullptr;
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return 0.0f;
    return static_cast<const ZvNumber*>(value)->floatValue();
}

// The S3700 platter thresholds; the first of each pair with the jog constant 2960.
struct PlatterThresholds
{
    // Jog ticks that must have come in before the end of a scratch is considered.
    int32_t ticks;
    // Largest change of the difference between two passes that still counts as platter and ticks
    // running together.
    int32_t steady;
    // The number of such steady passes in a row that has to be exceeded to end the scratch.
    int32_t touches;
    // Platter travel up to which no scratch can start.
    int32_t still;
    // Change of the difference between passes above which a hand is taken to be on the platter.
    int32_t moving;
};
constexpr PlatterThresholds kFinePlatter{50, 6, 12, 100, 8};
constexpr PlatterThresholds kPlainPlatter{25, 3, 8, 50, 4};

} // namespace

ZvObjectPtr<ZvString> ZvInputHardwareDnHc4500::versionText()
{
    return ZvString::stringWithFormat(u"Ver:%01d.%01d.%01d.%01d", int32_t(TORVEX_VERSION_MAJOR),
                                      int32_t(TORVEX_VERSION_MINOR), int32_t(TORVEX_VERSION_PATCH), 0);
}

// The name stands in the first text line from the start until the count-in replaces it on a deck
// without a track. An unknown model gives an empty line.
ZvObjectPtr<ZvString> ZvInputHardwareDnHc4500::modelText(int32_t model)
{
    switch (model) {
    case 1: return ZvString::stringWithWideChars(u"Torvex HD2500");
    case 2: return ZvString::stringWithWideChars(u"Torvex HS5500");
    case 3: return ZvString::stringWithWideChars(u"Torvex S1200");
    case 4: return ZvString::stringWithWideChars(u"Torvex S3700");
    case 65: return ZvString::stringWithWideChars(u"Torvex HC4500");
    default: return ZvString::string();
    }
}

float ZvInputHardwareDnHc4500::deckParameter(int32_t deck, uint32_t id, float fallback) const
{
    return state_.parameter(uint32_t(deck), id, fallback);
}

void ZvInputHardwareDnHc4500::setDeckParameter(int32_t deck, uint32_t id, float value)
{
    // Through the deck's schedule, so its listeners hear the change.
    writeParameter(uint32_t(deck), id, value, 0);
}

// Both ports are opened before either is stored, so a failure leaves the unit without ports
// instead of with one.
bool ZvInputHardwareDnHc4500::openPorts()
{
    ZvObjectPtr<MidiPort::ZvTargetMidiPort> target = MidiPort::ZvTargetMidiPort::portWithDestination(outputDescription_.get());
    if (!target)
        return false;
    ZvObjectPtr<MidiPort::ZvSourceMidiPort> source = MidiPort::ZvSourceMidiPort::portWithSource(inputDescription_.get(), this);
    if (!source)
        return false;
    output_.setPort(std::move(target));
    sourcePort_ = std::move(source);
    return true;
}

bool ZvInputHardwareDnHc4500::waitForRegistration()
{
    // In steps, so that a stop before the owner thread ran the registration ends the wait.
    while (running_.load()) {
        if (conditionLock_->lockWhenConditionBeforeDate(1, ZvDate::dateWithTimeIntervalSinceNow(kWaitStep).get())) {
            // Unlocking with condition 1 again keeps the registration marked as done for whoever
            // takes the lock next.
            conditionLock_->unlockWithCondition(1);
            return true;
        }
    }
    return false;
}

// Order matters: ports first, then the event registration on the owner thread, the start screen,
// the loop and the dark exit. If the ports fail nothing has been registered and the thread just
// ends; every later way out passes through the clean-up at the bottom.
void ZvInputHardwareDnHc4500::threadMain(ZvObject*)
{
    // Set before anything else, since post drops its calls while this is null.
    unitThread_ = ZvThread::currentThread();
    const ZvObjectPtr<ZvString> version = versionText();
    ZvThread::setPriority(kNormalPriority);
    if (!openPorts()) {
        output_.setThreadAlive(false);
        return;
    }
    portsOpen_ = true;

    auto listener = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create());
    listener->init(true);
    ownerThread_->performSelector(&registerEventTypesLocked, ZvArray::arrayWithObject(listener.get()).get(), this);
    if (waitForRegistration()) {
        for (int32_t record = 0; record < kDeckRecords; ++record) {
            DenonDeckState& deck = state_.decks[size_t(record)];
            if (state_.isMotorised())
                deck.led7Lit = true;
            // Blanks the unit. The model and version texts are stored only after this and are
            // drawn by the second loop, once the defaults are in place.
            resyncDeck(record, deck.midiChannel, true);
            output_.showText(deck.midiChannel, deck.line1Text.get(), 1);
            output_.showText(deck.midiChannel, deck.line2Text.get(), 2);
            deck.line1Text = modelText(state_.model);
            deck.line2Text = version;
        }
        // Zero means that no value has been set, so a default takes its place before the loop
        // starts to work with it.
        if (jogInterval_.load() == 0)
            jogInterval_ = kDefaultJogInterval;
        if (jogResolution_.load() == 0)
            jogResolution_ = int32_t(kDefaultJogResolution);
        resyncDeck(4, 4, false);
        resyncDeck(5, 5, false);
        for (DenonDeckState& deck : state_.decks) {
            output_.showText(deck.midiChannel, deck.line1Text.get(), 1);
            output_.showText(deck.midiChannel, deck.line2Text.get(), 2);
        }
        // Returns on a stop or when reconnecting fails; the exit steps follow in both cases.
        runLoop();
        exitSteps();
    }

    // Waits out a registration under way before taking the listener off the units.
    conditionLock_->lock();
    listener->removeAllEventTypes();
    conditionLock_->unlock();
    listener.reset();
    // The flag goes down before the ports do, so that it never reports ports that are already
    // gone.
    portsOpen_ = false;
    output_.setThreadAlive(false);
    sourcePort_.reset();
    output_.takePort();
}

// Serves one deck per pass and measures time per cycle of four decks. Calls posted from other
// threads run at the top of each pass, so they never interleave with a deck's steps.
void ZvInputHardwareDnHc4500::runLoop()
{
    double now = ZvPluginClock::now();
    double passTime = now;
    std::array<double, 4> timers{now, now, now, now};
    // Starting on the last deck makes the first pass wrap to deck 0 and begin a full cycle.
    int32_t i = kHostDecks - 1;
    // Whether a cycle of the four decks had nothing to do, and whether any of its passes slept.
    bool quietCycle = false;
    // Set to true so that the first wrap, before any deck was served, does not pause.
    bool sleptInCycle = true;
    while (running_.load()) {
        ZvThread::processPendingMessages();
        if (reconnectRequested_.load()) {
            // Without working ports the loop ends. The request is cleared only after a successful
            // reconnect.
            if (!openPortsAgain())
                return;
            for (int32_t deck = 0; deck < 2; ++deck) {
                const int32_t channel = state_.decks[size_t(deck)].midiChannel;
                output_.showNumber(channel, int32_t(deckParameter(deck, PlayerParameter_ActiveCue)));
            }
            showMessage(i, u"Midi OK", u"Reconnected");
            reconnectRequested_ = false;
        }
        i = (i + 1) % kHostDecks;
        if (i == 0) {
            // A cycle without work waits until the next step is due. A cycle with work in which no
            // ring step slept still pauses for 1 ms, which keeps the loop from spinning.
            if (quietCycle)
                idleWait(timers);
            else if (!sleptInCycle)
                output_.pauseDraining(kIdleSleep);
            quietCycle = true;
            sleptInCycle = false;
        }
        now = ZvPluginClock::now();
        // Fixed for the whole cycle, so that a step due for deck 0 is due for deck 3 as well,
        // however long the decks between them take.
        if (i == 0)
            passTime = now;
        const bool safeMode = output_.midiSafeMode();
        if (safeMode)
            output_.sendQueuedMidi();
        platterTouchStep(i);
        timedSteps(i, now, passTime, timers);
        // Asked again instead of using safeMode, because the mode may have changed during the
        // steps. The queue is served several times per pass to keep up with what the steps add.
        if (output_.midiSafeMode())
            output_.sendQueuedMidi();
        if (needsPasses(i))
            quietCycle = false;
        // Decks without a channel have no ring to draw and skip the release check too.
        if (!state_.hasChannel(i))
            continue;
        if (jogRingStep(i)) {
            quietCycle = false;
            sleptInCycle = true;
        }
        watchScratchRelease();
        if (output_.midiSafeMode())
            output_.sendQueuedMidi();
    }
}

// The old target port is given up before the new one is opened, and the old source before its
// successor. After a failure the output can be without a port, which is why exitSteps tests
// hasPort.
bool ZvInputHardwareDnHc4500::openPortsAgain()
{
    output_.takePort();
    ZvObjectPtr<MidiPort::ZvTargetMidiPort> target = MidiPort::ZvTargetMidiPort::portWithDestination(outputDescription_.get());
    if (!target)
        return false;
    output_.setPort(std::move(target));
    sourcePort_.reset();
    sourcePort_ = MidiPort::ZvSourceMidiPort::portWithSource(inputDescription_.get(), this);
    return bool(sourcePort_);
}

// Detects a hand on the S3700's turning platter by comparing the jog ticks with the platter
// position. While both run together their difference stays steady; a hand makes it change, which
// turns scratching on, and a steady run turns it off again.
void ZvInputHardwareDnHc4500::platterTouchStep(int32_t i)
{
    DenonDeckState& deck = state_.decks[size_t(i)];
    if (state_.model != int32_t(DenonModel::s3700) || deck.jogBendOnly || !state_.hasChannel(i))
        return;
    const PlatterThresholds& limits = jogResolution_.load() == 2960 ? kFinePlatter : kPlainPlatter;
    const int32_t ticks = deck.jogTickTotal.load();
    const int32_t platter = deck.platterPosition.load();
    const int32_t difference = std::abs(ticks - platter);
    if (!deck.platterScratching) {
        // Both counters start again from zero once the platter has passed a million, but only
        // outside a scratch, where the difference is not in use.
        if (platter > 1000000) {
            deck.platterPosition = 0;
            deck.jogTickTotal = 0;
            deck.platterLastDifference = 0;
        }
    } else if (std::abs(ticks) > limits.ticks && std::abs(deck.platterLastDifference - difference) < limits.steady) {
        // The count has to be exceeded without a break: with the fine thresholds the 13th steady
        // pass ends the scratch, with the plain ones the 9th. One unsteady pass starts the count
        // again.
        if (++deck.platterTouchCount > limits.touches) {
            deck.platterTouchCount = 0;
            deck.platterScratching = false;
            deck.platterPosition = 0;
            deck.jogTickTotal = 0;
            setDeckParameter(i, PlayerParameter_JogScratchModeOn, 0.0f);
        }
    } else {
        deck.platterTouchCount = 0;
    }
    // Worked out anew, as the counters may just have been set to zero.
    const int32_t now = std::abs(deck.jogTickTotal.load() - deck.platterPosition.load());
    const bool settling = deck.platterHoldOffStart.load() != 0.0;
    if (settling || deck.platterScratching || std::abs(deck.platterPosition.load()) <= limits.still
        || std::abs(deck.platterLastDifference - now) <= limits.moving) {
        // Small changes move the reference along, so a slow drift never adds up to a scratch. With
        // the fine thresholds and a reference of 40, a difference of 46 is taken over, while 50
        // starts a scratch on a running deck whose platter is past 100 and not held.
        deck.platterLastDifference = now;
    } else if (deckParameter(i, PlayerParameter_Run) == 1.0f && !deck.platterHeld.load()) {
        deck.platterScratching = true;
        setDeckParameter(i, PlayerParameter_JogScratchModeOn, 1.0f);
    }
}

// Gives the deck at most one timed step per pass. The longest interval is tested first, so the
// frequent short steps cannot crowd out the blink.
void ZvInputHardwareDnHc4500::timedSteps(int32_t i, double now, double passTime, std::array<double, 4>& timers)
{
    DenonDeckState& deck = state_.decks[size_t(i)];
    const double settleStart = deck.platterHoldOffStart.load();
    // While the platter settles the deck gets no timed step. The pass on which the hold-off runs
    // out only clears it; the steps resume on the next one.
    if (settleStart != 0.0) {
        if (now - settleStart > deck.platterHoldOff.load()) {
            deck.platterHoldOffStart = 0.0;
            deck.platterHoldOff = kSettleAfterwards;
        }
        return;
    }
    const bool last = i == kHostDecks - 1;
    const bool hasChannel = state_.hasChannel(i);
    // Due steps are judged on the cycle's time, so every deck of the cycle gets them.
    if (passTime - timers[0] > kBlinkInterval) {
        if (hasChannel)
            blinkTick(i);
        ZvThread::yield();
        // Only the last deck restarts a timer. If an earlier deck did, the decks after it would
        // miss their step.
        if (last)
            timers[0] = now;
    } else if (passTime - timers[1] > kRefreshInterval) {
        // Called without the channel test, because refreshTick has work for decks without a
        // channel and makes the test itself.
        refreshTick(i, passTime);
        ZvThread::yield();
        if (last)
            timers[1] = now;
    } else if (passTime - timers[2] > kBpmMatchInterval) {
        if (last) {
            timers[2] = now;
        } else if (hasChannel && deckParameter(i, PlayerParameter_SyncToMaster) == 0.0f) {
            output_.updateBpmMatchLeds();
            ZvThread::yield();
        }
    } else if (passTime - timers[3] > kFollowInterval) {
        followPlatter(i);
        if (last)
            timers[3] = now;
    }
}

// Keeps the player and the S3700 platter together while the scratch parameter is on: it pins the
// position of a resting platter, takes the jog position from the player when they are far apart,
// and otherwise trims the speed scale.
void ZvInputHardwareDnHc4500::followPlatter(int32_t i)
{
    DenonDeckState& deck = state_.decks[size_t(i)];
    if (state_.model != int32_t(DenonModel::s3700) || deck.jogBendOnly || !state_.hasChannel(i))
        return;
    ZvAudioUnit* controller = state_.controller(uint32_t(i));
    if (!controller || state_.parameter(uint32_t(i), scratchParameterId_, 0.0f, 0, scratchParameterElement_) != 1.0f)
        return;
    const int32_t jog = deck.jogPosition.load();
    // The jog has not moved since the last step and the platter is slow, so the record counts as
    // held: the speed goes to 0 and the player is put exactly at the jog's position.
    if (jog == deck.followedJogPosition && std::fabs(deck.platterSpeed.load()) < 0.7f) {
        setDeckParameter(i, PlayerParameter_VinylScratchSpeed, 0.0f);
        setDeckParameter(i, PlayerParameter_Position, float(double(jog) * deck.jogFactor));
    }
    deck.followedJogPosition = jog;
    const double position = deckParameter(i, PlayerParameter_Position);
    const double diff = double(jog) * deck.jogFactor - position;
    // A looping or otherwise special play mode can move the player by itself, so the jog position
    // then follows it. Outside normal mode this happens on every step, whatever the difference.
    if (deckParameter(i, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal) || std::fabs(diff) > kFollowResyncFrames)
        deck.jogPosition = int32_t(std::trunc(position / deck.jogFactor));
    const double direction = deckParameter(i, PlayerParameter_Direction);
    // A slow filter: 1 percent of the new target is mixed in per step. A platter 20 frames ahead
    // in forward play has the target 1.002 and moves the scale from 1 to 1.00002. The clamp limits
    // the correction to half a percent, even after a large jump.
    const double scale = 0.99 * deck.vinylSpeedScale + 0.01 * (1.0 + 0.0001 * direction * diff);
    deck.vinylSpeedScale = std::clamp(scale, 0.995, 1.005);
}

// Draws the position ring and then pauses. The result tells runLoop that the deck had work and
// that the cycle has slept.
bool ZvInputHardwareDnHc4500::jogRingStep(int32_t i)
{
    DenonDeckState& deck = state_.decks[size_t(i)];
    // The deck's own flags first: an idle deck asks the host nothing, and the cycle's idle wait
    // stands for its pause.
    if (deck.mixerMode.load() || !deck.trackLoaded.load()
        || (deck.filterKnobMode.load() && deckParameter(i, PlayerParameter_FilterType) > 0.0f))
        return false;
    const float scratch = state_.parameter(uint32_t(i), scratchParameterId_, 0.0f, 0, scratchParameterElement_);
    const float seconds = state_.samplePeriod.load() * deckParameter(i, PlayerParameter_Position);
    const bool hs5500 = state_.model == int32_t(DenonModel::hs5500);
    // The ring has 32 steps and moves 20 per second, one turn in 1.6 s (17.25 and about 1.86 s on
    // the HS5500). At 0 s the value is 31, which gives 1.0; at 0.05 s it is 32, which wraps and
    // gives 0.03125.
    const double r = double(seconds) * (hs5500 ? 17.25 : 20.0) + 31.0;
    output_.showRing(i, deck.midiChannel, float((std::fmod(r, 32.0) + 1.0) * 0.03125), false, -1.0f, false);
    // The HS5500 gets the longer pause except while scratching, when the ring has to follow more
    // closely.
    output_.pauseDraining(hs5500 && scratch != 1.0f ? kHs5500RingSleep : kRingSleep);
    ZvThread::yield();
    return true;
}

bool ZvInputHardwareDnHc4500::needsPasses(int32_t i) const
{
    const DenonDeckState& deck = state_.decks[size_t(i)];
    // A settling platter counts passes; the S3700 watches a loaded deck's platter every pass.
    return deck.platterSettling.load() || deck.platterScratching
        || (state_.model == int32_t(DenonModel::s3700) && deck.trackLoaded.load() && !deck.jogBendOnly.load());
}

void ZvInputHardwareDnHc4500::idleWait(const std::array<double, 4>& timers)
{
    // Queued messages are sent by the passes of the loop, so a long wait would hold them back.
    if (output_.midiSafeMode() && output_.queuedCount() > 0) {
        output_.pauseDraining(kIdleSleep);
        return;
    }
    // Due steps are judged against the cycle's start, as timedSteps does.
    double due = std::min({timers[0] + kBlinkInterval, timers[1] + kRefreshInterval, timers[2] + kBpmMatchInterval});
    // The follow step does nothing on other models, so its 10 ms interval need not wake them.
    if (state_.model == int32_t(DenonModel::s3700))
        due = std::min(due, timers[3] + kFollowInterval);
    // The end of a hold-off is noticed only by a pass, so it counts as a due time as well.
    for (const DenonDeckState& deck : state_.decks) {
        if (const double settleStart = deck.platterHoldOffStart.load(); settleStart != 0.0)
            due = std::min(due, settleStart + deck.platterHoldOff.load());
    }
    // At least the old pass's pause, so that a step due just now still finds time passed.
    output_.waitIdle(std::max(due - ZvPluginClock::now(), kIdleSleep));
}

// Leaves every deck dark and its motor stopped. The record number serves as the channel, so units
// get blanked whatever channel mapping is in force; LEDs 38 and 39 are then put out on the mapped
// channel.
void ZvInputHardwareDnHc4500::exitSteps()
{
    for (int32_t record = 0; record < kDeckRecords; ++record) {
        resyncDeck(record, record, true);
        if (output_.hasPort())
            output_.sendMidi(uint8_t(0xB0 + record), kLedOff, 2);
        ZvThread::yield();
        if (state_.isMotorised())
            output_.setPlatterMotor(record, false, 0.0f);
        ZvThread::yield();
        const int32_t channel = state_.decks[size_t(record)].midiChannel;
        if (channel >= 0 && channel < kAddressableChannels) {
            output_.sendMidi(uint8_t(0xB0 + channel), kLedOff, 38);
            ZvThread::yield();
            output_.sendMidi(uint8_t(0xB0 + channel), kLedOff, 39);
            ZvThread::yield();
        }
    }
    // The loop has ended and nothing else empties the queue, so what is left is sent here before
    // the port is given up.
    if (output_.midiSafeMode()) {
        while (output_.sendQueuedMidi())
            ZvPluginClock::sleep(kExitDrainSleep);
    }
}

// Redraws a deck from its record in two stages: first all fields are cleared, then, unless only
// blanking is wanted, the settings, screen and LEDs are drawn and a track read is posted. It needs
// the record to be up to date when called.
void ZvInputHardwareDnHc4500::resyncDeck(int32_t deck, int32_t channel, bool blank)
{
    if (deck < 0 || deck >= kDeckRecords)
        return;
    DenonDeckState& record = state_.decks[size_t(deck)];
    record.platterMoving = false;
    if (channel == -1)
        return;
    if (blank) {
        const ZvObjectPtr<ZvString> space = ZvString::stringWithWideChars(u" ");
        output_.showText(channel, space.get(), 1);
        output_.showText(channel, space.get(), 2);
    }
    output_.setLedForModel(channel, 0, kSegmentOff);
    output_.showNumber(channel, -101);
    output_.showPitch(channel, 11000.0f, false);
    output_.showTime(deck, channel, -2.0f, false);
    output_.setLed(channel, 0, kLedOff);
    if (deck >= 2 && record.deck3Layer.load())
        output_.setLed(channel, 2, kLedOn);
    if (state_.isMotorised() && (record.jogBendOnly || !record.trackLoaded.load() || !record.led39Lit)
        && output_.hasPort() && channel >= 0 && channel < kAddressableChannels)
        output_.sendMidi(uint8_t(0xB0 + channel), 102, 0);
    // A blank deck must stay dark, so no preferences are loaded and no track read is posted that
    // would draw on it later.
    if (blank)
        return;
    if (channel >= 0 && channel < kAddressableChannels) {
        // These records have no settings or LEDs to restore, just their two lines of text.
        if (deck >= kDecksWithSettings) {
            output_.showText(channel, record.line1Text.get(), 1);
            output_.showText(channel, record.line2Text.get(), 2);
            return;
        }
        // Has to come before the drawing below, which takes its values from the record.
        loadPreferences(deck);
        for (int32_t icon : {30, 31, 7, 8})
            output_.setLedForModel(channel, icon, kSegmentOn);
        for (int32_t led : {18, 20, 22, 24, 26, 62, 63})
            output_.setLed(channel, led, kLedOn);
        resyncScreen(deck, channel);
        resyncLeds(deck, channel);
    }
    if (deck < kHostDecks) {
        // The track is read where it lives; the unit shows what was read (resyncTrackShownPosted).
        ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(ZvNumber::numberWithInt(deck).get(),
                                                                   ZvNumber::numberWithInt(channel).get(), nullptr);
        ownerThread_->performSelector(&resyncTrackPosted, arguments.get(), this);
    }
}

void ZvInputHardwareDnHc4500::resyncScreen(int32_t deck, int32_t channel)
{
    DenonDeckState& record = state_.decks[size_t(deck)];
    output_.showText(channel, record.line1Text.get(), 1);
    output_.showText(channel, record.line2Text.get(), 2);
    output_.setLedForModel(channel, 2, record.displayRemain ? kSegmentOn : kSegmentOff);
    output_.setLedForModel(channel, 3, record.displayRemain ? kSegmentOff : kSegmentOn);
    if (record.displayFrames)
        output_.setLedForModel(channel, 9, kSegmentOn);
    // An empty deck has no position to read, so it gets a fixed time value and is done.
    if (!record.trackLoaded.load()) {
        output_.showTime(deck, channel, -1.0f, record.displayFrames);
        output_.sendMidi(uint8_t(0xB0 + channel), 0x40, uint8_t(deck + 1));
        output_.sendMidi(uint8_t(0xB0 + channel), 0x41, 111);
        return;
    }
    uint32_t offset = 0;
    const float position = deck == kPrelistenDeck ? readParameter(kLibraryElement, LibraryParameter_Position, &offset)
                                                  : readParameter(uint32_t(deck), PlayerParameter_Position, &offset);
    // Forgets the digits shown last, so that none of them can pass for still being on the display.
    record.shownFrames = record.shownSeconds = record.shownMinutes = kTimeCacheCleared;
    output_.showTime(deck, channel, record.displayRemain ? record.trackFrames.load() - position : position,
                     record.displayFrames);
}

// Sends the LED state kept in the record, then marks the fields for fieldsTick. Some LED numbers
// are set more than once, and the last call decides what stays lit, so the order of the calls
// counts.
void ZvInputHardwareDnHc4500::resyncLeds(int32_t deck, int32_t channel)
{
    DenonDeckState& record = state_.decks[size_t(deck)];
    const auto led = [&](int32_t number, bool lit) { output_.setLed(channel, number, lit ? kLedOn : kLedOff); };
    const auto icon = [&](int32_t number, bool lit) {
        output_.setLedForModel(channel, number, lit ? kSegmentOn : kSegmentOff);
    };
    const int32_t model = state_.model;
    const bool bend = record.jogBendOnly.load();
    uint32_t offset = 0;
    led(39, record.led39Lit.load());
    led(38, record.led38Lit.load());
    led(4, record.takeoverLed.load());
    led(30, record.keyMode.load());
    icon(16, record.mp3File);
    icon(17, record.wavFile);
    // Hot cues 0 to 4 use the odd LEDs 17, 19, 21, 23 and 25; resyncDeck has lit the even ones
    // between them already.
    for (int32_t cue = 0; cue < 5; ++cue)
        led(17 + 2 * cue, record.hotCuePresent[size_t(cue)].load());
    if (deck < kPrelistenDeck) {
        const bool stretch = readParameter(uint32_t(deck), PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
        icon(20, stretch);
        led(stretch ? 8 : 7, true);
    }
    if (model == int32_t(DenonModel::hs5500)) {
        led(69, true);
        // The two sides of the HS5500 use different LEDs: number 6 on even channels, number 5 on
        // odd ones.
        led(channel % 2 == 0 ? 6 : 5, !bend);
    } else if (model == int32_t(DenonModel::s3700)) {
        led(5, bend);
        led(6, !bend);
    } else {
        led(bend ? 5 : 6, true);
    }
    if (state_.isMotorised()) {
        led(40, record.fadeDownLit);
        led(41, record.playModeLit);
        led(58, record.led58Lit);
        record.levelLed = !bend;
        if (model == int32_t(DenonModel::s3700))
            led(59, record.levelLed.load());
    }
    icon(6, record.displayBpm);
    led(9, record.bpmNearShown);
    led(9, record.syncBlink);
    led(8, record.led8Lit.load());
    led(7, record.led7Lit.load());
    led(16, record.filterBlink);
    led(15, record.filterBlink);
    led(13, record.playModeLit);
    led(14, record.reverseLit);
    led(30, record.menuLed.load());
    led(11, record.fadeDownLit);
    led(12, record.fadeUpLit);
    icon(record.beatIndicator.load() ? 5 : 4, true);

    output_.setMarkerLeds(deck, channel, 1, record.markerKinds[0]);
    output_.setMarkerLeds(deck, channel, 2, record.markerKinds[1]);
    output_.showPitch(channel, 0.0f, !record.displayBpm);
    if (deck < kPrelistenDeck) {
        output_.setMarkerMode(deck, int32_t(std::trunc(readParameter(uint32_t(deck), PlayerParameter_PlayMode, &offset))));
        showMixerDisplay(deck);
    }
    if (record.trackLoaded.load()) {
        const float cue = std::trunc(readParameter(uint32_t(deck), PlayerParameter_ActiveCue, &offset));
        // A cue outside 0 to 999 leaves the number field blank.
        output_.showNumber(channel, cue >= 0.0f && cue <= 999.0f ? int32_t(cue) : -100);
    }
    record.fieldsDirty = true;
    // No rate or BPM in normal use equals this value, so the next fieldsTick sends the field
    // instead of taking it for unchanged.
    record.lastPitchShown = -100.0f;
    if (state_.isMotorised())
        output_.setLed(state_.deckToChannel[size_t(deck)], 71, kLedOn);
}

// Hands a call to the unit thread, where the output work is done. Before that thread has started
// the call is dropped without notice. The pointer is loaded once, so the one tested is the one
// used.
void ZvInputHardwareDnHc4500::post(Threads::ZvThreadFunction function, ZvObjectPtr<ZvArray> arguments)
{
    if (ZvThread* thread = unitThread_.load())
        thread->performSelector(function, arguments.get(), this);
}

// Like the other posted calls it runs on the unit thread with the unit as its object. The array
// holds the three message bytes in the order in which they are sent.
int32_t ZvInputHardwareDnHc4500::postedMidi(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    static_cast<ZvInputHardwareDnHc4500*>(object)->output_.sendMidi(uint8_t(intAt(array, 0)), uint8_t(intAt(array, 1)),
                                                                      uint8_t(intAt(array, 2)));
    return 0;
}

int32_t ZvInputHardwareDnHc4500::postedLed(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    static_cast<ZvInputHardwareDnHc4500*>(object)->output_.setLed(intAt(array, 0), intAt(array, 1), uint8_t(intAt(array, 2)));
    return 0;
}

int32_t ZvInputHardwareDnHc4500::postedModelLed(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    static_cast<ZvInputHardwareDnHc4500*>(object)->output_.setLedForModel(intAt(array, 0), intAt(array, 1),
                                                                           uint8_t(intAt(array, 2)));
    return 0;
}

// The array holds channel, line and text, while showText takes the text second. A missing item or
// one that is no string is passed on as null.
int32_t ZvInputHardwareDnHc4500::postedText(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    const ZvString* text = nullptr;
    if (array && array->count() > 2 && array->objectAtIndex(2)->isKindOfClass(&ZvString::classRecord))
        text = static_cast<const ZvString*>(array->objectAtIndex(2));
    static_cast<ZvInputHardwareDnHc4500*>(object)->output_.showText(intAt(array, 0), text, intAt(array, 1));
    return 0;
}

// Items are deck, channel, ring position, a flag, a second float and a last flag; both flags are
// true for any value but 0.
int32_t ZvInputHardwareDnHc4500::postedRing(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    static_cast<ZvInputHardwareDnHc4500*>(object)->output_.showRing(intAt(array, 0), intAt(array, 1), floatAt(array, 2),
                                                                      intAt(array, 3) != 0, floatAt(array, 4),
                                                                      intAt(array, 5) != 0);
    return 0;
}

// Shows the lines as they are when the call runs, not as they were when it was posted. Unlike
// restoreScreen it does not look for a mixer or filter page.
int32_t ZvInputHardwareDnHc4500::restoreLinesPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    const int32_t d = intAt(static_cast<ZvArray*>(arguments), 0);
    if (d < 0 || d >= kDeckRecords)
        return 0;
    const DenonDeckState& deck = unit->state_.decks[size_t(d)];
    unit->output_.showText(deck.midiChannel, deck.line1Text.get(), 1);
    unit->output_.showText(deck.midiChannel, deck.line2Text.get(), 2);
    return 0;
}

// Items are deck, channel and the blank flag; without the third the deck is redrawn in full.
int32_t ZvInputHardwareDnHc4500::resyncDeckPosted(ZvObject* arguments, ZvObject* object)
{
    auto* array = static_cast<ZvArray*>(arguments);
    static_cast<ZvInputHardwareDnHc4500*>(object)->resyncDeck(intAt(array, 0), intAt(array, 1), intAt(array, 2) != 0);
    return 0;
}

// The single item goes into the query as one byte, and the finished message is sent as system
// exclusive data.
int32_t ZvInputHardwareDnHc4500::sendIdentityQuery(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    const auto query = identityQuery(uint8_t(intAt(static_cast<ZvArray*>(arguments), 0)));
    unit->output_.sendSysex(query.data(), query.size());
    return 0;
}

} // namespace Zelvora::Denon
