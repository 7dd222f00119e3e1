// Track loading: the track property decides on the caller's thread and posts the load to the
// main thread, which checks the temporary folder's free space, gives the file to the player
// unit and applies the track's gain. Also the attaching of the deck's panels.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerPluginsView.h"
#include "app/ZvControllerServices.h"
#include "app/ZvControllerWaveView.h"
#include "app/ZvEngine.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using Zelvora::Recordcase::ZvTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

constexpr int32_t kLoadGuardTicks = 15;
constexpr int64_t kLowDiskSpace = 300000000;
constexpr float kPitchSliderPercent = 8.0f;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// The decoders name their users; the decks are 0-2 and the library scanner 10.
constexpr int32_t kDecodeCheckPlayerId = 20;

// Whether a decoder opens the file (the same choice the player's own worker makes), found
// without decoding or copying anything: the GUI thread waits for it at every load.
bool canDecode(const ZvString* path)
{
    auto options = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithInt(kDecodeCheckPlayerId).get(),
                                                            text(u"PlayerId").get());
    return Codecs::ZvDecoder::canOpenPath(path, options.get());
}

float numberIn(ZvObject* object) noexcept
{
    return object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(object)->floatValue()
                                                                     : 0.0f;
}

} // namespace

bool ZvControllerPlayer::setTrackProperty(ZvObject* value)
{
    // Requests closer together than the guard are dropped; each one restarts it.
    if (loadGuardTicks_.exchange(kLoadGuardTicks) != 0)
        return true;
    ZvTrack* newTrack = nullptr;
    if (value) {
        if (!value->isKindOfClass(&ZvTrack::classRecord) || !static_cast<ZvTrack*>(value)->isValid())
            return true;
        newTrack = static_cast<ZvTrack*>(value);
    }
    if (readNow(PlayerParameter_Run) == 1.0f) {
        // Under vinyl control the track waits for the next Cue.
        if (newTrack && readNow(PlayerParameter_VinylScratchOn) == 1.0f && !vinylLoadPending_.load()) {
            {
                std::lock_guard guard(trackMutex_);
                pendingTrack_ = ZvObjectPtr<ZvTrack>(newTrack);
            }
            vinylLoadPending_.store(true);
            setOwn(PlayerParameter_Cue, 1.0f);
        }
        return true;
    }
    trackGain_.store(0.0f);
    setOwn(PlayerParameter_OutputGainInDb, 0.0f);
    playerUnit_->setProperty(P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0,
                             ZvNumber::numberWithFloat(kNormalFramesPerPoint, 2).get());
    if (newTrack) {
        ZvObjectPtr<ZvNumber> gain = newTrack->replayGain();
        trackGain_.store(gain ? gain->floatValue() : 0.0f);
        trackLoading_.store(true);
    }
    postLoad(newTrack, true);
    return true;
}

void ZvControllerPlayer::postLoad(ZvTrack* newTrack, bool requested)
{
    {
        std::lock_guard hold(loadQueueMutex_);
        loadQueue_.push_back({ZvObjectPtr<ZvTrack>(newTrack), requested});
    }
    // Posted even on the main thread, so loads run in the order they were asked for and after
    // the action that asked has returned. A load is never lost to a full queue: the next update
    // tick runs what the post could not.
    if (mainThread_)
        mainThread_->postSelector(&loadTrackOnMainThread, this, nullptr);
}

void ZvControllerPlayer::runQueuedLoads()
{
    for (;;) {
        QueuedLoad next;
        {
            std::lock_guard hold(loadQueueMutex_);
            if (loadQueue_.empty())
                return;
            next = std::move(loadQueue_.front());
            loadQueue_.pop_front();
        }
        ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(2);
        if (next.track)
            info->setObjectForKey(next.track.get(), text(u"Track").get());
        // A new track asked for through the property ends grid editing and stores the old cues;
        // a reload of the same track keeps both.
        if (next.requested)
            info->setObjectForKey(ZvNumber::numberWithBool(true).get(), text(u"Requested").get());
        loadTrack(info.get());
    }
}

int32_t ZvControllerPlayer::loadTrackOnMainThread(ZvObject* deck, ZvObject*)
{
    static_cast<ZvControllerPlayer*>(deck)->runQueuedLoads();
    return 0;
}

void ZvControllerPlayer::emptyDeck(const char16_t* title)
{
    adoptTrack(nullptr);
    playerUnit_->setProperty(P::PlayUnitProperty_Track, kZvAudioUnitScopeGlobal, 0, nullptr);
    trackLoading_.store(false);
    if (playerView_)
        playerView_->setTitleText(text(title).get());
    playerUnit_->setProperty(P::PlayUnitProperty_TrackPath, kZvAudioUnitScopeGlobal, 0, ZvString::string().get());
}

void ZvControllerPlayer::loadTrack(ZvDictionary* userInfo)
{
    // Any load ends a resume that a start left waiting; a start sets it again after its own.
    resume_.store(ZvResume::none);
    // The panel and the cue list belong to this thread: the grid is hidden and the old cues
    // stored here rather than on the thread that asked.
    const bool fromProperty = userInfo && userInfo->objectForKey(text(u"Requested").get());
    if (fromProperty && waveView_) {
        // The editing was the old track's: the next track's editor opens with "Tap" dark, and
        // Shift taps nothing into its grid.
        const bool editing = waveView_->isBeatGridEditing();
        if (editing) {
            waveView_->setBeatGridEditing(false);
            gridEditMode_.store(false);
        }
        if (editing || waveView_->isBeatGridEditShown())
            waveView_->showBeatGridEdit(false);
    }
    ZvObject* requested = userInfo ? userInfo->objectForKey(text(u"Track").get()) : nullptr;
    if (!requested && fromProperty) {
        if (ZvObjectPtr<ZvCues> list = cues())
            list->save();
    }
    if (readNow(PlayerParameter_Run) == 1.0f) {
        trackLoading_.store(false);
        return;
    }
    const uint32_t rate = sampleRate();
    ZvObjectPtr<ZvObject> perPoint;
    playerUnit_->getProperty(perPoint, P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0);
    if (rate != 44100 && numberIn(perPoint.get()) == kNormalFramesPerPoint) {
        playerUnit_->setProperty(P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0,
                                 ZvNumber::numberWithFloat(ZvDecompressor::normalSamplesPerPoint(rate), 2).get());
        playerUnit_->getProperty(perPoint, P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0);
    }
    playStartTime_.store(0.0);
    playStartLocalTime_.store(0.0);
    playStampLocked_.store(false);

    ZvTrack* newTrack = requested && requested->isKindOfClass(&ZvTrack::classRecord)
                            ? static_cast<ZvTrack*>(requested)
                            : nullptr;
    adoptTrack(newTrack);
    playerUnit_->setProperty(P::PlayUnitProperty_Track, kZvAudioUnitScopeGlobal, 0, newTrack);
    if (!newTrack) {
        trackLoading_.store(false);
        if (playerView_) {
            playerView_->setTitleText(ZvString::string().get());
            playerView_->refreshCueList();
            playerView_->setCueState(false);
        }
        if (waveView_) {
            waveView_->setElapsedTimeText(text(u"00:00.00").get());
            waveView_->setRemainingTimeText(text(u"00:00.00").get());
            waveView_->clearWaveform();
            waveView_->setOverviewLength(0);
        }
        playerUnit_->setProperty(P::PlayUnitProperty_TrackPath, kZvAudioUnitScopeGlobal, 0,
                                 ZvString::string().get());
        return;
    }
    const int64_t free = ZvTemporaryFolderFreeBytes();
    if (free >= 0 && free < kLowDiskSpace &&
        !Gui::ZvRunAlert(text(u"Information").get(), text(u"Running low on harddrive space, load anyway ?").get(),
                         false, true)) {
        // The old file would otherwise keep playing under the new track's record.
        emptyDeck(u"");
        return;
    }
    if (playerView_)
        playerView_->setTitleText(text(u"Loading...").get());
    ZvObjectPtr<ZvString> path = newTrack->path();
    if (!path || !ZvFileManager::defaultManager()->isReadableFileAtPath(path.get())) {
        emptyDeck(u"(File not found)");
        return;
    }
    // The player would take a file no decoder opens and stay silent without a word.
    if (!canDecode(path.get())) {
        emptyDeck(u"(File cannot be played)");
        return;
    }
    ZvObjectPtr<ZvNumber> gain = newTrack->replayGain();
    trackGain_.store(gain ? gain->floatValue() : 0.0f);
    ZvController* mixer = engineController(ZvEngine::kElementMixer);
    const bool replayGain = mixer && mixer->isKindOfClass(&ZvControllerMixer::classRecord) &&
                            static_cast<ZvControllerMixer*>(mixer)->useReplayGain();
    setOwn(PlayerParameter_OutputGainInDb, replayGain ? trackGain_.load() : 0.0f);
    // The zoomed waveform draws the beat lines of each part as it arrives from the decoder, at
    // the scale it has then: it gets the resolution the track is read at before the first part.
    if (waveView_)
        waveView_->setFramesPerPoint(int32_t(numberIn(perPoint.get())));
    if (playerUnit_->setProperty(P::PlayUnitProperty_TrackPath, kZvAudioUnitScopeGlobal, 0, path.get())) {
        ZvObjectPtr<ZvNumber> bpm = newTrack->bpm();
        playerUnit_->setProperty(P::PlayUnitProperty_Bpm, kZvAudioUnitScopeGlobal, 0,
                                 bpm ? bpm.get() : ZvNumber::numberWithFloat(0.0f, 2).get());
    }
}

// ---- Panels

void ZvControllerPlayer::setView(ZvControllerView* view)
{
    playerView_ = static_cast<ZvControllerPlayerView*>(view);
    if (!playerView_)
        return;
    playerView_->setController(this);
    playerView_->setPitchSliderRange(kPitchSliderPercent);
    refreshPanelSwitches();
}

void ZvControllerPlayer::setWaveView(ZvControllerWaveView* view)
{
    waveView_ = view;
    {
        // Waits out a hand-over in progress: the caller may free the old view next.
        std::lock_guard hold(workerWaveViewLock_);
        workerWaveView_ = view;
    }
    if (!waveView_)
        return;
    waveView_->setController(this);
    ZvObjectPtr<ZvObject> perPoint;
    playerUnit_->getProperty(perPoint, P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0);
    waveView_->setFramesPerPoint(int32_t(numberIn(perPoint.get())));
}

namespace {

// The installed effects by id for the slots' menus: "None" first, the others in case-blind
// alphabetical order (a dictionary's keys come in no useful order).
ZvObjectPtr<ZvArray> installedPluginNames()
{
    ZvObjectPtr<ZvMutableArray> names = ZvMutableArray::array();
    ZvObjectPtr<ZvDictionary> plugins = ZvVstHost::availablePlugins();
    ZvObjectPtr<ZvArray> keys = plugins ? plugins->allKeys() : nullptr;
    ZvObjectPtr<ZvString> none = ZvString::stringWithWideChars(u"None");
    std::vector<ZvString*> sorted;
    for (uint32_t i = 0; keys && i < keys->count(); ++i) {
        auto* key = dynamic_cast<ZvString*>(keys->objectAtIndex(i));
        if (key && !key->isEqualToString(none.get()))
            sorted.push_back(key);
    }
    // A-Z folded, then the shorter first: a strict order for std::sort.
    const auto folded = [](const ZvString* s) {
        std::u16string text(s->wideChars(), s->length());
        for (char16_t& c : text)
            c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        return text;
    };
    std::sort(sorted.begin(), sorted.end(), [&](ZvString* a, ZvString* b) { return folded(a) < folded(b); });
    names->addObject(none.get());
    for (ZvString* key : sorted)
        names->addObject(key);
    return names;
}

} // namespace

void ZvControllerPlayer::setPluginsView(ZvControllerPluginsView* view)
{
    pluginsView_ = view;
    if (!pluginsView_)
        return;
    pluginsView_->setController(this);
    pluginsView_->setPluginMenus(installedPluginNames().get());
    refreshPanelSwitches();
}

void ZvControllerPlayer::refreshPanelSwitches()
{
    if (playerView_) {
        playerView_->refreshCueList();
        playerView_->setStretchState(readNow(PlayerParameter_TimeStretchEnabled) == 1.0f);
        playerView_->setStretchQuality(readNow(PlayerParameter_HQTimeStretchEnabled) == 1.0f);
        playerView_->setQuantizeState(readNow(PlayerParameter_QuantizeDisabled) == 0.0f);
        playerView_->setLockState(readNow(PlayerParameter_SyncToMaster) == 1.0f);
    }
    if (pluginsView_) {
        for (uint32_t slot = 0; slot < 2; ++slot) {
            ZvObjectPtr<ZvString> id = loadedPluginId(slot);
            pluginsView_->selectPlugin(int32_t(slot), id ? id.get() : text(u"None").get());
        }
    }
}
