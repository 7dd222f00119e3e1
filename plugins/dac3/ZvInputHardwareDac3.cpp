/*
 * Runs one DAC3 unit from opening its device to darkening its LEDs. unitWithDevice stores the host
 * and opens the device before it starts the threads that use them. threadMain registers for host
 * events, then loops through threadPass, which takes the unit's two decks in turn and lets
 * slowStep, updateDeck and updateBpmMatchLeds turn host parameters into LED and digit output. The
 * entries of decks_ carry button and fader state between the read thread and these steps. Work for
 * another thread is posted as an array of numbers: LED and refresh calls to the unit thread, track
 * loads to the creating thread.
 */
#include "plugins/dac3/ZvInputHardwareDac3.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/dac3/Dac3HostIds.h"
#include "plugins/framework/ZvHostAccess.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Dac3 {

using namespace AudioUnit;

namespace {

constexpr char16_t kLastFilterKey[] = u"LastActivedFilter";
constexpr char16_t kDisplayRemainKey[] = u"DisplayRemain";
constexpr char16_t kDisplayBpmKey[] = u"DisplayBpm";
constexpr int32_t kLastFilterMax = 5;

constexpr double kSlowPeriod = 0.4;
constexpr double kFastPeriod = 0.02;
constexpr double kBpmMatchPeriod = 0.1;
constexpr double kPassSleep = 0.01;

// The start digits of each side: hundredths, seconds, minutes and number addresses.
constexpr std::array<uint8_t, 4> kStartDigits = {0x02, 0x01, 0x00, 0x01};

// What the unit registers on each of the elements 0-3.
constexpr std::array<uint32_t, 3> kProperties = {PlayerProperty_Track, PlayerProperty_DetectedTrackLength,
                                                 PlayerProperty_EstimtedTrackLength};
// Position, SyncAdjDiff and BeatGridPhase are not in this list, so the unit gets no event for
// them; updateDeck reads them on its timed passes instead.
constexpr std::array<uint32_t, 16> kParameters = {
    PlayerParameter_Run, PlayerParameter_BeatSyncedRun, PlayerParameter_Cue, PlayerParameter_ActiveCueAndPosition,
    PlayerParameter_ActiveCue, PlayerParameter_TotalFrames, PlayerParameter_TimeStretchEnabled, PlayerParameter_Pitch,
    PlayerParameter_Tempo, PlayerParameter_FilterType, PlayerParameter_CuePosition, PlayerParameter_SyncToMaster,
    PlayerParameter_QuantizeDisabled, PlayerParameter_PlayMode, PlayerParameter_AddCueAtPosition,
    PlayerParameter_PitchFadeStep};

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(text(kPreferenceDomain).get());
}

// Null for a missing key and also for a value of another class, so an unusable entry leaves the
// caller's default in place.
const ZvNumber* numberIn(const ZvDictionary* dictionary, const char16_t* key)
{
    ZvObject* value = dictionary->objectForKey(text(key).get());
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return nullptr;
    return static_cast<const ZvNumber*>(value);
}

} // namespace

ZvInputHardwareDac3::ZvInputHardwareDac3()
{
    for (auto& state : lastState_)
        state.fill(0xFF);
}

ZvInputHardwareDac3::~ZvInputHardwareDac3() = default;

ZvObjectPtr<ZvInputHardwareDac3> ZvInputHardwareDac3::unitWithDevice(const ZvString* path, int32_t firstDeck,
                                                                   ZvInputHost* host)
{
    // adopt takes over the reference that new created, so after a failed init the half-built unit
    // is released when the pointer goes out of scope.
    auto unit = ZvObjectPtr<ZvInputHardwareDac3>::adopt(new ZvInputHardwareDac3);
    if (!unit->initWithDevice(path, firstDeck, host))
        return {};
    return unit;
}

bool ZvInputHardwareDac3::initWithDevice(const ZvString* path, int32_t firstDeck, ZvInputHost* host)
{
    // The unit works on firstDeck and firstDeck + 1, and decks_ has four entries: a 3 would reach
    // decks_[4], past the end, and a 1 would straddle the two units' pairs.
    if (!host || (firstDeck != 0 && firstDeck != 2))
        return false;
    // loadButton posts track loads to this thread, so init must run on the thread that is to load
    // tracks.
    creatingThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    firstDeck_ = firstDeck;
    host_ = host;
    hid_ = Hid::ZvHid::hidWithDevice(path);
    if (!hid_)
        return false;
    // Without a rate from the mixer the time digits count at 44,100 Hz rather than stand still.
    if (const float rate = ZvHostSampleRate(host); rate > 0.0f) {
        secondsPerSample_ = 1.0f / rate;
        sampleRate_ = rate;
    }
    // Comes last because the threads may use host_, hid_ and firstDeck_ as soon as they run.
    return startThreads(this, this);
}

// ---- Host access

ZvAudioUnit* ZvInputHardwareDac3::controller(int32_t element) const { return ZvHostController(host_, uint32_t(element)); }

// Gives 0 for a real zero, for an element without a unit and for a failed read alike. isOn is
// therefore false for an absent deck, and a caller that gives 0 a meaning of its own cannot tell
// these cases apart.
float ZvInputHardwareDac3::get(int32_t element, uint32_t id, uint32_t scope, uint32_t part) const
{
    float value = 0.0f;
    uint32_t offset = 0;
    ZvAudioUnit* unit = controller(element);
    if (!unit || !unit->getScheduledParameter(id, scope, part, &value, &offset))
        return 0.0f;
    return value;
}

void ZvInputHardwareDac3::set(int32_t element, uint32_t id, float value, uint32_t scope, uint32_t part) const
{
    if (ZvAudioUnit* unit = controller(element))
        unit->setParameterAtOffset(id, scope, part, value, 0);
}

ZvObjectPtr<ZvObject> ZvInputHardwareDac3::property(int32_t element, uint32_t id) const
{
    ZvObjectPtr<ZvObject> value;
    if (ZvAudioUnit* unit = controller(element))
        unit->getProperty(value, id, 0, 0);
    return value;
}

bool ZvInputHardwareDac3::timeStretch(int32_t element) const { return isOn(element, PlayerParameter_TimeStretchEnabled); }

// Chosen anew on each call, so the display and the fader follow a time-stretch switch with no
// stored state to update.
uint32_t ZvInputHardwareDac3::fadedId(int32_t element) const
{
    return timeStretch(element) ? PlayerParameter_Tempo : PlayerParameter_Pitch;
}

float ZvInputHardwareDac3::fadedValue(int32_t element) const { return get(element, fadedId(element)); }

bool ZvInputHardwareDac3::loopPlaying(int32_t element) const
{
    const float mode = get(element, PlayerParameter_PlayMode);
    return (mode == playModeValue(ZvPlayMode::Loop) || mode == playModeValue(ZvPlayMode::PlayToPoint)) && isOn(element, PlayerParameter_Run) && isOn(element, PlayerParameter_Studder);
}

void ZvInputHardwareDac3::leavePlayMode3(int32_t element) const
{
    // Only ReverseRoll is replaced; a loop or another mode that is on stays as it is.
    if (get(element, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        set(element, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
}

// ---- Preferences

void ZvInputHardwareDac3::loadPreferences(int32_t element)
{
    // decks_ is indexed below without a bounds check, so the range has to be tested here.
    if (element < 0 || element >= kElements)
        return;
    ZvObjectPtr<ZvPreferences> store = preferences();
    if (!store)
        return;
    ZvObjectPtr<ZvObject> stored = store->objectForKey(ZvString::stringWithFormat(u"Dac3Input%d", element).get());
    if (!stored || !stored->isKindOfClass(&ZvDictionary::classRecord))
        return;
    auto* dictionary = static_cast<const ZvDictionary*>(stored.get());
    ZvDac3DeckState& deck = decks_[size_t(element)];
    // Each key is optional, and a missing one keeps the deck's present value. The filter is
    // clamped to 0-5: a stored 9 becomes 5, a stored -1 becomes 0.
    if (const ZvNumber* filter = numberIn(dictionary, kLastFilterKey))
        deck.lastActivedFilter = std::clamp(filter->intValue(), 0, kLastFilterMax);
    if (const ZvNumber* remain = numberIn(dictionary, kDisplayRemainKey))
        deck.displayRemain = remain->boolValue();
    if (const ZvNumber* bpm = numberIn(dictionary, kDisplayBpmKey))
        deck.displayBpm = bpm->boolValue();
}

void ZvInputHardwareDac3::savePreferences(int32_t element)
{
    if (element < 0 || element >= kElements)
        return;
    ZvObjectPtr<ZvPreferences> store = preferences();
    if (!store)
        return;
    ZvSaveDeckSettingsToHost(controller(element), element);
    const ZvDac3DeckState& deck = decks_[size_t(element)];
    // This dictionary replaces the element's whole entry, so a new setting must be added here as
    // well as in loadPreferences, or the next save drops it.
    ZvObjectPtr<ZvMutableDictionary> dictionary = ZvMutableDictionary::dictionaryWithCapacity(3);
    dictionary->setObjectForKey(ZvNumber::numberWithInt(deck.lastActivedFilter.load()).get(), text(kLastFilterKey).get());
    dictionary->setObjectForKey(ZvNumber::numberWithBool(deck.displayRemain.load()).get(), text(kDisplayRemainKey).get());
    dictionary->setObjectForKey(ZvNumber::numberWithBool(deck.displayBpm.load()).get(), text(kDisplayBpmKey).get());
    store->setObjectForKey(dictionary.get(), ZvString::stringWithFormat(u"Dac3Input%d", element).get());
}

// ---- Posted calls

namespace {

// performSelector carries one argument object, so the integers travel boxed in an array. Their
// order here is the order in which the posted functions read them back with item.
ZvObjectPtr<ZvArray> numbers(std::initializer_list<int32_t> values)
{
    ZvObjectPtr<ZvMutableArray> array = ZvMutableArray::arrayWithCapacity(uint32_t(values.size()));
    for (int32_t value : values)
        array->addObject(ZvNumber::numberWithInt(value).get());
    return array;
}

// Gives 0 for a null array or an index past its end. The entries are cast to ZvNumber unchecked,
// so pass only arrays built by numbers.
int32_t item(ZvObject* arguments, uint32_t index)
{
    auto* array = static_cast<ZvArray*>(arguments);
    if (!array || index >= array->count())
        return 0;
    return static_cast<ZvNumber*>(array->objectAtIndex(index))->intValue();
}

} // namespace

void ZvInputHardwareDac3::postLed(bool groupB, int32_t side, int32_t led, int32_t code)
{
    if (thread_)
        thread_->performSelector(groupB ? &postedSetLedB : &postedSetLed, numbers({side, led, code}).get(), this);
}

void ZvInputHardwareDac3::postRefreshDeck(int32_t element, int32_t side)
{
    // The trailing 0 arrives in postedRefreshDeck as skip = false.
    if (thread_)
        thread_->performSelector(&postedRefreshDeck, numbers({element, side, 0}).get(), this);
}

int32_t ZvInputHardwareDac3::postedSetLed(ZvObject* arguments, ZvObject* unit)
{
    // ZvObject is not the first base of the unit, so the pointer must come back by static_cast
    // from ZvObject*, which adjusts the address; a reinterpret_cast would not.
    static_cast<ZvInputHardwareDac3*>(unit)->setLed(item(arguments, 0), item(arguments, 1), item(arguments, 2));
    return 0;
}

int32_t ZvInputHardwareDac3::postedSetLedB(ZvObject* arguments, ZvObject* unit)
{
    static_cast<ZvInputHardwareDac3*>(unit)->setLedB(item(arguments, 0), item(arguments, 1), item(arguments, 2));
    return 0;
}

int32_t ZvInputHardwareDac3::postedRefreshDeck(ZvObject* arguments, ZvObject* unit)
{
    static_cast<ZvInputHardwareDac3*>(unit)->refreshDeck(item(arguments, 0), item(arguments, 1), item(arguments, 2) != 0);
    return 0;
}

int32_t ZvInputHardwareDac3::loadTrack(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDac3*>(object);
    const int32_t element = item(arguments, 0);
    if (element < 0 || element >= kElements)
        return 0;
    if (ZvAudioUnit* deck = unit->controller(element)) {
        // The modifier is read when the load runs, not when it was posted. If held, the deck is
        // given a null track in place of the library's selected one.
        if (unit->decks_[size_t(element)].modifierHeld.load()) {
            deck->setProperty(PlayerProperty_Track, 0, 0, nullptr);
        } else {
            ZvObjectPtr<ZvObject> track = unit->property(kLibraryElement, LibraryProperty_SelectedTrackFromWaitlistOrTrackList);
            deck->setProperty(PlayerProperty_Track, 0, 0, track.get());
        }
    }
    Threads::ZvThread::yield();
    return 0;
}

void ZvInputHardwareDac3::loadButton(int32_t element)
{
    if (creatingThread_)
        creatingThread_->performSelector(&loadTrack, numbers({element}).get(), this);
}

// ---- Unit thread

void ZvInputHardwareDac3::registerEvents(ZvAudioUnitEventListener* listener)
{
    for (int32_t i = 0; i < kElements; ++i) {
        ZvDac3DeckState& deck = decks_[size_t(i)];
        // -1 means that the element has no side on this unit. With firstDeck_ 2, elements 2 and 3
        // get sides 0 and 1, while 0 and 1 get -1 and slowStep returns early for them.
        deck.displaySide = (i == firstDeck_ || i == firstDeck_ + 1) ? i - firstDeck_ : -1;
        refreshDeck(i, i, true);
        if (i < 2) {
            // Here i serves as the side. The addresses run down from 9 to 6, so hundredths go to
            // 9, seconds to 8, minutes to 7 and the number to 6.
            for (int32_t k = 0; k < 4; ++k)
                sendDigits(i, 9 - k, kStartDigits[size_t(k)]);
        }
        ZvAudioUnit* unit = controller(i);
        if (!unit)
            continue;
        for (uint32_t id : kProperties) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, unit, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
        for (uint32_t id : kParameters) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, unit, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
    }
}

void ZvInputHardwareDac3::threadMain(ZvObject*)
{
    Threads::ZvThread::setPriority(2);
    auto listener = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create());
    listener->init(true);
    registerEvents(listener.get());
    double now = ZvPluginClock::now();
    double lastSlow = now;
    double lastFast = now;
    double lastBpm = now;
    send(kResetCommand, 0x00, 0x00);
    listening_ = true;

    int32_t alternation = firstDeck_;
    while (running_.load())
        threadPass(alternation, now, lastSlow, lastFast, lastBpm);

    // Both refreshes first: each rewrites the play LEDs of every side that shows a loaded deck.
    for (int32_t side = 0; side < 2; ++side)
        refreshDeck(side, side, true);
    for (int32_t side = 0; side < 2; ++side) {
        for (int32_t led : {6, 5, 4, 11})
            ledA(side, led, false);
        ledB(side, 0, false);
        ledA(side, 10, false);
        ledB(side, 1, false);
    }
    // The registrations name this unit as their delegate and the listener is local to this
    // function, so they are withdrawn before it goes.
    listener->removeAllEventTypes();
    listening_ = false;
}

void ZvInputHardwareDac3::threadPass(int32_t& alternation, double& now, double& lastSlow, double& lastFast,
                                     double& lastBpm)
{
    // Posted LED and refresh calls run here, on the unit thread, so they wait for about one pass
    // at most.
    Threads::ZvThread::processPendingMessages();
    const int32_t second = firstDeck_ + 1;
    // The switch comes before the work, so the very first pass takes the second deck. No step is
    // due then, because the three stamps still equal now.
    alternation = alternation == firstDeck_ ? second : firstDeck_;
    // now stays fixed through the second deck's pass, so both decks are tested against the same
    // time and the same stamps. Read on each pass, the clock could make a step due for the second
    // deck only, whose renewed stamp would then cost the first deck its turn.
    if (alternation == firstDeck_)
        now = ZvPluginClock::now();
    // The flag is read from the unit's own element, but the steps then run on element 2 with that
    // element's state.
    const int32_t element = decks_[size_t(alternation)].thirdDeck.load() ? 2 : alternation;
    // Each due step runs for both decks, one pass after the other; its stamp is renewed in the
    // pass of the second deck.
    const bool renew = alternation == second;

    // The absolute difference also makes a step due after the clock has jumped back by more than
    // the period, which a signed test would leave waiting.
    if (std::fabs(now - lastSlow) > kSlowPeriod) {
        slowStep(element);
        Threads::ZvThread::yield();
        if (renew) {
            // Once per slow period, so that the LED blinks.
            const float mixNow = get(kLibraryElement, LibraryParameter_MixNow);
            // At 1 the LED toggles each period. At 0 it toggles only if it is lit, which darkens
            // it once and then sends nothing more.
            if (mixNow == 1.0f || (mixNow == 0.0f && mixNowLedOn_)) {
                mixNowLedOn_ = !mixNowLedOn_;
                send(kLedACommand, mixNowLedOn_ ? 0x1A : 0x0A, 0x03);
            }
            lastSlow = ZvPluginClock::now();
        }
    }
    if (std::fabs(now - lastFast) > kFastPeriod) {
        updateDeck(element, now);
        Threads::ZvThread::yield();
        if (renew)
            lastFast = ZvPluginClock::now();
    }
    if (std::fabs(now - lastBpm) > kBpmMatchPeriod) {
        // One call covers all four elements, whichever deck has its turn; the turn of a synced
        // deck skips it.
        if (get(element, PlayerParameter_SyncToMaster) == 0.0f) {
            updateBpmMatchLeds();
            Threads::ZvThread::yield();
        }
        if (renew)
            lastBpm = ZvPluginClock::now();
    }
    passes_.fetch_add(1);
    ZvPluginClock::sleep(kPassSleep);
}

void ZvInputHardwareDac3::updateDeck(int32_t element, double now)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    if (!deck.touched.load())
        return;
    const bool synced = isOn(element, PlayerParameter_SyncToMaster);
    const int32_t side = deck.displaySide.load();

    if (synced) {
        const bool beat = isOn(kMasterElement, MasterParameter_HalfBeatIndicator);
        // Polled on each fast step but sent only on a change, which keeps the device free of
        // repeated reports.
        if (beat != deck.beatLed.load()) {
            deck.beatLed = beat;
            ledB(side, 5, beat);
        }
    }

    const bool loaded = deck.trackLoaded.load();
    // Ends a scratch that was left running after the button was let go, once the platter speed has
    // come back to normal or to a stop.
    if (loaded && isOn(element, PlayerParameter_JogScratchOn) && !deck.scratchHeld.load()) {
        const int32_t direction = deck.jogDirection.load();
        if (!timeStretch(element) || isOn(element, PlayerParameter_KeyScratchDisabled)) {
            const float d = float(direction) * get(element, PlayerParameter_Direction);
            const float base = get(element, PlayerParameter_BasePitch);
            // The jog direction times the deck's Direction gives d. With d = 1 the scratch goes on
            // at a base pitch of 1.3 and ends once it drops below 1.01; the base is then set to
            // exactly 1, so that the small rest does not stay as a pitch error. With d negative it
            // ends above -0.01.
            if ((d < 0.0f && base > -0.01f) || (d > 0.0f && base < 1.01f)) {
                set(element, PlayerParameter_JogScratchOn, 0.0f);
                if (d > 0.0f)
                    set(element, PlayerParameter_BasePitch, 1.0f);
            }
        } else {
            const float base = get(element, PlayerParameter_BaseTempo);
            if ((direction < 0 && base > -0.01f) || (direction > 0 && base < 1.01f))
                set(element, PlayerParameter_JogScratchOn, 0.0f);
        }
    }

    // A jog bend has no release event, so it is taken back to 1 when lastBendTime is over 0.25 s
    // old. The held keylock, step and search buttons suspend this.
    if (loaded && !deck.keylockHeld.load() && !deck.stepHeld.load() && !deck.searchHeld.load()) {
        const uint32_t bendId = timeStretch(element) ? PlayerParameter_TempoBend : PlayerParameter_PitchBend;
        if (get(element, bendId) != 1.0f && now - deck.lastBendTime.load() > 0.25)
            set(element, bendId, 1.0f);
    }

    // Holding sync for more than 1.5 s turns it on. The synced test keeps the call from repeating
    // once SyncToMaster reads 1.
    if (!synced && !deck.shiftHeld.load() && deck.syncHeld.load() && now - deck.pressTime.load() > 1.5)
        syncOn(element);

    if (side == -1)
        return;

    // While endBlinkPhase is set, the time that slowStep wrote must stay for its half of the
    // blink, so it is not overwritten here.
    if (loaded && !deck.endBlinkPhase.load()) {
        const float position = get(element, PlayerParameter_Position);
        // Remaining time is the total less the position. Elapsed time starts at frame 8192 and is
        // held at 0 before it: position 52292 gives 44100 frames, one second at 44,100 Hz, and
        // position 5000 gives 0.
        setTime(element, side,
                deck.displayRemain.load() ? double(deck.totalFrames.load()) - position
                                          : std::max(double(position) - 8192.0, 0.0));
    }

    if (!deck.displayRefresh.load() || deck.settleCount.load() != 0)
        return;
    if (synced) {
        const bool browse = deck.browseHeld.load();
        const bool runs = isOn(element, PlayerParameter_Run);
        // With browse held the number is the active cue, else the sync difference in thousandths:
        // 0.0125 gives 12.5 and shows as 12. A value beyond 99 either way, or a stopped deck
        // without browse, is passed on as -100.
        const float value = browse ? get(element, PlayerParameter_ActiveCue)
                                   : (runs ? get(element, PlayerParameter_SyncAdjDiff) * 1000.0f : 0.0f);
        const bool shown = value >= -99.0f && value <= 99.0f && (browse || runs);
        setNumber(side, shown ? int32_t(value) : -100);
        // With quantize on, the beat phase takes the decimal display and the BPM or percentage
        // below is left out; with quantize off, a synced deck falls through to it.
        if (get(element, PlayerParameter_QuantizeDisabled) == 0.0f) {
            setDecimal(side, get(element, PlayerParameter_BeatGridPhase) * 10.0f, true);
            deck.displayRefresh = false;
            return;
        }
    }
    const bool bpm = deck.displayBpm.load();
    // A tempo or pitch of 1.08 gives about 8.0008, so the figure is a signed percentage around 0.
    // BPM is shown without a sign.
    const float value = bpm ? get(element, PlayerParameter_Bpm) : (fadedValue(element) - 1.0f) * 100.01f;
    if (value != deck.lastShownValue.load()) {
        deck.lastShownValue = value;
        setDecimal(side, value, !bpm);
    }
    deck.displayRefresh = false;
}

void ZvInputHardwareDac3::slowStep(int32_t element)
{
    ZvDac3DeckState& deck = decks_[size_t(element)];
    const int32_t side = deck.displaySide.load();
    if (side == -1)
        return;
    // Counts only while the element has a side. From the initial 3, at one step per 0.4 s, the
    // deck settles after a little over 1.2 s; updateDeck holds back the number and decimal
    // displays until then.
    if (deck.settleCount.load() > 0 && --deck.settleCount == 0) {
        // Only a position a report gave while settling is applied: an untouched deck keeps its
        // pitch.
        const int32_t position = deck.settlePosition.exchange(kNoSettlePosition);
        // The exchange above emptied the slot, so a stored position is applied once. It goes in
        // before the refresh, so that the display shows the resulting value.
        if (position != kNoSettlePosition)
            faderMoved(element, position);
        refreshDeck(element, side, false);
        deck.displayRefresh = true;
    }
    if (!deck.touched.load())
        return;

    // A fade value of 0 or 1 is an end point. The step is cleared along with the direction, so
    // that the host does not go on fading.
    if (deck.fadeDirection.load() != 0) {
        const float fade = get(element, PlayerParameter_PitchFade);
        if (fade == 0.0f || fade == 1.0f) {
            deck.fadeDirection = 0;
            set(element, PlayerParameter_PitchFadeStep, 0.0f);
        }
    }
    const bool synced = isOn(element, PlayerParameter_SyncToMaster);
    // The sync difference and beat phase change without an event to this unit, so a synced deck
    // asks for a redraw on every slow step.
    if (synced)
        deck.displayRefresh = true;
    // While playBlink is on, playing holds the phase of the LED, not whether the deck runs.
    if (deck.playBlink.load()) {
        deck.playing = !deck.playing.load();
        ledA(side, 11, deck.playing.load());
    }
    // LED 6 blinks in volume mode, is steady with the third deck and dark otherwise. led6Phase
    // mirrors the LED, so the two steady states are sent once, on the change.
    if (deck.volumeMode.load()) {
        deck.led6Phase = !deck.led6Phase.load();
        ledA(side, 6, deck.led6Phase.load());
    } else if (deck.thirdDeck.load() && !deck.led6Phase.load()) {
        deck.led6Phase = true;
        ledA(side, 6, true);
    } else if (!deck.thirdDeck.load() && deck.led6Phase.load()) {
        deck.led6Phase = false;
        ledA(side, 6, false);
    }
    // LED 1 blinks for high-quality time-stretch and is steady for the plain kind. With
    // time-stretch off, nothing is sent from here.
    if (timeStretch(element)) {
        const float hq = get(element, PlayerParameter_HQTimeStretchEnabled);
        if (hq == 1.0f) {
            deck.keylockLed = !deck.keylockLed.load();
            ledA(side, 1, deck.keylockLed.load());
        } else if (hq == 0.0f && !deck.keylockLed.load()) {
            deck.keylockLed = true;
            ledA(side, 1, true);
        }
    }
    // Only the dark half is written here; in the other half updateDeck puts the time back on its
    // next pass.
    if (deck.endWarning.load() && deck.trackLoaded.load()) {
        deck.endBlinkPhase = !deck.endBlinkPhase.load();
        if (deck.endBlinkPhase.load())
            setTime(element, side, -2.0);
    }
    if (deck.faderPickup.load() != 0 && !synced) {
        deck.pickupLedPhase = !deck.pickupLedPhase.load();
        ledB(side, 12, deck.pickupLedPhase.load());
    }
}

void ZvInputHardwareDac3::updateBpmMatchLeds()
{
    // All tempos are read before any comparison, so each pair is judged on one set of values.
    std::array<float, kElements> tempo{};
    for (int32_t i = 0; i < kElements; ++i)
        tempo[size_t(i)] = get(kMasterElement, MasterParameter_BpmPlayer, 0, uint32_t(i));
    for (int32_t i = 0; i < kElements; ++i) {
        // A synced deck keeps its LED as it is but still counts as a partner for the others.
        if (isOn(i, PlayerParameter_SyncToMaster))
            continue;
        bool matches = false;
        // Tempos must be equal exactly, and 0 never matches, since get also gives 0 for an absent
        // deck. With 128, 128, 0 and 0, elements 0 and 1 match and 2 and 3 do not.
        for (int32_t j = 0; j < kElements; ++j)
            matches = matches || (j != i && tempo[size_t(i)] != 0.0f && tempo[size_t(j)] == tempo[size_t(i)]);
        ZvDac3DeckState& deck = decks_[size_t(i)];
        if (matches == deck.bpmMatchLed.load())
            continue;
        deck.bpmMatchLed = matches;
        const int32_t side = deck.displaySide.load();
        // The code is the dark value 10 plus the side, and 16 more when lit: side 1 gets 11 or 27.
        if (side == 0 || side == 1)
            send(kLedACommand, uint8_t(side + 10 + 16 * int32_t(matches)), 0x02);
    }
}

} // namespace Zelvora::Dac3
