// The deck's construction, its unit chain and listeners, start and stop, destruction, and the
// helpers its other files share.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerPlayerView.h"
#include "app/ZvEngine.h"
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using Zelvora::Recordcase::ZvTrack;

namespace {

// Packs a four-letter code into 32 bits, the first letter in the highest byte: "play" (70 6C 61 79
// in hex) gives 0x706C6179. The array reference takes only literals of four characters and their
// terminator, so a code of another length does not compile.
constexpr uint32_t unitCode(const char (&text)[5])
{
    // Each char goes through uint8_t first, so that a negative char cannot spread its sign bits
    // over the other letters.
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

constexpr float kLeadIn = float(ZvAudioUnitPlayer::kLeadInFrames);

// The notifications a deck observes, in registration order, and whether each comes from the
// deck's own player unit.
struct Observed
{
    const char16_t* name;
    // True registers the deck for the notification with its own player unit as the sender, so that
    // another deck's load or track end is not taken for this one's; false registers with a null
    // sender.
    bool fromPlayer;
};
constexpr Observed kObserved[] = {
    {u"ZvUpdateTimer", false},      {u"ZvPlayerLoadReady", true},      {u"ZvThemeChanged", false},
    {u"ZvCueDatabaseChanged", false}, {u"ZvCuePosChanged", false},     {u"ZvRequestCuePosChanges", false},
    {u"ZvVstEditorClosed", false},  {u"ZvPlayerTrackEnded", true},     {u"ZvWaveDataClear", true},
    {u"ZvWaveDataAdd", true},       {u"ZvWaveDataCompleted", true},
};

// Parameter events of the deck itself, element 0 unless given.
struct OwnEvent
{
    uint32_t id;
    uint32_t element;
};
// The two bends are watched at element 2, the others at element 0. A parameter that is not
// registered here or in the filter loop of init() raises no parameter event for this deck.
constexpr OwnEvent kOwnEvents[] = {
    {PlayerParameter_MatchToPlayer, 0},
    {PlayerParameter_JogScratchOn, 0},
    {PlayerParameter_JogMotorizedScratchOn, 0},
    {PlayerParameter_MouseScratchOn, 0},
    {PlayerParameter_VinylScratchOn, 0},
    {PlayerParameter_BeatGridPhase, 0},
    {PlayerParameter_BeatSyncedRun, 0},
    {PlayerParameter_Run, 0},
    {PlayerParameter_Cue, 0},
    {PlayerParameter_JumpToAutoCue, 0},
    {PlayerParameter_TempoBend, 2},
    {PlayerParameter_PitchBend, 2},
    {PlayerParameter_Pitch, 0},
    {PlayerParameter_Tempo, 0},
    {PlayerParameter_Transpose, 0},
    {PlayerParameter_TimeStretchEnabled, 0},
    {PlayerParameter_HQTimeStretchEnabled, 0},
    {PlayerParameter_VstEdit1, 0},
    {PlayerParameter_VstEdit2, 0},
    {PlayerParameter_VstByPass1, 0},
    {PlayerParameter_VstByPass2, 0},
    {PlayerParameter_SyncToMaster, 0},
    {PlayerParameter_AddCueAtPosition, 0},
    {PlayerParameter_CuePosition, 0},
    {PlayerParameter_CueLength, 0},
    {PlayerParameter_DeleteCueAtIndex, 0},
    {PlayerParameter_CuePlayMode, 0},
    {PlayerParameter_ActiveCue, 0},
    {PlayerParameter_ActiveCueAndPosition, 0},
    {PlayerParameter_PlayMode, 0},
    {PlayerParameter_JumpBeatBack, 0},
    {PlayerParameter_JumpBeatForward, 0},
    {PlayerParameter_FilterType, 0},
    {PlayerParameter_QuantizeDisabled, 0},
};

} // namespace

const CLASSINFO* ZvControllerPlayer::classInfo() const { return &classRecord; }

// Sets only the parameter table. Units, buffers and listeners are made in init(), which can fail
// and answer null as a constructor could not.
ZvControllerPlayer::ZvControllerPlayer() : parameterList_(gPlayerParameterTable) {}

ZvObjectPtr<ZvControllerPlayer> ZvControllerPlayer::controllerPlayer()
{
    auto* deck = new (std::nothrow) ZvControllerPlayer();
    if (!deck)
        return nullptr;
    // What init() returns is adopted, not `deck`: after a failure init() has already released the
    // object and the raw pointer must not be used again.
    return ZvObjectPtr<ZvControllerPlayer>::adopt(deck->init());
}

// Order matters here: the units come first, because the stream format is asked of the player unit
// and the listeners and observers are registered with its pointer. The buffers need the format, so
// they follow it.
ZvControllerPlayer* ZvControllerPlayer::init()
{
    // The calling thread is recorded as the main thread, and start() posts its reload there, so
    // init() must run on that thread.
    mainThread_ = Threads::ZvThread::currentThread();
    controlState_.reset();
    savedRun_ = savedPosition_ = 0.0f;
    localClockOffsetDays_ = ZvTimeLocalNow() - ZvTimeSecondsToDays(ZvTimeNow());

    playerUnit_ = ZvAudioUnit::audioUnitWithType(unitCode("play"), 0, nullptr);
    filterUnit_ = ZvAudioUnit::audioUnitWithType(unitCode("djfl"), 0, nullptr);
    effectUnits_[0] = ZvAudioUnit::audioUnitWithType(unitCode("vhst"), 0, nullptr);
    effectUnits_[1] = ZvAudioUnit::audioUnitWithType(unitCode("vhst"), 0, nullptr);
    // One missing unit gives up the whole deck. release() drops the count from the construction,
    // so no member may be touched after it; the destructor copes with units and listeners that are
    // still null.
    if (!playerUnit_ || !filterUnit_ || !effectUnits_[0] || !effectUnits_[1]) {
        release();
        return nullptr;
    }
    // Connects the chain as player, filter, effect slot 0, effect slot 1. Each unit takes its
    // input 0 from the one before, which makes slot 1 the end that carries the finished sound.
    filterUnit_->setInput(kZvAudioUnitScopeInput, 0, playerUnit_.get());
    effectUnits_[0]->setInput(kZvAudioUnitScopeInput, 0, filterUnit_.get());
    effectUnits_[1]->setInput(kZvAudioUnitScopeInput, 0, effectUnits_[0].get());

    ZvObjectPtr<ZvObject> format;
    playerUnit_->getProperty(format, kZvAudioUnitPropertyStreamFormat, kZvAudioUnitScopeGlobal, 0);
    // The property comes back as a plain object, so its class is checked before the cast. No
    // object, or one of another class, means the default format.
    if (format && format->isKindOfClass(&Audio::ZvAudioFormat::classRecord))
        streamFormat_ = *static_cast<Audio::ZvAudioFormat*>(format.get())->streamDescription();
    else
        streamFormat_ = *Audio::ZvAudioFormat::defaultFormat()->streamDescription();
    sampleRate_.store(streamFormat_.sampleRate);
    // A rate of 0 gives 0 seconds per frame instead of a division by zero; 44100 gives about
    // 0.0000227.
    secondsPerFrame_.store(streamFormat_.sampleRate ? 1.0f / float(streamFormat_.sampleRate) : 0.0f);
    renderBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(streamFormat_, 0);
    if (!renderBuffers_) {
        release();
        return nullptr;
    }

    eventListener_ = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create()->init(true));
    // Registers this deck for one event in the global scope. The unit argument is the deck itself
    // for its own parameters and properties, and the player unit for what that unit reports.
    auto add = [&](uint32_t kind, ZvAudioUnit* unit, uint32_t id, uint32_t element) {
        const ZvAudioUnitEvent event{kind, unit, id, kZvAudioUnitScopeGlobal, element, 0.0f};
        eventListener_->addEventType(&event, this);
    };
    add(kZvAudioUnitEventPropertyChange, this, PlayerProperty_Track, 0);
    add(kZvAudioUnitEventPropertyChange, this, PlayerProperty_VstPlugIn, 0);
    add(kZvAudioUnitEventPropertyChange, this, PlayerProperty_VstPlugIn, 1);
    for (uint32_t id : {4001u, 4008u, 4009u, 4010u})
        add(kZvAudioUnitEventPropertyChange, playerUnit_.get(), id, 0);
    add(kZvAudioUnitEventParameterChange, playerUnit_.get(), ZvAudioUnitPlayer::PlayUnitParameter_TotalFrames, 0);
    playerUnit_->setDelegate(this);
    for (const OwnEvent& own : kOwnEvents)
        add(kZvAudioUnitEventParameterChange, this, own.id, own.element);
    // Elements 1 to 7 each get frequency, wet level and bandwidth; 1, 2, 5 and 7 also get the
    // amplitude. Elements 3, 4 and 6 thus make 3 registrations each, 1, 2 and 5 make 4, and 7
    // makes 11 with its extras, 32 in all.
    for (uint32_t e = 1; e <= 7; ++e) {
        if (e == 1 || e == 2 || e == 5 || e == 7)
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterAmplitude, e);
        // Element 7 alone has separate mid and high values. The three kill switches belong to
        // element 0 and sit in this pass only so that they are registered once.
        if (e == 7) {
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterKillLow, 0);
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterKillMid, 0);
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterKillHigh, 0);
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterAmplitudeMid, 7);
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterAmplitudeHigh, 7);
        }
        add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterFreqIdx, e);
        if (e == 7) {
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterFreqIdxMid, 7);
            add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterFreqIdxHigh, 7);
        }
        add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterWetLevel, e);
        add(kZvAudioUnitEventParameterChange, this, PlayerParameter_FilterBandWidth, e);
    }

    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    for (const Observed& observed : kObserved)
        center->addObserver(this, ZvString::stringWithWideChars(observed.name).get(),
                            observed.fromPlayer ? playerUnit_.get() : nullptr);
    return this;
}

// Takes the deck apart in a fixed order: settings are saved while the parameters can still be
// read, callbacks are cut off, the player is stopped, and only then are the track and the units
// let go.
ZvControllerPlayer::~ZvControllerPlayer()
{
    // Settings are written only when something changed. The deck's number forms the key, so an
    // index of 2.0 saves under "Player2".
    if (settingsChanged_.load()) {
        float index = 0.0f;
        uint32_t offset = 0;
        getScheduledParameter(PlayerParameter_BpmIdInMaster, 0, 0, &index, &offset);
        saveSettingsForKey(ZvString::stringWithFormat(u"Player%d", int32_t(index)).get());
    }
    if (eventListener_)
        eventListener_->removeAllEventTypes();
    if (ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter())
        center->removeObserver(this, nullptr, nullptr);
    if (playerUnit_) {
        // The chain must not call back into a deck that is going.
        playerUnit_->stop();
    }
    if (workerEventListener_)
        workerEventListener_->removeAllEventTypes();
    pendingTrack_ = nullptr;
    {
        // Other threads may take the track through track(), so even here the pointer is cleared
        // under its lock.
        std::lock_guard guard(trackMutex_);
        track_ = nullptr;
    }
    // The chain is let go from its end back to the player, the reverse of how init() connected it,
    // so each unit goes before the one that feeds it.
    effectUnits_[1] = nullptr;
    effectUnits_[0] = nullptr;
    filterUnit_ = nullptr;
    playerUnit_ = nullptr;
    renderBuffers_ = nullptr;
    workerEventListener_ = nullptr;
    eventListener_ = nullptr;
}

// Asks the player unit itself instead of keeping a flag. A missing property or one that is not a
// number counts as not running.
bool ZvControllerPlayer::playerRunning() const
{
    ZvObjectPtr<ZvObject> running;
    playerUnit_->getProperty(running, kZvAudioUnitPropertyRunning, kZvAudioUnitScopeGlobal, 0);
    return running && running->isKindOfClass(&ZvNumber::classRecord) && static_cast<ZvNumber*>(running.get())->boolValue();
}

// Answers false when the player already runs or refuses to start. True does not mean that sound is
// playing: with a track loaded, the deck stands with Run at 0 until the reload posted here has
// gone through reloadToResume() and the load that it starts.
bool ZvControllerPlayer::start()
{
    if (playerRunning())
        return false;
    if (!playerUnit_->start())
        return false;
    ZvObjectPtr<ZvTrack> loaded = track();
    if (!loaded)
        return true;
    // A restart loses the decoded files: the track is read again, past the load guard and the
    // playing deck's refusal of new tracks, and the deck stands until the reload is in.
    playerUnit_->setParameter(ZvAudioUnitPlayer::PlayUnitParameter_Run, kZvAudioUnitScopeGlobal, 0, 0.0f);
    trackLoading_.store(true);
    resume_.store(ZvResume::awaitingReload);
    // fetch_add answers the old count, so adding 1 gives this start its own serial: the first
    // start gets 1, the next 2. A reload still waiting with serial 1 then finds 2 and does
    // nothing.
    const uint32_t serial = resumeSerial_.fetch_add(1) + 1;
    // A full queue leaves the reload to the next update tick: the deck would stand "loading" for good.
    if (mainThread_ &&
        !mainThread_->postSelector(&reloadToResumeOnMainThread, this, ZvNumber::numberWithUnsignedInt(serial).get()))
        refusedResumeReload_.store(true);
    return true;
}

// Second step of a restart, on the main thread. It moves the state from awaitingReload to
// awaitingLoad when the load is accepted, and back to none when there is no track left.
void ZvControllerPlayer::reloadToResume(uint32_t serial)
{
    // A later start has raised the serial, or the state has moved on since the post; either way
    // this reload is no longer wanted.
    if (serial != resumeSerial_.load() || resume_.load() != ZvResume::awaitingReload)
        return;
    ZvObjectPtr<ZvTrack> loaded = track();
    // The track went away between the post and now. The loading flag set by start() must be
    // cleared too, or the deck would go on reporting a load that nobody runs.
    if (!loaded) {
        resume_.store(ZvResume::none);
        trackLoading_.store(false);
        return;
    }
    // The track is read as a fresh load reads it: at the normal waveform resolution for the new
    // rate (the grid editor's finer one stays).
    ZvObjectPtr<ZvObject> perPoint;
    playerUnit_->getProperty(perPoint, ZvAudioUnitPlayer::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal,
                             0);
    auto* resolution = dynamic_cast<ZvNumber*>(perPoint.get());
    // Only the grid editor's 192 frames per point is kept. An unreadable resolution is treated
    // like a different one and set to normal.
    if (!resolution || resolution->floatValue() != kGridFramesPerPoint)
        playerUnit_->setProperty(ZvAudioUnitPlayer::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0,
                                 ZvNumber::numberWithFloat(kNormalFramesPerPoint, 2).get());
    // The play that was going on goes on: it is logged once, when it stops.
    const double started = playStartTime_.load();
    const double startedLocal = playStartLocalTime_.load();
    const bool stamped = playStampLocked_.load();
    // `loaded` holds its own reference to the track, which keeps it alive while the deck's
    // reference is replaced during the load.
    loadTrack(ZvDictionary::dictionaryWithObjectForKey(loaded.get(), ZvString::stringWithWideChars(u"Track").get())
                  .get());
    // A file that is gone or a refused load leaves the deck empty: nothing to resume.
    if (trackLoading_.load()) {
        resume_.store(ZvResume::awaitingLoad);
        playStartTime_.store(started);
        playStartLocalTime_.store(startedLocal);
        playStampLocked_.store(stamped);
    }
}

// The posted form of reloadToResume(). The deck is cast unchecked, so it may be posted only with a
// ZvControllerPlayer as its first argument; a serial that is not a number is ignored.
int32_t ZvControllerPlayer::reloadToResumeOnMainThread(ZvObject* deck, ZvObject* serial)
{
    auto* number = dynamic_cast<ZvNumber*>(serial);
    if (number)
        static_cast<ZvControllerPlayer*>(deck)->reloadToResume(number->unsignedIntValue());
    return 0;
}

// Run and position are saved before the unit is stopped, while they still describe the running
// deck. They are what a later start resumes from.
bool ZvControllerPlayer::stop()
{
    if (!playerRunning())
        return false;
    // Stopped again before the reload resumed: the deck is still where the first stop left it.
    if (resume_.load() == ZvResume::none) {
        savedRun_ = readScheduled(PlayerParameter_Run);
        savedPosition_ = readScheduled(PlayerParameter_Position);
    }
    return playerUnit_->stop();
}

bool ZvControllerPlayer::getParameterInfo(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name,
                                          uint32_t* unitCode, float* minimum, float* maximum, float* defaultValue,
                                          uint32_t* flags, uint32_t* scope, ZvObjectPtr<ZvString>* description)
{
    return parameterList_.infoAtIndex(index, id, name, unitCode, minimum, maximum, defaultValue, flags, scope,
                                      description);
}

ZvObjectPtr<ZvObject> ZvControllerPlayer::objectValue(ZvObject*, ZvObject*, int32_t)
{
    return ZvString::string();
}

// Gives each run of the player's worker its own listener, which watches the beat grid alone. One
// left from an earlier run is unhooked before it is replaced, and calls for units other than the
// player are ignored.
void ZvControllerPlayer::audioUnitBackgroundThreadWillStart(ZvAudioUnit* unit)
{
    if (unit != playerUnit_.get())
        return;
    if (workerEventListener_)
        workerEventListener_->removeAllEventTypes();
    workerEventListener_ = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create()->init(true));
    const ZvAudioUnitEvent event{kZvAudioUnitEventPropertyChange, playerUnit_.get(),
                                 ZvAudioUnitPlayer::PlayUnitProperty_BeatGrid, 0, 0, 0.0f};
    workerEventListener_->addEventType(&event, this);
}

void ZvControllerPlayer::audioUnitBackgroundThreadDidFinish(ZvAudioUnit* unit)
{
    // A finish without a matching start finds no listener and does nothing.
    if (unit != playerUnit_.get() || !workerEventListener_)
        return;
    workerEventListener_->removeAllEventTypes();
    workerEventListener_ = nullptr;
}

// ---- Helpers

ZvAudioUnitPlayer* ZvControllerPlayer::playerUnit() const noexcept
{
    // The cast has no check at run time: it rests on init() having made this unit from the "play"
    // code.
    return static_cast<ZvAudioUnitPlayer*>(playerUnit_.get());
}

ZvAudioUnit* ZvControllerPlayer::effectUnit(uint32_t slot) const noexcept
{
    return slot < 2 ? effectUnits_[slot].get() : nullptr;
}

// Copies the counted pointer under the lock, so the caller's track stays alive even if another one
// is adopted right after. The mutex is not recursive: never call this while holding trackMutex_.
ZvObjectPtr<ZvTrack> ZvControllerPlayer::track() const
{
    std::lock_guard guard(trackMutex_);
    return track_;
}

ZvObjectPtr<ZvCues> ZvControllerPlayer::cues() const
{
    // Goes through track() so that the lock is already free when the track is asked for its list.
    ZvObjectPtr<ZvTrack> loaded = track();
    return loaded ? loaded->cues() : nullptr;
}

// The new track's values are read first, the pointer is swapped under the lock, and the atomics
// and the cue mirror follow. Null empties the deck by the same path.
void ZvControllerPlayer::adoptTrack(ZvTrack* newTrack)
{
    float autoCue = 0.0f;
    if (newTrack) {
        ZvObjectPtr<ZvNumber> ms = newTrack->autoCue();
        // A track without an automatic cue counts as 0 ms, which autoCueFrame() turns into the
        // first frame after the lead-in.
        autoCue = ms ? ms->floatValue() : 0.0f;
        // The list gives its positions in this deck's frames.
        if (ZvObjectPtr<ZvCues> list = newTrack->cues())
            list->setFrameRate(sampleRate());
    }
    bool changed;
    {
        std::lock_guard guard(trackMutex_);
        // Compared before the assignment below overwrites the old pointer. Adopting the same track
        // again, as a reload does, keeps its pins.
        changed = track_.get() != newTrack;
        track_ = ZvObjectPtr<ZvTrack>(newTrack);
    }
    if (changed)
        unpinAll();
    autoCueMs_.store(autoCue);
    // Raised even when the track is the same, so work that defer() stamped before this load can be
    // told from work for the new one.
    trackSerial_.fetch_add(1);
    // Stored after the cue time and the serial: with the acquire in hasTrack(), a thread that
    // reads this value also sees those two.
    hasTrack_.store(newTrack != nullptr, std::memory_order_release);
    refreshCueMirror();
}

// Milliseconds to a frame of the player, lead-in included: 1500 ms at 44100 Hz is 66150, plus 8192
// gives 74342. It reads only atomics, so the audio thread can call it without a lock.
float ZvControllerPlayer::autoCueFrame() const noexcept
{
    return std::floor(autoCueMs_.load(std::memory_order_relaxed) / 1000.0f * float(sampleRate()) + kLeadIn);
}

// Reads through getScheduledParameter, where readNow() uses getParameter. The offset that comes
// back is dropped; a caller that needs it must make the call itself.
float ZvControllerPlayer::readScheduled(uint32_t id, uint32_t element)
{
    float value = 0.0f;
    uint32_t offset = 0;
    getScheduledParameter(id, kZvAudioUnitScopeGlobal, element, &value, &offset);
    return value;
}

float ZvControllerPlayer::readNow(uint32_t id, uint32_t element)
{
    float value = 0.0f;
    getParameter(id, kZvAudioUnitScopeGlobal, element, &value);
    return value;
}

float ZvControllerPlayer::playerValue(uint32_t number, uint32_t element) const
{
    float value = 0.0f;
    playerUnit_->getParameter(number, kZvAudioUnitScopeGlobal, element, &value);
    return value;
}

float ZvControllerPlayer::trackEndFrame(float playerTotal) noexcept
{
    // A total shorter than the tail, such as 0, gives 0 and not a negative frame.
    return std::max(playerTotal - float(Codecs::ZvDecoderCache::kTailFrames), 0.0f);
}

// The value comes before the element here, the reverse of setParameter, so that the element can
// default to 0. setOwn() likewise takes its offset before the element.
bool ZvControllerPlayer::setPlayer(uint32_t number, float value, uint32_t element) const
{
    return playerUnit_->setParameter(number, kZvAudioUnitScopeGlobal, element, value);
}

void ZvControllerPlayer::setOwn(uint32_t id, float value, uint32_t offset, uint32_t element)
{
    setParameterAtOffset(id, kZvAudioUnitScopeGlobal, element, value, offset);
}

ZvController* ZvControllerPlayer::engineController(uint32_t element) noexcept
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? engine->controller(element) : nullptr;
}

// 0 stands for AutoPlay off and also for no engine or no library, so callers need no check of
// their own.
float ZvControllerPlayer::libraryAutoPlay()
{
    ZvController* library = engineController(ZvEngine::kElementLibrary);
    float value = 0.0f;
    uint32_t offset = 0;
    if (library)
        library->getScheduledParameter(LibraryParameter_AutoPlay, kZvAudioUnitScopeGlobal, 0, &value, &offset);
    return value;
}

void ZvControllerPlayer::stopLibraryAutoPlay()
{
    ZvController* library = engineController(ZvEngine::kElementLibrary);
    // An AutoPlay that is already 0 is left alone, so the library gets no needless parameter
    // change.
    if (library && libraryAutoPlay() != 0.0f)
        library->setParameterAtOffset(LibraryParameter_AutoPlay, kZvAudioUnitScopeGlobal, 0, 0.0f, 0);
}

// Stamps the work with the serial of the track it was meant for, because another track may have
// been adopted by the time the main thread takes it from the queue.
void ZvControllerPlayer::defer(ZvDeckDeferredWork::Kind kind, int32_t index, float value) noexcept
{
    deferred_.push({kind, index, value, trackSerial_.load(std::memory_order_relaxed)});
}
