// The library controller's notifications (the update tick, autoplay's track ends, the
// pre-listen player, progress, drops and the play log), its events towards the library
// panel's indicators, the panel's controls, and start and stop.
#include "app/library/ZvControllerLibrary.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvControllerServices.h"
#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibraryView.h"
#include "app/library/ZvObjectCast.h"
#include "audio/engine/ZvAudioUnit.h"
#include "audio/tags/ZvTags.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMixerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvIndexSet.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvControl.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <cmath>
#include <thread>

using namespace Zelvora;
using Zelvora::Recordcase::ZvTrack;

namespace {

// The two tick divisors of updateTick: the pre-listen time is redrawn at most every sixth tick,
// and the smartlist and autoplay pass runs on every twelfth.
constexpr int32_t kSixSteps = 6;
constexpr int32_t kTwelveSteps = 12;
// Ticks that a delayed list selection waits. updateTick lowers the count in the same tick that
// sets it, so 10 becomes 9 at once and reaches 0 nine ticks later.
constexpr int32_t kSelectionCountdown = 10;
// Frames taken off the player's position before it is shown as a time; a position of 8192 or less
// reads as zero.
constexpr float kLeadIn = 8192.0f;
// The next three are the stream player's own ids, not library ids. The first two are the numbers
// that setParameter and readParameter pass to the player for Run and TotalFrames.
constexpr uint32_t kStreamPlaying = 2;
constexpr uint32_t kStreamTotalFrames = 3;
constexpr uint32_t kStreamTrackLoaded = 9001;
constexpr uint32_t kMixerPreListenChannel = 3;
// Tested against typeOfList: while a list with this bit is selected, makeFolderList puts the new
// list below it.
constexpr int32_t kGroupBit = 0x1000;
// With one of these bits set in typeOfList, the focused track's key has to be read through
// focusedStaticListTrackKey. selectedTrack tests the same mask.
constexpr int32_t kStaticListBits = 0xF00;
// Up to this many subfolders are named one by one in a folder list's condition; from the eleventh
// on a path range replaces them.
constexpr uint32_t kMostListedSubfolders = 10;

// Shared by every library controller.
std::atomic<int32_t> gSixStep{0};
std::atomic<int32_t> gTwelveStep{0};

// What a panel control asks performAction to do; the control's tag then says to what.
enum Action : int32_t {
    kActionStep = 300,
    kActionPress = 1000,
    kActionToggle = 1002,
    kActionFastSearch = 1009,
};

// Tags with a meaning of their own. In a press, and in a toggle that matches none of its named
// cases, performAction uses the tag itself as the library parameter's id.
enum Tag : int32_t {
    kTagStepUp = 5,
    kTagStepDown = 6,
    kTagWaitlist = 103,
    kTagSmartlist = 104,
    kTagAutoplay = 108,
    kTagShuffle = 109,
};

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

bool named(ZvString* name, const char16_t* value) { return name->isEqualToString(text(value).get()); }

// A missing object and one that is not a number both give 0, so callers cannot tell them from a
// stored zero.
float numberIn(ZvObject* object) noexcept
{
    return object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(object)->floatValue()
                                                                     : 0.0f;
}

// Every folder below `folder` (names starting with "." skipped), depth first.
void collectSubfolders(ZvString* folder, ZvMutableArray* found)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    ZvObjectPtr<ZvArray> entries = files->directoryContentsAtPath(folder);
    // A folder that gives no listing simply adds nothing; the walk goes on with its siblings.
    if (!entries)
        return;
    for (uint32_t i = 0; i < entries->count(); ++i) {
        auto* name = static_cast<ZvString*>(entries->objectAtIndex(i));
        if (name->length() > 0 && name->characterAtIndex(0) == u'.')
            continue;
        // The listing holds bare names, so each is joined to its folder before it is tested and
        // stored as a full path.
        ZvObjectPtr<ZvString> child = folder->stringByAppendingPathComponent(name);
        bool isFolder = false;
        if (files->fileExistsAtPath(child.get(), &isFolder) && isFolder) {
            // The folder is added before its own subfolders, so a parent comes ahead of its
            // children in the result.
            found->addObject(child.get());
            collectSubfolders(child.get(), found);
        }
    }
}

} // namespace

// ---- Notifications

void ZvControllerLibrary::handleNotification(ZvNotification* notification)
{
    ZvString* name = notification ? notification->name() : nullptr;
    if (!name)
        return;
    // Names are compared one after another and the first match ends the search. Work that touches
    // the view from the key list and track end messages is handed to mainThread_ as a static
    // function, with this controller as its first argument.
    if (named(name, u"ZvTracksKeyListRequestedComplete")) {
        if (mainThread_)
            mainThread_->performSelector(&refreshRowsOnMainThread, this, nullptr);
    } else if (named(name, u"ZvTracksKeyListEntireListComplete")) {
        if (mainThread_)
            mainThread_->performSelector(&refreshViewOnMainThread, this, nullptr);
    } else if (named(name, u"ZvUpdateTimer")) {
        // The tick runs directly in the thread that delivers the notification, and it uses the
        // view, which belongs to the GUI thread.
        updateTick();
    } else if (named(name, u"ZvStreamPlayerLoadReady")) {
        // The pre-listen player starts once its track is loaded.
        setParameterAtOffset(LibraryParameter_Run, 0, 0, 1.0f, 0);
    } else if (named(name, u"ZvAutoPlayedTrackEnded")) {
        // The true tells autoplayStep that a track has ended and passes the notification's object
        // along; the periodic call at the end of updateTick passes false and null.
        autoplayStep(true, notification->object());
    } else if (named(name, u"ZvPlayerTrackEnded")) {
        if (mainThread_)
            mainThread_->performSelector(&stopPreListenOnMainThread, this, nullptr);
    } else if (named(name, u"ZvProgressMessage")) {
        showOperationProgress(notification->userInfo());
    } else if (named(name, u"ZvThemeChanged")) {
        if (view_)
            view_->applyTheme();
    } else if (named(name, u"recordcaseDropFiles")) {
        dropFiles(notification->userInfo());
    } else if (named(name, u"ZvUpdatePlayLog")) {
        recordPlay(notification->userInfo());
    }
}

int32_t ZvControllerLibrary::refreshRowsOnMainThread(ZvObject* controller, ZvObject*)
{
    auto* self = static_cast<ZvControllerLibrary*>(controller);
    // The view is tested here and not when the call is posted, because it can be gone by the time
    // the GUI thread gets to it.
    if (self->view_)
        self->view_->refreshRows(false);
    return 0;
}

int32_t ZvControllerLibrary::refreshViewOnMainThread(ZvObject* controller, ZvObject*)
{
    static_cast<ZvControllerLibrary*>(controller)->refreshView();
    return 0;
}

int32_t ZvControllerLibrary::stopPreListenOnMainThread(ZvObject* controller, ZvObject*)
{
    auto* self = static_cast<ZvControllerLibrary*>(controller);
    // FastFwd at 0 sets the player's speed back to 1.0, so a track that ended during fast search
    // does not leave the next one at ten times speed. Stop then clears the run state and the
    // position.
    self->setParameterAtOffset(LibraryParameter_FastFwd, 0, 0, 0.0f, 0);
    self->setParameterAtOffset(LibraryParameter_Stop, 0, 0, 1.0f, 0);
    return 0;
}

void ZvControllerLibrary::showOperationProgress(ZvDictionary* info)
{
    if (!view_)
        return;
    // A message without a dictionary resets the display to 0 of 0.
    if (!info) {
        view_->showOperationProgress(0, 0);
        return;
    }
    // Messages that carry this key are left out of the track counter.
    if (info->objectForKey(text(u"ProgressOperation").get()))
        return;
    const auto index = int32_t(numberIn(info->objectForKey(text(u"TrackIdx").get())));
    const auto total = int32_t(numberIn(info->objectForKey(text(u"TotNumTracks").get())));
    // The view's answer is the way to cancel: false stops the list's running operation.
    if (!view_->showOperationProgress(index, total) && playlist_)
        playlist_->cancelOperation();
}

void ZvControllerLibrary::updateTick()
{
    const int32_t six = (gSixStep.load() + 1) % kSixSteps;
    const int32_t twelve = (gTwelveStep.load() + 1) % kTwelveSteps;
    gSixStep.store(six);
    gTwelveStep.store(twelve);
    // These two calls come ahead of the view test, so plug-ins are ticked and a finished scanner
    // is collected even when no view is attached.
    ZvTickInputPlugins();
    reapFinishedScanner();

    // A countdown is armed on a twelfth tick and not while another is running, so selections made
    // in quick succession do not restart it.
    if (twelve == 0 && displayCountdown_ == 0 && pendingDelayedSelections() > 0)
        displayCountdown_ = kSelectionCountdown;
    if (displayCountdown_ > 0) {
        --displayCountdown_;
        if (displayCountdown_ == 0) {
            // Each finished countdown takes one pending selection away. With two pending, the
            // first countdown leaves 1 and ends the tick here; the second leaves 0 and loads the
            // list. The name is read from the view at that moment, so the latest selection is the
            // one loaded.
            if (finishDelayedSelection() == 0 && view_ && playlist_) {
                listPositionCacheFlag_ = false;
                listPositionCache_ = -1;
                playlist_->selectList(view_->currentPlaylistName().get());
                refreshView();
            } else {
                return;
            }
        }
    }
    if (!view_)
        return;
    view_->tick();
    float position = 0.0f;
    getParameter(LibraryParameter_Position, 0, 0, &position);
    const uint32_t rate = streamFormat_.sampleRate;
    // The time is redrawn when the position has moved since the last drawing, on a sixth tick, and
    // with a known sample rate, which is the divisor below.
    if (double(position) != preListenPositionShown_ && six == 0 && rate != 0) {
        preListenPositionShown_ = position;
        // At 44100 Hz a position of 2896742 less 8192 is 2888550 frames, or 65.5 seconds. Whole
        // seconds are 65, giving 1 minute and 5 seconds, and the rest gives 50 hundredths: "
        // 01:05.50". The max keeps positions inside the lead-in from turning negative.
        const double seconds = std::max(double(position) - kLeadIn, 0.0) / rate;
        const auto whole = int32_t(seconds);
        view_->setPreListenTime(ZvString::stringWithFormat(u" %02d:%02d.%02d", whole / 60, whole % 60,
                                                           int32_t((seconds - whole) * 100.0))
                                    .get());
    }
    if (twelve != 0) {
        // A mix now waiting for its deck starts as soon as the deck can (the step gives it on
        // the twelfth tick).
        giveMixNowStart(ZvControllerTimeNow());
        return;
    }
    if (view_->isSmartlistShown()) {
        const int32_t row = view_->currentRow();
        // The smartlist gets a track key once the row has rested for a full pass. Moving from row
        // 3 to row 7, the first pass just stores 7, the second finds it unchanged and sends the
        // key, and later passes are held back by the flag until the row moves or the cache is
        // reset.
        if (row == listPositionCache_ && !listPositionCacheFlag_ && playlist_) {
            if (playlist_->typeOfList(nullptr) & kStaticListBits) {
                if (ZvObjectPtr<ZvString> key = view_->focusedStaticListTrackKey())
                    view_->setSmartlistTrackKey(ZvString::stringWithFormat(u"%d", key->intValue()).get());
            } else {
                // Unlike the static list branch, which sends nothing without a key, this one sends
                // "0" when no track has the focus.
                ZvObjectPtr<ZvString> key = view_->focusedTrackKey();
                view_->setSmartlistTrackKey(ZvString::stringWithFormat(u"%d", key ? key->intValue() : 0).get());
            }
            std::this_thread::yield();
        }
        // The comparison must come before the next line stores the new row; the other way round it
        // would always find them equal and no key would be sent.
        listPositionCacheFlag_ = view_->currentRow() == listPositionCache_;
        listPositionCache_ = view_->currentRow();
    }
    autoplayStep(false, nullptr);
}

void ZvControllerLibrary::recordPlay(ZvDictionary* info)
{
    // With the play log off nothing below happens: no play is marked, no tag is written and the
    // waitlist keeps its tracks.
    if (!trackLog_ || !info || !view_)
        return;
    ZvObject* object = info->objectForKey(text(u"ZvUpdatePlayCountTrack").get());
    ZvTrack* track = object && object->isKindOfClass(&ZvTrack::classRecord) ? static_cast<ZvTrack*>(object) : nullptr;
    if (track && playlist_) {
        ZvObject* started = info->objectForKey(text(u"ZvUpdatePlayCountStartTime").get());
        ZvObject* length = info->objectForKey(text(u"ZvEstimatedTrackLength").get());
        // A start time that is missing or not a number is passed as 0.0, and so is a missing
        // length.
        track->markPlayed(autoPlayMode_.load() != 0,
                          started && started->isKindOfClass(&ZvNumber::classRecord)
                              ? static_cast<ZvNumber*>(started)->doubleValue()
                              : 0.0,
                          numberIn(length));
        // Marking a play can take a track out of the never played ones, so their counts must not
        // be kept.
        playlist_->invalidateNeverPlayedCounts();
        if (playCountToTag_) {
            ZvObjectPtr<ZvString> path = track->path();
            if (ZvObjectPtr<Tags::ZvTags> tags = path ? Tags::ZvTags::tagsWithPath(path.get()) : nullptr) {
                // The reload comes before the count is read, so the file's tag is written from the
                // library's count and not from what this object held earlier.
                track->reload();
                ZvObjectPtr<ZvNumber> count = track->playCount();
                tags->setTag(ZvNumber::numberWithInt(count ? count->intValue() : 0).get(), text(u"tagPlayCount").get());
            }
        }
        ZvObjectPtr<ZvNumber> key = track->key();
        // Played tracks leave the waitlist here just while autoplay is off, and when the option
        // asks for it. A track without a key cannot be looked up there.
        if (autoPlayMode_.load() == 0 && deleteFromWaitlistOnPlayCountIncrease_ && key) {
            playlist_->removeFromWaitList(key->intValue());
            view_->reloadWaitlist(true);
        }
        view_->trackPlayed(ZvString::stringWithFormat(u"%d", key ? key->intValue() : 0).get());
    }
    // Bit 0x20 of the list type decides the refresh argument, as in clearPlayLog. The rows are
    // refreshed even if the message named no usable track.
    const int32_t type = playlist_ ? playlist_->typeOfList(nullptr) : 0;
    view_->refreshRows((type & 0x20) == 0x20);
}

// ---- Dropped files and folders

ZvObjectPtr<ZvString> ZvControllerLibrary::folderListCondition(const ZvString* folder, const ZvArray* subfolders)
{
    // Quotes inside a path are escaped first, so that a folder name containing one cannot end the
    // quoted value early and break the condition.
    auto quoted = [](const ZvString* path) {
        ZvObjectPtr<ZvMutableString> escaped = path->stringByEscapingQuotes();
        return ZvObjectPtr<ZvString>(escaped.get());
    };
    ZvObjectPtr<ZvString> self = quoted(folder);
    const uint32_t count = subfolders ? subfolders->count() : 0;
    // Naming each folder would lengthen the condition with every subfolder, while the range keeps
    // its size fixed. For "/Music/Rock" it takes that path and those from "/Music/Rock/" up to
    // "/Music/Rock0". Folders with a leading dot, which collectSubfolders skips, fall inside this
    // range too.
    if (count > kMostListedSubfolders) {
        // The folder itself and everything below "<folder>/": from "<folder>/" up to, not
        // including, "<folder>0", the character after "/". Siblings sharing the name's start
        // ("Rock Classics" beside "Rock") stay out.
        return ZvString::stringWithFormat(u"(PathOnly=[[_x22_]]%S[[_x22_]] or (PathOnly >= [[_x22_]]%S/[[_x22_]] "
                                          u"and PathOnly < [[_x22_]]%S0[[_x22_]]))",
                                          self.get(), self.get(), self.get());
    }
    std::u16string clause = u"( ";
    // Each subfolder's term ends in "or", so another term has to follow it. The folder's own term
    // closes the clause, which also keeps it valid with no subfolders at all.
    for (uint32_t i = 0; i < count; ++i) {
        ZvObjectPtr<ZvString> child = quoted(static_cast<ZvString*>(subfolders->objectAtIndex(i)));
        ZvObjectPtr<ZvString> part = ZvString::stringWithFormat(u"(PathOnly=[[_x22_]]%S[[_x22_]]) or\r\n", child.get());
        clause.append(part->wideChars(), part->length());
    }
    ZvObjectPtr<ZvString> last = ZvString::stringWithFormat(u"(PathOnly=[[_x22_]]%S[[_x22_]]) )", self.get());
    clause.append(last->wideChars(), last->length());
    return ZvString::stringWithCharacters(clause.data(), uint32_t(clause.size()));
}

void ZvControllerLibrary::makeFolderList(ZvString* folder)
{
    if (!playlist_)
        return;
    ZvObjectPtr<ZvString> name = folder->lastPathComponent();
    // A folder whose last component is missing, empty or holds a colon, such as a drive's "C:",
    // gets no list.
    if (!name || name->length() == 0 || name->rangeOfString(text(u":").get()).length > 0)
        return;
    ZvObjectPtr<ZvObject> names;
    getProperty(names, LibraryProperty_PlaylistNames, 0, 0);
    // 0x7FFFFFFF is indexOfObject's answer for "not found". If the folder's name is already among
    // the lists, nothing is saved and the subfolder walk is spared.
    if (names && names->isKindOfClass(&ZvArray::classRecord) && static_cast<ZvArray*>(names.get())->indexOfObject(name.get()) != 0x7FFFFFFF)
        return;
    ZvObjectPtr<ZvMutableArray> subfolders = ZvMutableArray::arrayWithCapacity(50);
    collectSubfolders(folder, subfolders.get());
    ZvObjectPtr<ZvString> condition = folderListCondition(folder, subfolders.get());
    ZvObjectPtr<ZvString> current = view_ ? view_->currentPlaylistName() : nullptr;
    ZvObjectPtr<ZvString> listName = name;
    // The new list goes beside or below the selected one. For a folder "Rock": with the group
    // "House" selected it becomes "House/Rock", with "House/Deep" selected also "House/Rock", and
    // with an ungrouped list selected plain "Rock".
    if (current) {
        ZvObjectPtr<ZvArray> parts = current->componentsSeparatedByString(text(u"/").get());
        if (playlist_->typeOfList(nullptr) & kGroupBit)
            listName = ZvString::stringWithFormat(u"%S/%S", current.get(), name.get());
        else if (parts && parts->count() >= 2)
            listName = ZvString::stringWithFormat(u"%S/%S", static_cast<ZvString*>(parts->objectAtIndex(0)), name.get());
    }
    playlist_->saveSmartList(listName.get(), condition.get(), text(u"Key").get(), false);
}

void ZvControllerLibrary::dropFiles(ZvDictionary* info)
{
    if (!info)
        return;
    // The scanner is stopped for the whole import and started again at the end. A return added in
    // between would leave it stopped.
    stopScanner();
    ZvObjectPtr<ZvMutableArray> paths = ZvMutableArray::arrayWithCapacity(10);
    ZvFileManager* files = ZvFileManager::defaultManager();
    for (int32_t i = 0;; ++i) {
        // Paths are numbered from "path 0" without gaps: the first missing or non-string entry
        // ends the loop, and entries after it are not seen.
        ZvObject* path = info->objectForKey(ZvString::stringWithFormat(u"path %d", i).get());
        if (!path || !path->isKindOfClass(&ZvString::classRecord))
            break;
        auto* folder = static_cast<ZvString*>(path);
        bool isFolder = false;
        // The list can be made before the import because it stores a condition on paths, not
        // tracks. The folder still goes into the paths to be added.
        if (files->fileExistsAtPath(folder, &isFolder) && isFolder)
            makeFolderList(folder);
        paths->addObject(folder);
        std::this_thread::yield();
    }
    addFilesToLibrary(parseFileNameType_, textSearchColumnIndexes().get(), paths.get());
    // Lists made for dropped folders appear in the tree with this reload.
    if (view_)
        view_->reloadPlaylistTree();
    startScanner(false);
}

// ---- Events

void ZvControllerLibrary::audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    std::this_thread::yield();
    const float value = event->value;
    if (event->unit == this && event->kind == AudioUnit::kZvAudioUnitEventPropertyChange) {
        // No real position equals -1, so the next redraw in updateTick shows the time of the new
        // track even if its position matches the old one.
        if (event->id == LibraryProperty_CasePlayerTrack)
            preListenPositionShown_ = -1.0;
        return;
    }
    if (event->unit == streamPlayer_.get()) {
        if (event->kind == AudioUnit::kZvAudioUnitEventPropertyChange) {
            ZvObjectPtr<ZvTrack> loaded = casePlayerTrack();
            // Other property changes of the player are ignored, as is a load that is reported when
            // no track is set.
            if (event->id != kStreamTrackLoaded || !loaded)
                return;
            ZvController* mixer = ZvEngine::sharedEngine()
                                      ? ZvEngine::sharedEngine()->controller(ZvEngine::kElementMixer)
                                      : nullptr;
            const bool replayGain = mixer && mixer->isKindOfClass(&ZvControllerMixer::classRecord) &&
                                    static_cast<ZvControllerMixer*>(mixer)->useReplayGain();
            ZvObjectPtr<ZvNumber> gain = loaded->replayGain();
            // The pre-listen volume is written for each loaded track. Without replay gain it is
            // set to 0.0, so the gain of the track before does not stay in force.
            if (mixer)
                mixer->setParameterAtOffset(MixerParameter_InputPostFaderVolume, 1, kMixerPreListenChannel,
                                            replayGain && gain ? gain->floatValue() : 0.0f, 0);
            // Listeners hear of the new track after its gain has been sent to the mixer.
            notifyProperty(LibraryProperty_CasePlayerTrack, 0, 0);
            return;
        }
        if (event->id == kStreamPlaying && view_) {
            view_->setPlayIndicator(value == 1.0f);
            view_->setPauseIndicator(value != 1.0f);
        } else if (event->id == kStreamTotalFrames) {
            // The player's length is passed on as the library's own parameter, so listeners need
            // not know the player.
            parameterListeners().notify(this, LibraryParameter_TotalFrames, 0, 0, value);
        }
        return;
    }
    if (event->unit != this || !view_)
        return;
    // From here on the events are the controller's own parameter changes, and the indicators
    // follow them whichever control or plug-in caused them.
    switch (event->id) {
    case LibraryParameter_Run:
        view_->setPlayIndicator(value == 1.0f);
        view_->setPauseIndicator(value != 1.0f);
        break;
    case LibraryParameter_Stop:
        view_->setPlayIndicator(value != 1.0f);
        view_->setPauseIndicator(value == 1.0f);
        break;
    case LibraryParameter_FastFwd:
        view_->setFastForwardIndicator(value == 1.0f);
        break;
    case LibraryParameter_FastRev:
        view_->setRewindIndicator(value == 1.0f);
        break;
    case LibraryParameter_AutoPlay:
        // Leaving autoplay also puts out the mix indicator. The modes are 0 for off, 1 for
        // autoplay and 2 for shuffle, so at most one of the two indicators below is lit.
        if (value == 0.0f)
            view_->setMixIndicator(false);
        view_->setAutoplayIndicator(value == 1.0f);
        view_->setShuffleIndicator(value == 2.0f);
        break;
    case LibraryParameter_MixNow:
        view_->setMixIndicator(value == 1.0f);
        break;
    default:
        break;
    }
}

// ---- The library panel's controls

bool ZvControllerLibrary::performAction(int32_t action, ZvObject* sender)
{
    // A sender that is not a control is ignored. The result is true in every case, so it does not
    // tell whether anything was done.
    auto* control = dynamic_cast<Gui::ZvControl*>(sender);
    if (!control)
        return true;
    const int32_t tag = control->tag();
    // Toggles work from the scheduled value instead of getParameter.
    auto scheduled = [this](uint32_t id) {
        float value = 0.0f;
        uint32_t offset = 0;
        getScheduledParameter(id, 0, 0, &value, &offset);
        return value;
    };
    switch (action) {
    case kActionStep:
        // Up is -1 and down is +1, which performViewAction later turns into one step in that
        // direction.
        if (tag == kTagStepUp || tag == kTagStepDown)
            setParameterAtOffset(LibraryParameter_TrackStep, 0, 0, tag == kTagStepUp ? -1.0f : 1.0f, 0);
        break;
    case kActionPress:
        // A press sends 0.0 to the parameter named by the tag. For MixNow that is the value that
        // starts the mix.
        setParameterAtOffset(uint32_t(tag), 0, 0, 0.0f, 0);
        break;
    case kActionToggle:
        if (tag == kTagWaitlist) {
            if (view_)
                view_->showWaitlist(!view_->isWaitlistShown());
        } else if (tag == kTagSmartlist) {
            if (view_)
                view_->showSmartlist(!view_->isSmartlistShown());
        } else if (tag == kTagAutoplay) {
            // Pressed during shuffle (2) this switches to plain autoplay (1), not off; the shuffle
            // button likewise goes from 1 to 2.
            setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, scheduled(LibraryParameter_AutoPlay) == 1.0f ? 0.0f : 1.0f, 0);
        } else if (tag == kTagShuffle) {
            if (autoPlayCurrentViewMode_)
                Gui::ZvRunAlert(text(u"Information").get(),
                                text(u"Shuffle autoplay not available in current view mode autoplay.").get(), false,
                                false);
            else
                setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, scheduled(LibraryParameter_AutoPlay) == 2.0f ? 0.0f : 2.0f, 0);
        } else if (tag == int32_t(LibraryParameter_Run)) {
            ZvObjectPtr<ZvObject> selected;
            getProperty(selected, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0);
            ZvTrack* chosen = selected && selected->isKindOfClass(&ZvTrack::classRecord)
                                  ? static_cast<ZvTrack*>(selected.get())
                                  : nullptr;
            ZvObjectPtr<ZvTrack> loaded = casePlayerTrack();
            ZvObjectPtr<ZvString> loadedPath = loaded ? loaded->path() : nullptr;
            ZvObjectPtr<ZvString> chosenPath = chosen ? chosen->path() : nullptr;
            // Tracks are compared by path, so two objects for the same file count as the same
            // track. If the chosen one is loaded, Run flips between 0 and 1; otherwise it is
            // loaded, and playback begins when ZvStreamPlayerLoadReady arrives.
            if (loadedPath && chosenPath && loadedPath->isEqualToString(chosenPath.get()))
                setParameterAtOffset(LibraryParameter_Run, 0, 0, 1.0f - scheduled(LibraryParameter_Run), 0);
            else if (chosen)
                setProperty(LibraryProperty_CasePlayerTrack, 0, 0, chosen);
        } else if (tag == int32_t(LibraryParameter_Stop)) {
            setParameterAtOffset(LibraryParameter_Stop, 0, 0, 1.0f, 0);
        } else {
            setParameterAtOffset(uint32_t(tag), 0, 0, 1.0f - scheduled(uint32_t(tag)), 0);
        }
        break;
    case kActionFastSearch:
        if (!view_)
            break;
        if (tag == int32_t(LibraryParameter_FastFwd)) {
            // The indicator holds the state of the fast search button: it is flipped first, and
            // its new state is what gets sent.
            view_->setFastForwardIndicator(!view_->fastForwardIndicator());
            setParameterAtOffset(LibraryParameter_FastFwd, 0, 0, view_->fastForwardIndicator() ? 1.0f : 0.0f, 0);
        } else if (tag == int32_t(LibraryParameter_FastRev)) {
            view_->setRewindIndicator(!view_->rewindIndicator());
            setParameterAtOffset(LibraryParameter_FastRev, 0, 0, view_->rewindIndicator() ? 1.0f : 0.0f, 0);
        }
        break;
    default:
        break;
    }
    return true;
}

// ---- Tables of the library panel

int32_t ZvControllerLibrary::rowCount(ZvObject* table)
{
    auto* control = dynamic_cast<Gui::ZvControl*>(table);
    if (!control)
        return 0;
    // Tag 100 is the table of playlist models and tag 200 the cached memory table; objectValue
    // uses the same two numbers.
    if (control->tag() == 100)
        return playlistModels_ ? int32_t(playlistModels_->count()) : 0;
    if (control->tag() == 200)
        return memoryTableCache_ ? memoryTableCache_->rowCount() : 0;
    return 0;
}

ZvObjectPtr<ZvObject> ZvControllerLibrary::objectValue(ZvObject* table, ZvObject* column, int32_t row)
{
    auto* control = dynamic_cast<Gui::ZvControl*>(table);
    if (control && control->tag() == 100 && playlistModels_ && row >= 0 && uint32_t(row) < playlistModels_->count())
        if (ZvObjectPtr<ZvString> name =
                static_cast<Recordcase::ZvPlaylist*>(playlistModels_->objectAtIndex(uint32_t(row)))->listName())
            return ZvObjectPtr<ZvObject>(name.get());
    if (control && control->tag() == 200 && memoryTableCache_) {
        // The column comes as a number or as text. For the text "3" numberIn gives 0, so the
        // text's own value 3 is used; a null column means column 0.
        const auto index = int32_t(numberIn(column) != 0.0f || !column || !column->isKindOfClass(&ZvString::classRecord)
                                       ? numberIn(column)
                                       : float(static_cast<ZvString*>(column)->intValue()));
        if (ZvObjectPtr<ZvString> value = memoryTableCache_->valueAt(index, row))
            return ZvObjectPtr<ZvObject>(value.get());
    }
    // Cells outside the data or without a value give an empty string, not null.
    return ZvString::string();
}

void ZvControllerLibrary::setCachedTable(Database::ZvMemoryTable* table)
{
    memoryTableCache_ = ZvObjectPtr<Database::ZvMemoryTable>(table);
}

bool ZvControllerLibrary::canDragRows(ZvObject* table, ZvIndexSet* rows)
{
    return rowCount(table) > 0 && rows && rows->count() > 0;
}

void ZvControllerLibrary::dragRows(ZvObject* table, ZvIndexSet* rows)
{
    auto* control = dynamic_cast<Gui::ZvControl*>(table);
    if (!control || control->tag() != 200 || !memoryTableCache_ || !rows || !playlist_)
        return;
    // Dragging rows out of the table takes their tracks out of the library.
    auto keys = ZvMutableIndexSet::indexSet();
    // All keys are gathered before anything is deleted, since the row numbers refer to the table
    // as it is now.
    for (uint32_t row = rows->firstIndex(); row != ZvNotFound; row = rows->indexGreaterThanIndex(row)) {
        ZvObjectPtr<ZvString> key = memoryTableCache_->valueAt(0, int32_t(row));
        // Column 0 holds the track key as text. Fractions are cut off, and rows with a missing,
        // zero or negative key are left out.
        const auto trackKey = key ? int64_t(std::trunc(key->doubleValue())) : 0;
        if (trackKey > 0)
            keys->addIndex(uint32_t(trackKey));
    }
    if (playlist_->deleteTracks(keys.get()) && view_)
        view_->reloadData();
}

// ---- Start and stop

bool ZvControllerLibrary::start()
{
    if (playlistModels_)
        for (uint32_t i = 0; i < playlistModels_->count(); ++i)
            static_cast<Recordcase::ZvPlaylist*>(playlistModels_->objectAtIndex(i))->startWorker();
    // A player that is already running makes this return false, though the list workers above have
    // been started by then.
    ZvObjectPtr<ZvObject> running;
    streamPlayer_->getProperty(running, AudioUnit::kZvAudioUnitPropertyRunning, 0, 0);
    if (numberIn(running.get()) != 0.0f)
        return false;
    if (!streamPlayer_->start())
        return false;
    // Cleared after the player has started; while it is set, waitForMainThread gives up its waits.
    controllerStopped_ = false;
    return true;
}

bool ZvControllerLibrary::stop()
{
    // Set before the workers are stopped, so threads waiting for the GUI thread see the stop and
    // give up.
    controllerStopped_ = true;
    if (playlistModels_)
        for (uint32_t i = 0; i < playlistModels_->count(); ++i)
            static_cast<Recordcase::ZvPlaylist*>(playlistModels_->objectAtIndex(i))->stopWorker();
    return streamPlayer_->stop();
}
