/*
 * Runs one controller: a thread of its own opens the serial port, shows a start pattern, registers
 * for deck events and then loops over its two decks to blink, refresh and compare tempo. The
 * starting thread waits until the sides are assigned and then fills in the state of decks that are
 * already loaded. Other threads reach the displays by posting work to the unit thread, while track
 * loads are posted to the thread that created the unit. Deck state is shared through atomics, and
 * the write lock guards the port. Stopping clears the running flag and joins the thread, which
 * blanks the controller on its way out.
 */
#include "plugins/dac2/ZvInputHardwareDac2.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/dac2/Dac2Display.h"
#include "plugins/dac2/Dac2HostIo.h"
#include "plugins/dac2/Dac2HostIds.h"
#include "plugins/framework/ZvHostAccess.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Zelvora::Dac2 {

using namespace AudioUnit;

namespace {

// What start waits at most for the unit thread to open its port and assign the sides.
constexpr auto kReadyWait = std::chrono::seconds(2);
// The start pattern stays this long on the first unit's controller.
constexpr double kStartPatternSeconds = 2.0;
// The deck state's start countdown is counted in these ticks, so its 3 ticks last about 1.2 s;
// changing the period changes that wait too.
constexpr double kBlinkPeriod = 0.4;
constexpr double kRefreshPeriod = 0.02;
constexpr double kMatchPeriod = 0.1;
// Each pass serves one deck, so a deck's turn comes round after two sleeps, about 20 ms, which is
// also the refresh period.
constexpr double kLoopSleep = 0.01;
constexpr int32_t kNormalPriority = 2;
constexpr float kFallbackSampleRate = 44100.0f;
constexpr int32_t kHighestFilterType = 5;

const uint8_t kIdentityRequest[] = {0xFF, 0x01, 0x01};

constexpr uint32_t kEventProperties[] = {PlayerProperty_Track, PlayerProperty_DetectedTrackLength,
                                         PlayerProperty_EstimtedTrackLength};
constexpr uint32_t kEventParameters[] = {
    PlayerParameter_Run,         PlayerParameter_BeatSyncedRun,    PlayerParameter_Cue,
    PlayerParameter_ActiveCueAndPosition, PlayerParameter_ActiveCue, PlayerParameter_TotalFrames,
    PlayerParameter_TimeStretchEnabled, PlayerParameter_Pitch,     PlayerParameter_Tempo,
    PlayerParameter_FilterType,  PlayerParameter_SyncToMaster,     PlayerParameter_QuantizeDisabled,
    PlayerParameter_PlayMode,    PlayerParameter_AddCueAtPosition, PlayerParameter_PitchFadeStep};

int32_t intAt(const ZvArray* array, uint32_t index)
{
    // A missing array, an index past the end and an item that is not a number all read as 0.
    ZvObject* item = array && index < array->count() ? array->objectAtIndex(index) : nullptr;
    return item && item->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(item)->intValue() : 0;
}

ZvObjectPtr<ZvArray> numbers(std::initializer_list<int32_t> values)
{
    // Packs the arguments of posted work; the receiving function reads them back by position with
    // intAt.
    ZvObjectPtr<ZvMutableArray> array = ZvMutableArray::arrayWithCapacity(uint32_t(values.size()));
    for (int32_t value : values)
        array->addObject(ZvNumber::numberWithInt(value).get());
    return array;
}

ZvObjectPtr<ZvPreferences> pluginPreferences()
{
    return ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
}

} // namespace

float pitchRangePercent(int32_t index) noexcept
{
    // The order is fixed by the stored indices: kDefaultRangeIndex, 2, has to stay 10 %. An index
    // outside the table gives 0.
    constexpr float kPercents[] = {4.0f, 8.0f, 10.0f, 16.0f, 24.0f, 50.0f, 100.0f};
    return index >= 0 && index < int32_t(std::size(kPercents)) ? kPercents[index] : 0.0f;
}

// ---- Start and stop

ZvObjectPtr<ZvInputHardwareDac2> ZvInputHardwareDac2::start(const ZvString* portName, int32_t firstDeck,
                                                            ZvInputHost* host, bool isVesk1)
{
    auto unit = ZvObjectPtr<ZvInputHardwareDac2>::adopt(new ZvInputHardwareDac2);
    // Remembered so that postTrackLoad can send loads back to this thread.
    unit->creatingThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    unit->host_ = host;
    unit->firstDeck_ = firstDeck;
    unit->isVesk1_ = isVesk1;
    unit->portName_ = portName ? ZvString::stringWithString(portName) : ZvObjectPtr<ZvString>();

    float rate = 0.0f;
    Dac2HostIo io;
    rate = io.read(unit->controller(kMixerElement), MixerParameter_SampleRate);
    // Without a rate the time field would stand at zero: assume the common one.
    unit->secondsPerFrame_ = 1.0f / (rate > 0.0f ? rate : kFallbackSampleRate);

    // Everything the thread reads, such as the port name and first deck, is set before it is
    // launched, and the flag must be up by then or its loop would end at once.
    unit->running_ = true;
    unit->thread_ = Threads::ZvThread::detachNewThread(unit.get(), nullptr);
    // The empty result makes the driver's start fail.
    if (!unit->thread_) {
        unit->running_ = false;
        return {};
    }
    if (firstDeck >= kDeckRecords)
        return unit;
    {
        // The sides are assigned on the unit thread, and without them the lights below could not
        // be addressed. The flag is also raised when the port cannot be opened, so that case does
        // not use up the two seconds. After a timeout the start simply goes on.
        std::unique_lock lock(unit->readyLock_);
        unit->readyChanged_.wait_for(lock, kReadyWait, [&] { return unit->ready_; });
    }
    for (int32_t element = firstDeck; element <= firstDeck + 1; ++element) {
        ZvDac2DeckState& deck = unit->deck(element);
        // The library's player has its own ids for track, length and run state, so each read below
        // picks between two.
        const bool library = element == int32_t(kLibraryElement);
        ZvAudioUnit* owner = unit->controller(uint32_t(element));
        if (!owner)
            continue;
        ZvObjectPtr<ZvObject> track;
        owner->getProperty(track, library ? LibraryProperty_CasePlayerTrack : uint32_t(PlayerProperty_Track), 0, 0);
        // A track that was loaded before the controller started is picked up here; a null track
        // means an empty deck, which needs no lights.
        deck.loaded = bool(track);
        if (!deck.loaded)
            continue;
        deck.totalFrames = io.read(owner, library ? LibraryParameter_TotalFrames : uint32_t(PlayerParameter_TotalFrames));
        // Copied once, so the check and the light calls below use the same side even if another
        // thread changes it meanwhile.
        const int32_t side = deck.side;
        if (side != 0 && side != 1)
            continue;
        const bool playing = io.read(owner, library ? LibraryParameter_Run : uint32_t(PlayerParameter_Run)) == 1.0f;
        deck.playFlag = playing;
        // A loaded deck that is not playing shows the cue light instead of the play light, and
        // never both.
        deck.cueFlag = !playing;
        deck.pausedFlag = false;
        unit->setLed(side, kLedPlay, playing ? kLedOn : kLedOff);
        unit->setIndicator(side, kIndicatorPlaying, playing ? kIndicatorOn : kIndicatorOff);
        unit->setLed(side, kLedCue, playing ? kLedOff : kLedOn);
        unit->setIndicator(side, kIndicatorPaused, kIndicatorOff);
    }
    return unit;
}

void ZvInputHardwareDac2::stopAndJoin()
{
    // The loop sees this on its next pass, but the join can take longer, as the thread may still
    // be holding the start pattern and has the controller to blank. It must not be called from the
    // unit thread, which would wait for itself.
    running_ = false;
    if (thread_)
        thread_->join();
}

ZvInputHardwareDac2::~ZvInputHardwareDac2() = default;

ZvAudioUnit* ZvInputHardwareDac2::controller(uint32_t element) const
{
    return ZvHostController(host_, element);
}

int32_t ZvInputHardwareDac2::targetElement(int32_t sideElement) const
{
    // Only the first unit can redirect a side to the third deck: with redirect set on element 1,
    // the result is 2 instead of 1. The range test comes first because it guards the index into
    // the deck records.
    if (firstDeck_ == 0 && (sideElement == 0 || sideElement == 1) && decks_[size_t(sideElement)].redirect.load())
        return int32_t(kThirdDeckElement);
    return sideElement;
}

void ZvInputHardwareDac2::writeMessage(uint8_t status, uint8_t reg, uint8_t value)
{
    const uint8_t message[] = {status, reg, value};
    // The three bytes belong together, and the lock keeps messages from different threads apart.
    // Until the thread has published the port, messages are dropped.
    std::lock_guard hold(writeLock_);
    if (port_)
        port_->write(message, sizeof message);
}

// ---- The unit thread

void ZvInputHardwareDac2::threadMain(ZvObject*)
{
    Threads::ZvThread::setPriority(kNormalPriority);
    // From here on other threads can post work to this one; it is cleared on both ways out so that
    // later posts are dropped.
    unitThread_ = Threads::ZvThread::currentThread();
    ZvObjectPtr<SerialPort::ZvSerialPort> port;
    SerialPort::ZvSerialPort::serialPortWithName(port, portName_.get(), kUnitPortTimeOutMs, kEndMarker, kBaudRate,
                                                 'N', 8, 1);
    // Raises the ready flag although nothing is ready, to release start from its wait. The decks
    // then keep side -1.
    if (!port) {
        std::lock_guard lock(readyLock_);
        ready_ = true;
        readyChanged_.notify_all();
        unitThread_ = nullptr;
        return;
    }
    port->setDelegate(this);
    {
        // Published only once the port is open and has its delegate; writeMessage takes the same
        // lock to look at it.
        std::lock_guard hold(writeLock_);
        port_ = port;
    }
    port->startReading();

    auto listener = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create());
    listener->init(true);
    // Assigns the sides, and on the first unit also holds the start pattern for two seconds, so
    // the loop's timers are taken after it.
    registerEvents(listener.get());

    double now = ZvPluginClock::now();
    double blinkTimer = now;
    double refreshTimer = now;
    double matchTimer = now;
    // Set before asking: the answer may arrive before the write returns.
    initialReport_ = true;
    {
        std::lock_guard hold(writeLock_);
        port_->write(kIdentityRequest, sizeof kIdentityRequest);
    }

    int32_t element = firstDeck_;
    while (running_.load()) {
        // Gives posted indicator and refresh work its turn on this thread.
        Threads::ZvThread::processPendingMessages();
        // With first deck 0 the passes serve 1, 0, 1, 0 and so on. The time is read only on
        // wrapping to the first deck, so both decks of a round compare against the same moment.
        if (++element > firstDeck_ + 1) {
            element = firstDeck_;
            now = ZvPluginClock::now();
        }
        const bool second = element == firstDeck_ + 1;
        const int32_t shown = decks_[size_t(element)].redirect.load() ? int32_t(kThirdDeckElement) : element;
        // The timer restarts only after the second deck; restarting it after the first would leave
        // the second without its tick. The absolute difference keeps ticks coming if the clock is
        // set back.
        if (std::fabs(now - blinkTimer) > kBlinkPeriod) {
            // Blinking is held back while the initial report is outstanding, though the timer
            // keeps running.
            if (!initialReport_.load()) {
                blinkTick(shown);
                Threads::ZvThread::yield();
            }
            if (second)
                blinkTimer = ZvPluginClock::now();
        }
        if (std::fabs(now - refreshTimer) > kRefreshPeriod) {
            refreshDisplays(shown, now);
            Threads::ZvThread::yield();
            if (second)
                refreshTimer = ZvPluginClock::now();
        }
        if (std::fabs(now - matchTimer) > kMatchPeriod) {
            Dac2HostIo io;
            // The match display is for decks not synced to the master; a missing controller also
            // reads as 0 and passes.
            if (io.read(controller(uint32_t(shown)), PlayerParameter_SyncToMaster) == 0.0f) {
                showBpmMatch();
                Threads::ZvThread::yield();
            }
            if (second)
                matchTimer = ZvPluginClock::now();
        }
        ZvPluginClock::sleep(kLoopSleep);
    }

    // Blanking comes first, while the port is still in service. The event types are removed next
    // to last because they name this unit as their receiver.
    for (int32_t side = 0; side <= 1; ++side)
        blankSide(side);
    port->stopReading();
    listener->removeAllEventTypes();
    unitThread_ = nullptr;
}

void ZvInputHardwareDac2::blankSide(int32_t side)
{
    setLed(side, kAllLights, kLedOff);
    setIndicator(side, kAllLights, kIndicatorOff);
    showTime(-1, side, kTimeBlankFrames);
    showTwoDigits(side, kTwoDigitsBlank);
    showNumber(side, kNumberBlank, false);
}

void ZvInputHardwareDac2::registerEvents(ZvAudioUnitEventListener* listener)
{
    // Maps the unit's two decks to sides 0 and 1: with first deck 2, element 2 gets side 0 and
    // element 3 side 1. The others get -1 and are not shown.
    for (int32_t element = 0; element < kDeckRecords; ++element)
        decks_[size_t(element)].side = element >= firstDeck_ && element < firstDeck_ + 2 ? element % 2 : -1;
    // The start pattern: "0 1" in the two-digit field, 00:01:02 in the time field.
    for (int32_t side = 0; side <= 1; ++side) {
        blankSide(side);
        // The second side's registers lie 16 above the first's, so register 7 becomes 23.
        const uint8_t base = uint8_t(side * 16);
        const std::pair<uint8_t, uint8_t> pattern[] = {{6, 0}, {7, 2}, {4, 0}, {5, 1}, {2, 0}, {3, 0}, {0, 0}, {1, 1}};
        for (const auto& [reg, value] : pattern)
            writeMessage(kMessageStatus, uint8_t(base + reg), value);
    }
    {
        // Raised after the blanking and the pattern, so the lights that start sets for loaded
        // decks are not wiped, and before the sleep, so start need not sit through it.
        std::lock_guard lock(readyLock_);
        ready_ = true;
        readyChanged_.notify_all();
    }
    if (firstDeck_ == 0)
        ZvPluginClock::sleep(kStartPatternSeconds);
    // Covers every deck record and not just the unit's own two, since a redirected side shows the
    // third deck. Events are registered after the pattern has had its time.
    for (int32_t element = 0; element < kDeckRecords; ++element) {
        ZvAudioUnit* unit = controller(uint32_t(element));
        if (!unit)
            continue;
        for (uint32_t id : kEventProperties) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, unit, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
        for (uint32_t id : kEventParameters) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, unit, id, 0, 0, 0.0f};
            listener->addEventType(&type, this);
        }
    }
}

// ---- Posted work

void ZvInputHardwareDac2::postIndicator(int32_t side, uint8_t indicator, bool on)
{
    // The pointer is loaded once, so it cannot turn null between the test and the call. With no
    // unit thread the request is dropped.
    if (Threads::ZvThread* thread = unitThread_.load())
        thread->performSelector(&indicatorPosted, this, numbers({side, indicator, on ? 1 : 0}).get());
}

void ZvInputHardwareDac2::postRefresh(int32_t element, int32_t side, bool blankFirst)
{
    if (Threads::ZvThread* thread = unitThread_.load())
        thread->performSelector(&refreshPosted, this, numbers({element, side, blankFirst ? 1 : 0}).get());
}

void ZvInputHardwareDac2::postTrackLoad(int32_t element)
{
    if (creatingThread_)
        creatingThread_->performSelector(&trackLoadPosted, this, numbers({element}).get());
}

int32_t ZvInputHardwareDac2::indicatorPosted(ZvObject* unit, ZvObject* arguments)
{
    // The positions must match the order packed in postIndicator: side, indicator, on.
    auto* array = static_cast<ZvArray*>(arguments);
    static_cast<ZvInputHardwareDac2*>(unit)->setIndicator(intAt(array, 0), uint8_t(intAt(array, 1)),
                                                          intAt(array, 2) ? kIndicatorOn : kIndicatorOff);
    return 0;
}

int32_t ZvInputHardwareDac2::refreshPosted(ZvObject* unit, ZvObject* arguments)
{
    // Read in the order postRefresh packs them: element, side, blank first.
    auto* array = static_cast<ZvArray*>(arguments);
    static_cast<ZvInputHardwareDac2*>(unit)->refreshAll(intAt(array, 0), intAt(array, 1), intAt(array, 2) != 0);
    return 0;
}

int32_t ZvInputHardwareDac2::trackLoadPosted(ZvObject* unit, ZvObject* arguments)
{
    static_cast<ZvInputHardwareDac2*>(unit)->loadTrack(intAt(static_cast<ZvArray*>(arguments), 0));
    return 0;
}

void ZvInputHardwareDac2::loadTrack(int32_t element)
{
    ZvAudioUnit* deckUnit = controller(uint32_t(element));
    if (!deckUnit)
        return;
    // Checked when the posted work runs, not when it was posted. With Alt held the deck is given a
    // null track, which empties it.
    if (decks_[size_t(element)].altHeld.load()) {
        deckUnit->setProperty(PlayerProperty_Track, 0, 0, nullptr);
    } else {
        ZvObjectPtr<ZvObject> track;
        if (ZvAudioUnit* library = controller(kLibraryElement))
            library->getProperty(track, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0);
        // With no library controller the track is still null here, so the deck is emptied as well.
        deckUnit->setProperty(PlayerProperty_Track, 0, 0, track.get());
    }
    Threads::ZvThread::yield();
}

// ---- Preferences

void ZvInputHardwareDac2::loadPreferences(int32_t element)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    ZvObjectPtr<ZvPreferences> preferences = pluginPreferences();
    if (!preferences)
        return;
    ZvObjectPtr<ZvObject> stored = preferences->objectForKey(ZvString::stringWithFormat(u"Dac2Input%d", element).get());
    // Nothing stored, or something of another type, leaves the deck's defaults in place.
    if (!stored || !stored->isKindOfClass(&ZvDictionary::classRecord))
        return;
    auto* values = static_cast<ZvDictionary*>(stored.get());
    auto number = [&](const char16_t* key) -> const ZvNumber* {
        ZvObject* value = values->objectForKey(ZvString::stringWithWideChars(key).get());
        // A value of the wrong type counts as absent, so each setting falls back on its own.
        return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
    };
    ZvDac2DeckState& deck = decks_[size_t(element)];
    if (const ZvNumber* filter = number(u"LastActivedFilter"))
        deck.lastFilterType = std::clamp(filter->intValue(), 0, kHighestFilterType);
    if (const ZvNumber* remain = number(u"DisplayRemain"))
        deck.remainFlag = remain->boolValue();
    if (const ZvNumber* bpm = number(u"DisplayBpm"))
        deck.bpmFlag = bpm->boolValue();
}

void ZvInputHardwareDac2::savePreferences(int32_t element)
{
    if (element < 0 || element >= kDeckRecords)
        return;
    ZvObjectPtr<ZvPreferences> preferences = pluginPreferences();
    if (!preferences)
        return;
    // The host's own deck settings are saved along with the plug-in's, but only once the
    // preferences could be opened.
    ZvSaveDeckSettingsToHost(controller(uint32_t(element)), element);
    const ZvDac2DeckState& deck = decks_[size_t(element)];
    // The new dictionary replaces the deck's whole stored entry, so a setting added here must also
    // be read in loadPreferences, under exactly the same key.
    ZvObjectPtr<ZvMutableDictionary> values = ZvMutableDictionary::dictionaryWithCapacity(3);
    values->setObjectForKey(ZvNumber::numberWithBool(deck.bpmFlag.load()).get(),
                            ZvString::stringWithWideChars(u"DisplayBpm").get());
    values->setObjectForKey(ZvNumber::numberWithBool(deck.remainFlag.load()).get(),
                            ZvString::stringWithWideChars(u"DisplayRemain").get());
    values->setObjectForKey(ZvNumber::numberWithInt(deck.lastFilterType.load()).get(),
                            ZvString::stringWithWideChars(u"LastActivedFilter").get());
    preferences->setObjectForKey(values.get(), ZvString::stringWithFormat(u"Dac2Input%d", element).get());
}

} // namespace Zelvora::Dac2
