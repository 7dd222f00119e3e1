/*
 * Builds one Denon unit from the descriptions found at discovery, gives it a thread of its own,
 * and ends it again. Initialisation fills the deck and channel tables, takes the graph from the
 * host, derives the jog constants and starts the thread last. Host events are registered by a call
 * posted to the starting thread, and a condition lock going from 0 to 1 marks that as done. MIDI
 * packets reach the parser on the input thread. Stopping joins the thread before the host's graph
 * is let go. Deck settings move between records and preferences by deck number.
 */
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/denon/DenonDeckSettings.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvHostAccess.h"

#include <cassert>
#include <mutex>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

// Reads a number from a description. A missing key or a value of another class gives 0, so callers
// cannot tell an absent entry from a stored zero.
uint32_t unsignedEntry(const ZvDictionary* description, const char16_t* key)
{
    ZvObject* value = description->objectForKey(ZvString::stringWithWideChars(key).get());
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return 0;
    return static_cast<const ZvNumber*>(value)->unsignedIntValue();
}

// The plug-in's preferences when the deck keeps settings; null otherwise or when they cannot open.
ZvObjectPtr<ZvPreferences> deckPreferences(int32_t deck)
{
    if (deck < 0 || deck >= kDecksWithSettings)
        return {};
    return ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
}

// The unit keeps dictionaries of its own, so entries the caller adds or removes later do not show
// in them. A null description gives an empty copy.
ZvObjectPtr<ZvMutableDictionary> copyOf(const ZvDictionary* description)
{
    ZvObjectPtr<ZvMutableDictionary> copy = ZvMutableDictionary::dictionaryWithCapacity(5);
    if (description)
        copy->addEntriesFromDictionary(description);
    return copy;
}

} // namespace

std::mutex ZvInputHardwareDnHc4500::unitForDeckMutex;
std::array<ZvInputHardwareDnHc4500*, kHostDecks> ZvInputHardwareDnHc4500::unitsForDecks{};

ZvObjectPtr<ZvInputHardwareDnHc4500> ZvInputHardwareDnHc4500::unitWithDevice(double platterAdjust,
                                                                           const ZvDictionary* input,
                                                                           const ZvDictionary* output,
                                                                           ZvInputHost* host)
{
    // When initialisation fails, this pointer drops the half-built unit on return, and the
    // destructor takes back any table entry it had already made.
    auto unit = ZvObjectPtr<ZvInputHardwareDnHc4500>::adopt(new ZvInputHardwareDnHc4500);
    if (!unit->initWithDevice(platterAdjust, input, output, host))
        return {};
    return unit;
}

bool ZvInputHardwareDnHc4500::initWithDevice(double platterAdjust, const ZvDictionary* input,
                                             const ZvDictionary* output, ZvInputHost* host)
{
    if (!input || !output || !host)
        return false;
    for (DenonDeckState& deck : state_.decks)
        deck.platterAdjust = platterAdjust;
    ownerThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    conditionLock_ = Threads::ZvConditionLock::conditionLockWithCondition(0);

    state_.model = int32_t(unsignedEntry(input, kDetectedModelKey));
    midiChannel_ = int32_t(unsignedEntry(input, kMidiChannelKey));
    startDeck_ = int32_t(unsignedEntry(input, kStartDeckKey));
    jogInterval_ = unsignedEntry(input, kJogIntervalKey);
    const uint32_t resolution = unsignedEntry(input, kJogResolutionKey);
    // A missing or zero resolution becomes the default, because setJogConstants divides by it.
    jogResolution_ = int32_t(resolution ? resolution : kDefaultJogResolution);

    // -1 means no deck or no channel. The records' own midiChannel starts as their index instead,
    // so records this unit does not drive still hold a channel number.
    state_.channelToDeck.fill(-1);
    state_.deckToChannel.fill(-1);
    for (int32_t d = 0; d < kDeckRecords; ++d)
        state_.decks[size_t(d)].midiChannel = d;

    const int32_t c = midiChannel_;
    const int32_t d = startDeck_;
    const int32_t channels = isTwoDeckModel(state_.model) ? 2 : 1;
    // The whole run of channels and decks must fit before anything is written. A two-deck model on
    // start deck kDeckRecords - 1 is refused, since its second deck would fall outside the tables.
    if (c < 0 || c + channels > kMidiChannels || d < 0 || d + channels > kDeckRecords)
        return false;
    // Both directions are filled together and must stay inverse. A two-deck model with channel 0
    // and start deck 2 maps deck 2 to channel 0 and deck 3 to channel 1.
    for (int32_t k = 0; k < channels; ++k) {
        state_.deckToChannel[size_t(d + k)] = c + k;
        state_.decks[size_t(d + k)].midiChannel = c + k;
        state_.channelToDeck[size_t(c + k)] = d + k;
    }
    // There are more deck records than host decks, so a start deck past the host's gets no entry
    // in the shared table.
    if (d < kHostDecks) {
        std::lock_guard lock(unitForDeckMutex);
        unitsForDecks[size_t(d)] = this;
    }
    // The graph must be in place before setJogConstants below, which asks the mixer for its sample
    // rate through state_.
    state_.graph = host->graph();
    inputDescription_ = copyOf(input);
    outputDescription_ = copyOf(output);

    for (DenonDeckState& deck : state_.decks)
        deck.autoIncBend = kUnitAutoIncBend;
    setJogConstants();

    // These two models take the motorized scratch parameter. The choice must be made before the
    // thread starts, as eventTypes puts this id among the registered events.
    scratchParameterId_ = (state_.model == int32_t(DenonModel::hs5500) || state_.model == int32_t(DenonModel::s3700))
        ? PlayerParameter_JogMotorizedScratchOn
        : PlayerParameter_JogScratchOn;
    scratchParameterElement_ = 0;

    // Motor commands from any thread go out from the unit thread, in order with its own.
    output_.setMotorSender([this](uint8_t status, uint8_t data1, uint8_t data2) {
        // postedMidi receives the three bytes as numbers in the order status, data1, data2; the
        // nullptr ends the argument list.
        ZvObjectPtr<ZvArray> message = ZvArray::arrayWithObjects(ZvNumber::numberWithInt(status).get(),
                                                                 ZvNumber::numberWithInt(data1).get(),
                                                                 ZvNumber::numberWithInt(data2).get(), nullptr);
        post(&postedMidi, message);
    });
    // Any posted call ends the unit thread's idle wait.
    output_.setWake([this] { post([](ZvObject*, ZvObject*) { return int32_t(0); }, nullptr); });
    output_.setPlatterRelease([this](int32_t p) {
        if (p < kHostDecks)
            setJogTouch(p, false);
    });
    // Set before the thread exists, because registerEventTypesLocked takes a cleared flag for a
    // stopped unit. The new thread may use any field at once, so all other set-up comes before
    // this.
    running_ = true;
    thread_ = Threads::ZvThread::detachNewThread(this, nullptr);
    if (!thread_) {
        running_ = false;
        return false;
    }
    return true;
}

ZvInputHardwareDnHc4500::~ZvInputHardwareDnHc4500()
{
    std::lock_guard lock(unitForDeckMutex);
    // Every entry is searched rather than the start deck's alone, since a unit can move to another
    // host deck while it runs.
    for (auto& entry : unitsForDecks) {
        if (entry == this)
            entry = nullptr;
    }
}

ZvInputHardwareDnHc4500* ZvInputHardwareDnHc4500::unitForDeck(int32_t deck) noexcept
{
    if (deck < 0 || deck >= kHostDecks)
        return nullptr;
    // The lock covers the lookup only. The caller gets a plain pointer and must know that the unit
    // outlives its use.
    std::lock_guard lock(unitForDeckMutex);
    return unitsForDecks[size_t(deck)];
}

float ZvInputHardwareDnHc4500::sampleRate()
{
    float rate = 0.0f;
    uint32_t offset = 0;
    ZvAudioUnit* mixer = state_.controller(kMixerElement);
    // Only a successful read of a positive rate counts, which also keeps the division below from
    // zero. The fallback leaves samplePeriod as it was.
    if (mixer && mixer->getScheduledParameter(MixerParameter_SampleRate, 0, 0, &rate, &offset) && rate > 0.0f) {
        state_.samplePeriod = 1.0f / rate;
        return rate;
    }
    return kFallbackSampleRate;
}

// Derives every deck's jog factor and step from the resolution and the sample rate. With
// resolution 1480 at 44100 Hz the divisor is about 822.2, the factor about 53.6 and the step about
// 0.001216. The S3700 keeps its fixed step whatever resolution is reported, but its factor still
// follows the resolution.
void ZvInputHardwareDnHc4500::setJogConstants()
{
    const double rate = sampleRate();
    const double divisor = double(jogResolution_.load()) * kJogK;
    const double step = state_.model == int32_t(DenonModel::s3700) ? kS3700JogStep : 1.0 / divisor;
    for (DenonDeckState& deck : state_.decks) {
        deck.jogFactor = rate / divisor;
        deck.jogStep = step;
    }
}

void ZvInputHardwareDnHc4500::midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets,
                                                        MidiPort::ZvSourceMidiPort*)
{
    // A reply's values replace those from discovery, and the resolution must be stored before the
    // constants are worked out again. The packets go on to the parser either way; handleSysex is
    // empty, so the reply has no second effect there.
    if (const auto reply = parseIdentityReply(packets); reply && reply->hasJogFields) {
        jogInterval_ = reply->jogInterval;
        jogResolution_ = int32_t(reply->jogResolution);
        setJogConstants();
    }
    parse(packets);
}

// Lists the events element by element, players first and the library last. A player gives 53
// entries and the library 50: it has one property where a player has four. The graph must not be
// null.
std::vector<ZvAudioUnitEvent> ZvInputHardwareDnHc4500::eventTypes(ZvAudioUnitGraph* graph) const
{
    std::vector<ZvAudioUnitEvent> types;
    ZvAudioUnit* mixer = graph->controller(kMixerElement);
    for (uint32_t e = 0; e <= kLibraryElement; ++e) {
        ZvAudioUnit* unit = graph->controller(e);
        const bool library = e == kLibraryElement;
        // The audio unit is an argument here because volume and cue belong to the mixer, whose
        // input number is the element number; properties are taken from the element's own unit.
        auto parameter = [&](ZvAudioUnit* on, uint32_t id, uint32_t scope, uint32_t element) {
            types.push_back({kZvAudioUnitEventParameterChange, on, id, scope, element, 0.0f});
        };
        auto property = [&](uint32_t id) { types.push_back({kZvAudioUnitEventPropertyChange, unit, id, 0, 0, 0.0f}); };

        parameter(mixer, MixerParameter_InputVolume, 1, e);
        parameter(mixer, MixerParameter_Cue, 1, e);

        if (library) {
            property(LibraryProperty_CasePlayerTrack);
        } else {
            property(PlayerProperty_NotifyToInputPlugins_LoadReady);
            property(PlayerProperty_Track);
            property(PlayerProperty_DetectedTrackLength);
            property(PlayerProperty_EstimtedTrackLength);
        }

        for (uint32_t id : library ? std::array<uint32_t, 2>{LibraryParameter_Run, LibraryParameter_Stop}
                                   : std::array<uint32_t, 2>{PlayerParameter_Run, PlayerParameter_Cue})
            parameter(unit, id, 0, 0);
        for (uint32_t id : {PlayerParameter_JumpToAutoCue, PlayerParameter_BeatSyncedRun,
                            PlayerParameter_ActiveCueAndPosition, PlayerParameter_ActiveCue,
                            PlayerParameter_ConvertActiveCueToLoop, PlayerParameter_ConvertActiveLoopToCue})
            parameter(unit, id, 0, 0);
        parameter(unit, scratchParameterId_, 0, scratchParameterElement_);
        parameter(unit, library ? LibraryParameter_TotalFrames : uint32_t(PlayerParameter_TotalFrames), 0, 0);
        for (uint32_t id : {PlayerParameter_TimeStretchEnabled, PlayerParameter_HQTimeStretchEnabled,
                            PlayerParameter_Pitch, PlayerParameter_Tempo, PlayerParameter_Transpose,
                            PlayerParameter_FilterType})
            parameter(unit, id, 0, 0);

        // Filters 1, 2 and 5 also report an amplitude, so the six filters give 6 x 3 + 3 = 21
        // entries.
        for (uint32_t filter = 1; filter <= 6; ++filter) {
            if (filter == 1 || filter == 2 || filter == 5)
                parameter(unit, PlayerParameter_FilterAmplitude, 0, filter);
            parameter(unit, PlayerParameter_FilterFreqIdx, 0, filter);
            parameter(unit, PlayerParameter_FilterWetLevel, 0, filter);
            parameter(unit, PlayerParameter_FilterBandWidth, 0, filter);
        }

        for (uint32_t id : {PlayerParameter_CuePosition, PlayerParameter_LoopStartAtCurrentPosition,
                            PlayerParameter_Make4BeatLoopCueAtCurrentPosition, PlayerParameter_SyncToMaster,
                            PlayerParameter_QuantizeDisabled, PlayerParameter_PlayMode, PlayerParameter_Direction,
                            PlayerParameter_AddCueAtPosition, PlayerParameter_DeleteCueAtIndex,
                            PlayerParameter_PitchFadeStep})
            parameter(unit, id, 0, 0);
    }
    return types;
}

void ZvInputHardwareDnHc4500::registerEventTypes(ZvAudioUnitEventListener* listener)
{
    ZvAudioUnitGraph* graph = state_.graph.load();
    if (!graph)
        return;
    for (const ZvAudioUnitEvent& type : eventTypes(graph))
        listener->addEventType(&type, this);
}

int32_t ZvInputHardwareDnHc4500::registerEventTypesLocked(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() == 0)
        return 0;
    // Condition 0 is the value set at initialisation. The lock is held through the registration,
    // so nobody sees 1 before every event type has been added.
    unit->conditionLock_->lockWhenCondition(0);
    // A unit stopped before this ran keeps no registration: its thread has gone.
    if (!unit->running_.load()) {
        // Leaving the condition at 0 keeps eventsRegistered() false.
        unit->conditionLock_->unlockWithCondition(0);
        return 0;
    }
    unit->registerEventTypes(static_cast<ZvAudioUnitEventListener*>(array->objectAtIndex(0)));
    unit->conditionLock_->unlockWithCondition(1);
    return 0;
}

void ZvInputHardwareDnHc4500::stopAndJoin()
{
    // The flag goes first so that the thread can end and the join return. The graph is cleared
    // only after the join, because the unit thread may use the host until then.
    running_ = false;
    if (thread_)
        thread_->join();
    // Track reads, switches and loads posted to the starting thread may still wait there, and
    // the host may free its graph as soon as the plug-in has stopped: they find no host now.
    // The host stops the plug-in on that same thread, so none of them is running meanwhile.
    state_.graph = nullptr;
}

void ZvInputHardwareDnHc4500::loadPreferences(int32_t deck)
{
    ZvObjectPtr<ZvPreferences> preferences = deckPreferences(deck);
    if (!preferences)
        return;
    ZvObjectPtr<ZvObject> stored = preferences->objectForKey(ZvString::stringWithFormat(u"DenonInput%d", deck).get());
    // With nothing stored under the key, "DenonInput2" for deck 2, or with a value that is no
    // dictionary, the record keeps what it has.
    if (!stored || !stored->isKindOfClass(&ZvDictionary::classRecord))
        return;
    DeckSettingsContext context;
    context.prelisten = deck == kPrelistenDeck;
    float synced = 0.0f;
    uint32_t offset = 0;
    if (ZvAudioUnit* controller = state_.controller(uint32_t(deck)))
        context.syncedToMaster = controller->getScheduledParameter(PlayerParameter_SyncToMaster, 0, 0, &synced, &offset)
                                 && synced == 1.0f;
    // Safe mode belongs to the whole unit although it is stored with each deck, so the deck loaded
    // last decides it.
    bool safeMode = output_.midiSafeMode();
    applyDeckSettings(static_cast<const ZvDictionary*>(stored.get()), context, state_.decks[size_t(deck)], safeMode);
    output_.setMidiSafeMode(safeMode);
}

void ZvInputHardwareDnHc4500::savePreferences(int32_t deck)
{
    ZvObjectPtr<ZvPreferences> preferences = deckPreferences(deck);
    if (!preferences)
        return;
    DenonDeckState& record = state_.decks[size_t(deck)];
    // Cleared before the record is read, so a change made during the save marks the settings
    // changed again. When the preferences cannot open, the mark stays.
    record.settingsChanged = false;
    ZvSaveDeckSettingsToHost(state_.controller(uint32_t(deck)), deck);
    preferences->setObjectForKey(deckSettingsDictionary(record, output_.midiSafeMode()).get(),
                                 ZvString::stringWithFormat(u"DenonInput%d", deck).get());
}

} // namespace Zelvora::Denon
