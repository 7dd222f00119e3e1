// The deck's notifications: the periodic refresh of its panels on the update timer (times,
// BPM, the mix-out end, the play log), theme changes, waveform data while the player decodes,
// the end of a track and the player's load-ready.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerEffectsView.h"
#include "app/ZvControllerFilterView.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerPluginsView.h"
#include "app/ZvControllerServices.h"
#include "app/ZvControllerWaveView.h"
#include "app/ZvEngine.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvTrack.h"

#include <cmath>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

// Routes named notifications to the deck and refreshes its panels from the update timer. Each
// timer notification first runs queued loads and calls the main thread refused earlier, then
// updateTick. Track-end and load-ready reports go through callOnMainThread; when a post is
// refused, the track's serial is stored and a later timer notification retries it through
// runRefusedCalls. Waveform data stays on the posting thread and reaches the panel under
// workerWaveViewLock_. A play can be logged from updateTick or trackEnded, and whichever comes
// first zeroes playStartTime_, so the other does not log it again.
constexpr float kLeadIn = float(P::kLeadInFrames);
// A deck refreshes its time texts on one tick in eight, when the counter equals its BpmIdInMaster.
// Decks with different indexes and counters in step thus redraw on different ticks.
constexpr int32_t kTimeTicks = 8;
// The slower work of updateTick takes one tick in 29, chosen by the same index.
constexpr int32_t kSlowTicks = 29;
// A play has to last longer than this before it counts for the play log.
constexpr double kPlayLogSeconds = 60.0;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

bool named(ZvString* name, const char16_t* value) { return name->isEqualToString(text(value).get()); }

// A null object or one of another class reads as 0, which the callers here treat as no value.
float numberIn(ZvObject* object) noexcept
{
    return object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(object)->floatValue()
                                                                     : 0.0f;
}

} // namespace

// Below an hour the text has hundredths, from there on hours: 75.5 gives "01:15.50" and 3725 gives
// "1h:02:05".
ZvObjectPtr<ZvString> ZvControllerPlayer::formatTime(double seconds)
{
    const double whole = std::floor(seconds);
    // The factor is slightly above 1/60, so a full minute does not fall just short of its number
    // when truncated: 60 gives 1.00000008 and thus 1.
    const auto minutes = int32_t(whole * 0.016666668);
    const auto secondsInMinute = int32_t(std::fmod(whole, 60.0));
    if (minutes < 60)
        return ZvString::stringWithFormat(u"%02d:%02d.%02d", minutes, secondsInMinute,
                                          int32_t((seconds - whole) * 100.0));
    return ZvString::stringWithFormat(u"%dh:%02d:%02d", minutes / 60, minutes % 60, secondsInMinute);
}

namespace {

// A null controller reads as 0, the same as a property that holds no number, so callers need no
// check of their own.
float controllerProperty(ZvController* controller, uint32_t id)
{
    if (!controller)
        return 0.0f;
    ZvObjectPtr<ZvObject> value;
    controller->getProperty(value, id, kZvAudioUnitScopeGlobal, 0);
    return numberIn(value.get());
}

} // namespace

// Compares the name with one known name after another; an unknown name, or a notification without
// one, does nothing.
void ZvControllerPlayer::handleNotification(ZvNotification* notification)
{
    ZvString* name = notification ? notification->name() : nullptr;
    if (!name)
        return;
    if (named(name, u"ZvUpdateTimer")) {
        // Loads go before the refused calls: if a load changes trackSerial_, runRefusedCalls then
        // drops the reports of the track before it.
        runQueuedLoads();
        runRefusedCalls();
        performDeferredWork();
        updateTick();
    } else if (named(name, u"ZvThemeChanged")) {
        themeChanged();
    } else if (named(name, u"ZvWaveDataClear")) {
        // The pointer is tested and used under one hold of the lock, as in waveData.
        std::lock_guard hold(workerWaveViewLock_);
        if (workerWaveView_)
            workerWaveView_->clearWaveform();
    } else if (named(name, u"ZvWaveDataAdd")) {
        waveData(notification, false);
    } else if (named(name, u"ZvWaveDataCompleted")) {
        waveData(notification, true);
    } else if (named(name, u"ZvPlayerTrackEnded")) {
        std::this_thread::yield();
        // When the post is refused, the serial is kept instead of a plain flag, so the retry can
        // tell whether the report still belongs to the loaded track.
        if (!callOnMainThread(&trackEndedOnMainThread, nullptr))
            refusedTrackEnd_.store(trackSerial_.load());
    } else if (named(name, u"ZvVstEditorClosed")) {
        if (pluginsView_) {
            // The slot is found by the identity of the unit that the notification carries; an
            // editor of another deck's unit matches neither slot.
            if (notification->object() == effectUnits_[0].get())
                pluginsView_->setEditState(0, false);
            else if (notification->object() == effectUnits_[1].get())
                pluginsView_->setEditState(1, false);
        }
    } else if (named(name, u"ZvRequestCuePosChanges")) {
        requestedCuePositions(notification);
    } else if (named(name, u"ZvCuePosChanged")) {
        cuePositionChanged(notification);
    } else if (named(name, u"ZvCueDatabaseChanged")) {
        cueDatabaseChanged(notification);
    } else if (named(name, u"ZvPlayerLoadReady")) {
        if (!callOnMainThread(&loadReadyOnMainThread, notification->userInfo()))
            refusedLoadReady_.store(trackSerial_.load());
    }
}

// Runs the function at once when already on the main thread and posts it otherwise. False means
// just one thing, that the post was refused and the caller has to keep the call for a retry.
bool ZvControllerPlayer::callOnMainThread(Threads::ZvThreadFunction function, ZvObject* argument)
{
    // Without a main thread the call is dropped and still reported as done, so nothing is stored
    // for a retry.
    if (!mainThread_)
        return true;
    // The direct call has finished when this returns, so on the main thread a caller goes on with
    // the effects of the function already in place.
    if (Threads::ZvThread::currentThread() == mainThread_) {
        function(this, argument);
        return true;
    }
    return mainThread_->postSelector(function, this, argument);
}

void ZvControllerPlayer::runRefusedCalls()
{
    // Only for the track they were reported for: a load since has its own end and load-ready.
    const auto serial = int64_t(trackSerial_.load());
    // The exchange empties the slot whether or not the serial matches, so an outdated report is
    // dropped rather than tested again. loadReady takes nothing from its dictionary, so null
    // serves as well as the original one. Load-ready runs before track end, the order in which a
    // track reports them.
    if (refusedLoadReady_.exchange(kNoRefusedCall) == serial)
        loadReady(nullptr);
    if (refusedTrackEnd_.exchange(kNoRefusedCall) == serial)
        trackEnded();
    // This one is a plain flag; the reload gets the resume serial as it is now.
    if (refusedResumeReload_.exchange(false))
        reloadToResume(resumeSerial_.load());
}

// Each panel may be absent, and the others still take the theme.
void ZvControllerPlayer::themeChanged()
{
    if (pluginsView_)
        pluginsView_->applyTheme();
    if (filterView_)
        filterView_->applyTheme();
    if (waveView_)
        waveView_->applyTheme();
    if (effectsView_)
        effectsView_->applyTheme();
    if (playerView_)
        playerView_->applyTheme();
}

// Hands one block of waveform, or the closing one, to the panel together with the beat grid as the
// player has it at that moment. A payload of the wrong class is passed on as null.
void ZvControllerPlayer::waveData(ZvNotification* notification, bool completed)
{
    // Posted by the decoding worker on its own thread.
    std::lock_guard hold(workerWaveViewLock_);
    ZvControllerWaveView* view = workerWaveView_;
    if (!view)
        return;
    ZvDictionary* info = notification->userInfo();
    ZvObject* data = info ? info->objectForKey(text(u"ZvDataKey").get()) : nullptr;
    const float value = info ? numberIn(info->objectForKey(text(u"NumberKey").get())) : 0.0f;
    ZvObjectPtr<ZvObject> grid;
    // The grid is not part of the notification. The local pointer keeps the object referenced
    // while the raw pointer taken from it below is in use.
    playerUnit_->getProperty(grid, P::PlayUnitProperty_BeatGrid, kZvAudioUnitScopeGlobal, 0);
    auto* waveform = data && data->isKindOfClass(&ZvData::classRecord) ? static_cast<ZvData*>(data) : nullptr;
    auto* beats = grid && grid->isKindOfClass(&ZvData::classRecord) ? static_cast<ZvData*>(grid.get()) : nullptr;
    if (completed)
        view->completeWaveform(waveform, beats, value);
    else
        view->appendWaveform(waveform, beats, value);
}

// Plain function form of trackEnded, as callOnMainThread takes a function pointer and passes the
// deck as its first argument.
int32_t ZvControllerPlayer::trackEndedOnMainThread(ZvObject* deck, ZvObject*)
{
    static_cast<ZvControllerPlayer*>(deck)->trackEnded();
    return 0;
}

int32_t ZvControllerPlayer::loadReadyOnMainThread(ZvObject* deck, ZvObject* userInfo)
{
    static_cast<ZvControllerPlayer*>(deck)->loadReady(static_cast<ZvDictionary*>(userInfo));
    return 0;
}

// ---- Periodic refresh

void ZvControllerPlayer::updateTick()
{
    // Counts down by one per tick and stops at 0. The exchange fails if another thread has stored
    // a new value meanwhile, and then reloads guard: a reset to 0 ends the loop instead of being
    // overwritten.
    int32_t guard = loadGuardTicks_.load();
    while (guard >= 1 && !loadGuardTicks_.compare_exchange_weak(guard, guard - 1)) {
    }
    const float position = readScheduled(PlayerParameter_Position);
    const float total = readScheduled(PlayerParameter_TotalFrames);
    const auto index = int32_t(readScheduled(PlayerParameter_BpmIdInMaster));
    if (waveView_)
        waveView_->setPlayPosition(position);

    timeTick_ = (timeTick_ + 1) % kTimeTicks;
    // showTimeTexts divides by the sample rate and uses waveView_ without a check, so both are
    // tested here. Unchanged position and total cause no redraw.
    if ((position != displayedPosition_ || total != displayedTotal_) && hasTrack() && timeTick_ == index &&
        sampleRate() != 0 && waveView_) {
        displayedPosition_ = position;
        displayedTotal_ = total;
        showTimeTexts(position, total);
    }

    // Everything after the return below runs on one tick in 29.
    slowTick_ = (slowTick_ + 1) % kSlowTicks;
    if (slowTick_ != index)
        return;
    // Set when vinyl control is switched off. The flag is cleared even if the deck is synced and
    // shows nothing. The pitch factor becomes a percentage: 1.05 shows as 5.
    if (pitchDisplayPending_) {
        pitchDisplayPending_ = false;
        if (readScheduled(PlayerParameter_SyncToMaster) == 0.0f && playerView_)
            playerView_->setPitch((readScheduled(PlayerParameter_Pitch) - 1.0f) * 100.0f);
    }
    // -1 stands for no mix-out position.
    const float mixOut = mixOutPosition_.load();
    if (mixOut != -1.0f && readScheduled(PlayerParameter_Position) > mixOut) {
        // Cleared before the end is reported, so the position lying past the mark on later ticks
        // does not end the track again.
        mixOutPosition_.store(-1.0f);
        setParameter(PlayerParameter_Run, kZvAudioUnitScopeGlobal, 0, 0.0f);
        std::this_thread::yield();
        if (!callOnMainThread(&trackEndedOnMainThread, nullptr))
            refusedTrackEnd_.store(trackSerial_.load());
    }
    showBpm();

    // A start time of 0 means that no play is being timed. Once the play has lasted over 60
    // seconds the stamp is locked, which marks it as worth logging.
    const double started = playStartTime_.load();
    if (!playStampLocked_.load() && started != 0.0 && ZvControllerTimeNow() - started > kPlayLogSeconds)
        playStampLocked_.store(true);
    // A deck standing while a restart reads its track again has not stopped playing.
    if (playStampLocked_.load() && playStartTime_.load() != 0.0 && readNow(PlayerParameter_Run) == 0.0f &&
        resume_.load() == ZvResume::none) {
        if (ZvObjectPtr<ZvTrack> loaded = track())
            postPlayLog(loaded.get());
        // Cleared after postPlayLog, which reads the local start time. The zero keeps the next
        // slow tick and trackEnded from logging the same play again.
        playStartTime_.store(0.0);
        playStartLocalTime_.store(0.0);
        std::this_thread::yield();
    }
    if (playerView_ && paused_.load())
        playerView_->blinkPlay();
}

// Positions count from the start of the lead-in, which is taken off here. With a lead-in of 8192
// frames at 44100, position 52292 is 44100 frames into the track and shows "00:01.00".
void ZvControllerPlayer::showTimeTexts(float position, float total)
{
    const double rate = double(sampleRate());
    // A total that does not reach past the lead-in means there is no track length to show; the
    // remaining text is left as it was.
    if (total <= kLeadIn) {
        waveView_->setElapsedTimeText(text(u"00:00.00").get());
        return;
    }
    const double elapsed = std::max(0.0, double(position) - kLeadIn) / rate;
    waveView_->setElapsedTimeText(formatTime(elapsed).get());
    // A deck in the lead-in (a scratch back, a timecode's lead-in) has the whole track left.
    const double remaining =
        std::max(0.0, double(total - kLeadIn) - std::max(0.0, double(position) - kLeadIn)) / rate;
    waveView_->setRemainingTimeText(formatTime(remaining).get());
}

// Shows the track's BPM times the needle speed under vinyl control, and the player's own BPM
// otherwise. displayedBpm_ holds the value last shown and serves both ways.
void ZvControllerPlayer::showBpm()
{
    ZvObjectPtr<ZvTrack> loaded = track();
    if (readScheduled(PlayerParameter_VinylScratchOn) == 1.0f) {
        if (!loaded)
            return;
        ZvObjectPtr<ZvNumber> bpm = loaded->bpm();
        // The absolute speed keeps the figure positive when the record turns backwards: 120 at
        // speed -0.5 shows 60. A track without a BPM counts as 0.
        const float shown = (bpm ? bpm->floatValue() : 0.0f) * std::fabs(readScheduled(PlayerParameter_VinylScratchSpeed));
        const float difference = displayedBpm_ - shown;
        if (std::fabs(difference) <= 0.01f)
            return;
        // The shown value follows a steady trend or a large jump, not the jitter of the needle.
        const int32_t step = difference > lastBpmStep_ ? 1 : -1;
        // A turn in direction starts the count afresh. From a count and last step of 0 with 120
        // displayed, readings of 119.8, 119.6 and 119.4 give growing differences, the count
        // reaches 3 and 119.4 is shown; a single jump of more than 0.75 is shown at once.
        if ((bpmTrendCount_ > 0 && step < 0) || (bpmTrendCount_ < 0 && step > 0))
            bpmTrendCount_ = 0;
        bpmTrendCount_ += step;
        lastBpmStep_ = difference;
        if (std::fabs(difference) > 0.75f || std::abs(bpmTrendCount_) >= 3) {
            displayedBpm_ = shown;
            if (waveView_)
                waveView_->setBpmText(shown);
        }
        return;
    }
    const float bpm = readScheduled(PlayerParameter_Bpm);
    // Differences up to 0.01 cause no redraw.
    if (std::fabs(displayedBpm_ - bpm) > 0.01f) {
        if (waveView_)
            waveView_->setBpmText(bpm);
        displayedBpm_ = bpm;
    }
}

// Both callers make sure that a track is loaded, and have to call this before they clear
// playStartLocalTime_.
void ZvControllerPlayer::postPlayLog(ZvTrack* loaded)
{
    ZvObjectPtr<ZvObject> expected;
    ZvObjectPtr<ZvObject> rate;
    playerUnit_->getProperty(expected, P::PlayUnitProperty_ExpectedLength, kZvAudioUnitScopeGlobal, 0);
    playerUnit_->getProperty(rate, P::PlayUnitProperty_BeatGridRate, kZvAudioUnitScopeGlobal, 0);
    const float divisor = numberIn(rate.get());
    // A missing or zero grid rate gives length 0 instead of a division by zero. An expected length
    // of 7938000 at rate 44100 gives 180.
    const float length = divisor != 0.0f ? numberIn(expected.get()) / divisor : 0.0f;
    ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(3);
    info->setObjectForKey(loaded, text(u"ZvUpdatePlayCountTrack").get());
    info->setObjectForKey(ZvNumber::numberWithDouble(playStartLocalTime_.load()).get(),
                          text(u"ZvUpdatePlayCountStartTime").get());
    info->setObjectForKey(ZvNumber::numberWithFloat(length, 2).get(), text(u"ZvEstimatedTrackLength").get());
    ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvUpdatePlayLog").get(), this, info.get());
}

// ---- Track end and load-ready (main thread)

void ZvControllerPlayer::trackEnded()
{
    ZvObjectPtr<ZvTrack> loaded = track();
    // Logs the play here unless updateTick has done so already, in which case the start time is 0.
    if (playStampLocked_.load() && playStartTime_.load() != 0.0 && loaded) {
        postPlayLog(loaded.get());
        playStartTime_.store(0.0);
        playStartLocalTime_.store(0.0);
    }
    // Under vinyl control the scratch, pitch and cue parameters are left alone.
    if (readScheduled(PlayerParameter_VinylScratchOn) == 0.0f) {
        float value = 0.0f;
        uint32_t offset = 0;
        getScheduledParameter(PlayerParameter_IsScratchOn, kZvAudioUnitScopeGlobal, 0, &value, &offset);
        if (value != 0.0f) {
            // Turns off the first scratch mode found on. The reads share value and offset, so the
            // mode is switched off at the offset where it was read.
            for (uint32_t mode : {uint32_t(PlayerParameter_JogScratchOn), uint32_t(PlayerParameter_JogMotorizedScratchOn),
                                  uint32_t(PlayerParameter_MouseScratchOn)}) {
                getScheduledParameter(mode, kZvAudioUnitScopeGlobal, 0, &value, &offset);
                if (value != 0.0f) {
                    setOwn(mode, 0.0f, offset);
                    break;
                }
            }
        }
        // This read also replaces offset, and the bend and Cue below are written at that offset.
        getScheduledParameter(PlayerParameter_PitchFadeStep, kZvAudioUnitScopeGlobal, 0, &value, &offset);
        if (value != 0.0f)
            setOwn(PlayerParameter_PitchFadeStep, 0.0f, 0);
        // A bend of 1 is neutral.
        setOwn(PlayerParameter_PitchBend, 1.0f, offset);
        // When this change reaches reactToParameter, it cancels the mix-out mark and loads a
        // waiting track or the library's next one.
        setOwn(PlayerParameter_Cue, 1.0f, offset);
    }
    if (libraryAutoPlay() != 0.0f)
        ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvAutoPlayedTrackEnded").get(), this,
                                                                    nullptr);
}

// Matches a freshly loaded deck to a playing one when their BPMs lie close enough together. A deck
// already synced to the master is left as it is.
void ZvControllerPlayer::matchOnLoad()
{
    if (readScheduled(PlayerParameter_SyncToMaster) != 0.0f)
        return;
    ZvController* library = engineController(ZvEngine::kElementLibrary);
    const float setting = controllerProperty(library, LibraryProperty_MatchOnLoadPercentDiff);
    if (setting <= 0.0f || controllerProperty(library, LibraryProperty_MatchOnLoadInAutoplayOnly) != 0.0f)
        return;
    const auto self = uint32_t(readScheduled(PlayerParameter_BpmIdInMaster));
    // a and b are the two other decks in ascending order: 1 and 2 for deck 0, 0 and 2 for deck 1,
    // 0 and 1 for deck 2.
    const uint32_t a = self == 0 ? 1 : 0;
    const uint32_t b = self == 2 ? 1 : 2;
    const float own = readScheduled(PlayerParameter_Bpm);
    // The limit is a percentage and must be undercut: 126 against 120 differs by about 5, so a
    // setting of 6 accepts it and 4 does not. An unknown BPM on either side does not match.
    auto within = [&](uint32_t other) {
        const float theirs = controllerProperty(engineController(other), PlayerProperty_Bpm);
        if (theirs == 0.0f || own == 0.0f)
            return false;
        return setting > std::fabs(own / theirs - 1.0f) * 100.0f;
    };
    // Works like a press and release of the match button. The value is the deck index plus one,
    // because 0 means no deck.
    auto match = [&](uint32_t other) {
        setOwn(PlayerParameter_MatchToPlayer, float(other + 1));
        setOwn(PlayerParameter_MatchToPlayer, 0.0f);
    };
    // Deck a decides when it runs, and b is not asked then. If a is out of range during autoplay,
    // the new deck goes back to its natural speed, through the tempo with time stretch on and
    // through the pitch otherwise.
    if (deckRun(a) == 1.0f) {
        if (within(a)) {
            match(a);
        } else if (libraryAutoPlay() != 0.0f) {
            if (readScheduled(PlayerParameter_TimeStretchEnabled) == 1.0f)
                setOwn(PlayerParameter_Tempo, 1.0f);
            else
                setOwn(PlayerParameter_Pitch, 1.0f);
        }
    } else if (deckRun(b) == 1.0f && within(b)) {
        match(b);
    }
}

void ZvControllerPlayer::loadReady(ZvDictionary*)
{
    // A restart's reload is no new track: it is still loading until its path report resumes
    // it. Before the reload was given, the report was the stopped player's.
    ZvResume waiting = ZvResume::awaitingLoad;
    // A failed exchange writes the actual state into waiting, and the second test reads that. A
    // state of awaitingLoad moves on to awaitingPath and awaitingReload stays; both return before
    // the steps of a fresh load.
    if (resume_.compare_exchange_strong(waiting, ZvResume::awaitingPath) || waiting == ZvResume::awaitingReload)
        return;
    // For a restart this flag is cleared later, in the deck's reaction to the track path.
    trackLoading_.store(false);
    matchOnLoad();
    applyLoadReadyAutoCue();
    paused_.store(false);
    if (hasTrack() && readScheduled(PlayerParameter_VinylScratchOn) == 1.0f)
        setOwn(PlayerParameter_Run, 1.0f);
    // The input plug-ins hear of the load last, when matching, auto cue and the vinyl start have
    // been applied.
    propertyListeners().notify(this, PlayerProperty_NotifyToInputPlugins_LoadReady, kZvAudioUnitScopeGlobal, 0);
}
