// Library parameters, property reads, settings, the preference switches and the GUI-thread
// halves of the view gestures.
#include "app/library/ZvControllerLibrary.h"

#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibraryView.h"
#include "app/library/ZvLibraryIdPolicy.h"
#include "app/library/ZvObjectCast.h"
#include "foundation/ZvMainThreadRequest.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvWindowState.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvSource.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <iterator>

using namespace Zelvora;
using namespace Zelvora::Recordcase;

namespace {

// Both the list shown when no other name is known and the one a search falls back to. It is looked
// up by name in the tree and the model, so it has to match the list's name there.
constexpr char16_t allTracksName[] = u"All Tracks";
// How long a plug-in thread waits for the GUI thread to answer a read of the view or the list.
constexpr double mainThreadReadSeconds = 5.0;
// The most selections that can be pending. Each one costs updateTick a countdown, so the limit
// bounds how long a burst of selections delays the loading of the list.
constexpr int32_t maximumDelayedSelections = 2;
// One count for the whole process: selectPlaylist raises it and updateTick lowers it through
// finishDelayedSelection.
std::atomic<int32_t> delayedSelections{0};

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObjectPtr<ZvObject> number(int32_t value) { return ZvNumber::numberWithInt(value); }
ZvObjectPtr<ZvObject> flag(bool value) { return ZvNumber::numberWithBool(value); }

// Changes just the pointer's type; a null value stays null, which property reads pass on as "no
// answer".
template <class T> ZvObjectPtr<ZvObject> asObject(ZvObjectPtr<T> value) { return ZvObjectPtr<ZvObject>(value.get()); }

// Settings that go through setProperty when restored, in the order they are applied.
struct SettingKey
{
    // The key in the saved dictionary. It must be spelled as in saveSettings, or the value is
    // saved but not found again.
    const char16_t* name;
    uint32_t property;
};
// Sorting, font size and fade time are not in this table: the first is set directly in
// restoreSettings, the other two belong to the view and are restored in setView.
constexpr SettingKey restoredSettings[] = {
    {u"AutoplayFadeOutLength", LibraryProperty_AutoplayFadeOutLength},
    {u"AutoplayMixEndSec", LibraryProperty_AutoplayMixEndSec},
    {u"MatchOnLoadPercentDiff", LibraryProperty_MatchOnLoadPercentDiff},
    {u"MatchOnLoadInAutoplayOnly", LibraryProperty_MatchOnLoadInAutoplayOnly},
    {u"NextTrackLoad", LibraryProperty_NextTrackLoad},
    {u"AutoPlayCurrentViewMode", LibraryProperty_AutoPlayCurrentViewMode},
    {u"AutoAllTracksOnSearch", LibraryProperty_AutoSelectAllTracksOnSearch},
    {u"DelFromWaitlistOnPlaycountInc", LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease},
    {u"ParseFilenameType", LibraryProperty_ParseFileNameType},
    {u"MinimumAutoRepeatTime", LibraryProperty_AutoPlayMinimumRepeatTime},
};

} // namespace

int32_t ZvControllerLibrary::pendingDelayedSelections() noexcept { return delayedSelections.load(); }

int32_t ZvControllerLibrary::finishDelayedSelection() noexcept
{
    int32_t pending = delayedSelections.load();
    // A failed exchange reloads pending with the current count, so the loop tries again with the
    // new value and stops at 0. Two threads cannot take the same selection, and the count does not
    // go negative.
    while (pending > 0 && !delayedSelections.compare_exchange_weak(pending, pending - 1)) {
    }
    // The number still waiting: 2 gives 1, 1 gives 0, and an already empty count also gives 0.
    return std::max(pending - 1, 0);
}

bool ZvControllerLibrary::onMainThread() const noexcept
{
    // Compares thread objects by address. Some of the asserts further down accept a null
    // mainThread_ as well.
    return Threads::ZvThread::currentThread() == mainThread_;
}

bool ZvControllerLibrary::getParameterInfo(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name, uint32_t* unit,
                                           float* first, float* second, float* third, uint32_t* flags,
                                           uint32_t* scope, ZvObjectPtr<ZvString>* description)
{
    return parameters_.infoAtIndex(index, id, name, unit, first, second, third, flags, scope, description);
}

bool ZvControllerLibrary::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (scope != 0 || !value)
        return false;
    // The policy table decides which thread may answer. An id without an entry for reading is
    // refused here and does not reach readParameter.
    switch (ZvLibraryIdPolicies::readOf(ZvLibraryIdKind::Parameter, id)) {
    case ZvAnsweredOn::Nowhere:
        return false;
    case ZvAnsweredOn::GuiThread:
        // Another thread hands the read to the GUI thread and blocks for up to five seconds. The
        // work writes into this call's local variables, so it must not run once the wait has been
        // given up. If there is no answer in time, the caller's value is left untouched.
        if (!onMainThread()) {
            bool answered = false;
            float read = 0.0f;
            if (!waitForMainThread([this, id, &answered, &read] { answered = readParameter(id, &read); },
                                   mainThreadReadSeconds))
                return false;
            *value = read;
            return answered;
        }
        return readParameter(id, value);
    case ZvAnsweredOn::AnyThread:
        return readParameter(id, value);
    }
    return false;
}

bool ZvControllerLibrary::readParameter(uint32_t id, float* value)
{
    switch (id) {
    case LibraryParameter_FocusWaitSmartList:
        assert(onMainThread() && "the view is the GUI thread's");
        *value = (view_ && view_->isSideListFocused()) ? 1.0f : 0.0f;
        return true;
    // MixNow is a button without a lasting state, so it reads as 0.
    case LibraryParameter_MixNow:
        *value = 0;
        return true;
    case LibraryParameter_AllTrackSearchPending:
        *value = allTrackSearchPending_ ? 1.0f : 0.0f;
        return true;
    // The player's own ids are used here: 2 for running, 0 for the position and 3 for the total
    // frames.
    case LibraryParameter_Run:
        return streamPlayer_->getParameter(2, 0, 0, value);
    case LibraryParameter_Position:
        return streamPlayer_->getParameter(0, 0, 0, value);
    case LibraryParameter_TotalFrames:
        return streamPlayer_->getParameter(3, 0, 0, value);
    case LibraryParameter_AutoPlay:
        *value = float(autoPlayMode_.load());
        return true;
    default:
        return false;
    }
}

void ZvControllerLibrary::postViewAction(const char16_t* key, ZvObject* value, const char16_t* secondKey,
                                         ZvObject* secondValue)
{
    // The action travels as a dictionary whose key names the gesture, so one GUI-thread function
    // can serve all of them. A second pair is added just when its key is given.
    auto action = ZvMutableDictionary::dictionaryWithCapacity(2);
    action->setObjectForKey(value, text(key).get());
    if (secondKey)
        action->setObjectForKey(secondValue, text(secondKey).get());
    if (mainThread_)
        mainThread_->performSelector(&ZvControllerLibrary::performViewActionOnMainThread, this, action.get());
}

int32_t ZvControllerLibrary::performViewActionOnMainThread(ZvObject* controller, ZvObject* action)
{
    static_cast<ZvControllerLibrary*>(controller)->performViewAction(static_cast<ZvDictionary*>(action));
    return 0;
}

void ZvControllerLibrary::performViewAction(ZvDictionary* action)
{
    // The view may have been detached between the posting and this call.
    if (!view_ || !action)
        return;
    // Gives null both for a missing key and for a value that is not a number, so the first gesture
    // found below is the one performed.
    auto value = [action](const char16_t* key) { return objectAs<ZvNumber>(action->objectForKey(text(key).get())); };
    if (auto v = value(u"ZvDeleteCurrentFromWaitlist")) {
        if (int32_t(v->floatValue()) == 1)
            view_->deleteCurrentFromWaitlist();
    } else if (auto v = value(u"ZvAddCurrentToWaitlist")) {
        if (int32_t(v->floatValue()) == 1)
            view_->addCurrentToWaitlist();
    } else if (auto v = value(u"ZvStepTrackList")) {
        // The sign gives the direction and the size the number of rows: -3 goes up three, 2 goes
        // down two. Fractions are cut off, and wrapping applies to downward steps alone.
        const float steps = v->floatValue();
        auto wrap = value(u"ZvStepTrackListWrap");
        if (steps < 0)
            view_->stepSelectionUp(int32_t(std::fabs(steps)));
        else
            view_->stepSelectionDown(int32_t(std::fabs(steps)), wrap && wrap->boolValue());
    } else if (auto v = value(u"ZvPageStepTrackList")) {
        // Pages follow the same sign rule as single steps, without wrapping.
        const float pages = v->floatValue();
        if (pages < 0)
            view_->pageSelectionUp(int32_t(std::fabs(pages)));
        else
            view_->pageSelectionDown(int32_t(std::fabs(pages)));
    } else if (value(u"ZvToggleWaitlist")) {
        // While the smartlist is shown this switches to the waitlist; otherwise it shows or hides
        // the waitlist. The next case mirrors it. For these keys their presence counts, not the
        // number stored with them.
        view_->showWaitlist(view_->isSmartlistShown() || !view_->isWaitlistShown());
    } else if (value(u"ZvToggleSmartlist")) {
        view_->showSmartlist(view_->isWaitlistShown() || !view_->isSmartlistShown());
    } else if (value(u"ZvToggleFocus")) {
        // The focus goes to the side list if one is shown and does not have it yet; in all other
        // cases it returns to the track list.
        if (!view_->isSideListFocused() && (view_->isSmartlistShown() || view_->isWaitlistShown()))
            view_->focusWaitSmartlist();
        else
            view_->focusTracklist();
    } else if (value(u"ZvFocusTracklist")) {
        view_->focusTracklist();
    } else if (value(u"ZvFocusWaitSmartlist")) {
        view_->focusWaitSmartlist();
    }
}

bool ZvControllerLibrary::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    // Ids that are not in the parameter table for this scope are refused before any case is tried.
    if (!parameters_.findRow(id, scope))
        return false;
    // Any thread, the audio thread among them (queued events): it only posts, never waits.
    const bool hasView = hasView_.load();
    switch (id) {
    // Element 1 asks for wrapping at the end of the list. As with the other gestures, true is
    // returned even without a view: the id was known, there was just nothing to move.
    case LibraryParameter_TrackStep:
        if (hasView)
            postViewAction(u"ZvStepTrackList", ZvNumber::numberWithFloat(value, 2).get(), u"ZvStepTrackListWrap",
                           flag(element == 1).get());
        return true;
    case LibraryParameter_ToggleWaitlist:
        if (hasView)
            postViewAction(u"ZvToggleWaitlist", flag(true).get());
        return true;
    case LibraryParameter_ToggleSmartList:
        if (hasView)
            postViewAction(u"ZvToggleSmartlist", ZvNumber::numberWithFloat(value, 2).get());
        return true;
    case LibraryParameter_FocusTrackList:
        if (hasView)
            postViewAction(u"ZvFocusTracklist", flag(true).get());
        return true;
    case LibraryParameter_FocusWaitSmartList:
        if (hasView)
            postViewAction(u"ZvFocusWaitSmartlist", flag(true).get());
        return true;
    case LibraryParameter_ToggleFocusWaitlistTracks:
        // Which way to move is decided where the view lives.
        if (hasView)
            postViewAction(u"ZvToggleFocus", flag(true).get());
        return true;
    case LibraryParameter_TrackPageStep:
        if (hasView)
            postViewAction(u"ZvPageStepTrackList", ZvNumber::numberWithFloat(value, 2).get());
        return true;
    case LibraryParameter_AddCurrentTrackSelectionToWaitList:
        if (hasView)
            postViewAction(u"ZvAddCurrentToWaitlist", ZvNumber::numberWithFloat(value, 2).get());
        return true;
    case LibraryParameter_DeleteCurrentTrackSelectionFromWaitList:
        if (hasView)
            postViewAction(u"ZvDeleteCurrentFromWaitlist", ZvNumber::numberWithFloat(value, 2).get());
        return true;
    // The atomic flag stands in for the track itself, so this path does not have to take
    // casePlayerTrackMutex_.
    case LibraryParameter_Run:
        if (casePlayerTrackSet_.load())
            streamPlayer_->setParameter(2, 0, 0, value);
        return true;
    case LibraryParameter_Stop:
        if (casePlayerTrackSet_.load()) {
            // Playback is switched off first and the position then goes back to 0, so the player
            // does not run on from the start.
            streamPlayer_->setParameter(2, 0, 0, 0);
            streamPlayer_->setParameter(0, 0, 0, 0);
        }
        return true;
    // Parameter 1 of the player is its speed. Exactly 1.0 means ten times forward and anything
    // else normal speed; FastRev does the same with -10, so releasing either button returns to
    // 1.0.
    case LibraryParameter_FastFwd:
        if (casePlayerTrackSet_.load())
            streamPlayer_->setParameter(1, 0, 0, value == 1.0f ? 10.0f : 1.0f);
        return true;
    case LibraryParameter_FastRev:
        if (casePlayerTrackSet_.load())
            streamPlayer_->setParameter(1, 0, 0, value == 1.0f ? -10.0f : 1.0f);
        return true;
    case LibraryParameter_MixNow:
        // The release of the button mixes.
        if (value == 0.0f && mainThread_)
            mainThread_->performSelector(&ZvControllerLibrary::mixNowOnMainThread, this, nullptr);
        return true;
    default:
        return false;
    }
}

void ZvControllerLibrary::scheduleParameters(const AudioUnit::ZvAudioUnitParameterEvent* events, uint32_t count)
{
    if (!events)
        return;
    // Events are handled in the order given. Each one may go a different way, depending on its id
    // and on the thread this runs in.
    for (uint32_t i = 0; i < count; ++i) {
        const auto& event = events[i];
        bool goOn = true;
        if (ZvLibraryIdPolicies::writeOf(ZvLibraryIdKind::Parameter, event.parameter) == ZvAnsweredOn::GuiThread &&
            !onMainThread()) {
            if (event.parameter == LibraryParameter_AutoPlay && event.value == 0.0f) {
                // Switching autoplay off is posted, not waited for: a deck's Play pressed on a
                // controller's input thread must not hold that controller's other messages, and
                // the switch must not be refused while the GUI thread waits for the plug-ins. It
                // runs once the GUI thread takes its messages again.
                ZvObjectPtr<ZvControllerLibrary> self(this);
                // The work holds its own reference to the controller and a copy of the event,
                // because the caller's array may be gone when it runs. Later events of the batch
                // can therefore take effect before this one.
                ZvMainThreadRequest::requestWithWork([self, event] { self->scheduleEvent(event); })->post(mainThread_);
                continue;
            }
            // Refused or not answered in time: the event is dropped, the rest go on.
            waitForMainThread([this, &event, &goOn] { goOn = scheduleEvent(event); }, mainThreadReadSeconds);
        } else {
            goOn = scheduleEvent(event);
        }
        // False comes from view commands sent while no view is attached, and it ends the batch:
        // the events after it are not applied. A wait that timed out leaves goOn true.
        if (!goOn)
            return;
    }
}

bool ZvControllerLibrary::scheduleEvent(const AudioUnit::ZvAudioUnitParameterEvent& event)
{
    // View commands do their work here first and are then passed to the base class to be
    // scheduled, except for ApplySearchFilter, which is not passed on. Ids without a case go
    // straight to the base class.
    switch (event.parameter) {
    case LibraryParameter_PlayListStep:
        if (!hasView_.load())
            return false;
        if (mainThread_)
            mainThread_->performSelector(&ZvControllerLibrary::stepPlaylistOnMainThread, this,
                                         ZvNumber::numberWithFloat(event.value, 2).get());
        ZvSchedulingAudioUnit::scheduleParameters(&event, 1);
        return true;
    case LibraryParameter_PlayListExpandCollapseGroup:
        if (!hasView_.load())
            return false;
        // A value of 1.0 toggles the group whose number is in the event's element; other values
        // are scheduled without touching the view.
        if (event.value == 1.0f && mainThread_)
            mainThread_->performSelector(&ZvControllerLibrary::expandGroupOnMainThread, this,
                                         number(int32_t(event.element)).get());
        ZvSchedulingAudioUnit::scheduleParameters(&event, 1);
        return true;
    case LibraryParameter_ApplySearchFilter:
        if (!hasView_.load())
            return false;
        // The filter drives the view and the list model: on the GUI thread (at once there).
        if (mainThread_)
            mainThread_->performSelector(&ZvControllerLibrary::applySearchFilterOnMainThread, this,
                                         number(int32_t(event.element)).get());
        return true;
    case LibraryParameter_AutoPlay:
        // The switch reads the view and the decks.
        assert((onMainThread() || !mainThread_) && "answered on the GUI thread");
        // The base class gets the event just when setAutoPlay accepted the mode, so a refused
        // switch is not recorded as the current value. It still returns true, and the rest of the
        // batch goes on.
        if (setAutoPlay(int32_t(event.value)))
            ZvSchedulingAudioUnit::scheduleParameters(&event, 1);
        return true;
    default:
        ZvSchedulingAudioUnit::scheduleParameters(&event, 1);
        return true;
    }
}

int32_t ZvControllerLibrary::applySearchFilterOnMainThread(ZvObject* controller, ZvObject* element)
{
    // The element says how to filter: 1 passes the text to the model and stops there, other values
    // also reload the view.
    static_cast<ZvControllerLibrary*>(controller)->applySearchFilter(
        uint32_t(static_cast<ZvNumber*>(element)->intValue()));
    return 0;
}

void ZvControllerLibrary::applySearchFilter(uint32_t element)
{
    // Held for the whole filter: the view's calls may take messages that replace the model.
    auto list = sharedList(playlist_);
    if (!view_ || !list)
        return;
    auto search = view_->searchText();
    // Null means that there is no search, and it is handled apart from the automatic move to All
    // Tracks, which needs a text of at least one character.
    if (!search) {
        // An emptied search box shows the whole list again, not the last search's rows.
        list->setSearchText(nullptr, false, false);
        listPositionCache_ = -1;
        listPositionCacheFlag_ = false;
        view_->reloadData();
        return;
    }
    allTrackSearchPending_ = false;
    // The short form: the model takes the text, while the list shown, its rows and the position
    // cache stay as they are.
    if (element == 1) {
        list->setSearchText(search.get(), false, false);
        return;
    }
    auto current = view_->currentPlaylistName();
    if (!current)
        return;
    // The order of the tests matters, since the last one calls the model. It is reached when the
    // option is on, the text is not empty and another list than All Tracks is shown; a false
    // result then moves the search to All Tracks.
    if (autoSelectAllTracksOnSearch_ && search->length() > 0 && !current->isEqualToString(text(allTracksName).get()) &&
        !list->setSearchText(search.get(), false, true)) {
        // Reported while the tree's selection moves to All Tracks: a selection made by the
        // user empties the search box, this one keeps the text it searches for. The refresh
        // clears it again.
        allTrackSearchPending_ = true;
        view_->selectPlaylistNamed(text(allTracksName).get());
        listPositionCache_ = -1;
        listPositionCacheFlag_ = false;
        // The tree's selection alone does not load the list, so the model is switched here and the
        // view refreshed before the text is applied below.
        list->selectList(text(allTracksName).get());
        refreshView();
    }
    // The text is read from the view again, because the steps above may have changed the search
    // box. Row cache and flag are then reset, so the smartlist takes the focused row as a new one.
    list->setSearchText(view_->searchText().get(), false, false);
    listPositionCache_ = -1;
    listPositionCacheFlag_ = false;
    view_->reloadData();
}

void ZvControllerLibrary::refreshView()
{
    if (!view_ || !playlist_)
        return;
    const int32_t type = playlist_->typeOfList(nullptr);
    // Another kind of list can need other columns, so a change of type asks for the headers to be
    // rebuilt. Code elsewhere can ask for the same through the flag, as addFilesToLibrary does
    // after an import that added columns.
    if (type != currentListType_) {
        currentListType_ = type;
        columnHeaderRebuildRequested_ = true;
    }
    if (columnHeaderRebuildRequested_) {
        columnHeaderRebuildRequested_ = false;
        // The model needs its columns before reloadData, which would otherwise fill the view from
        // the old set.
        playlist_->setTrackListColumns(view_->columnNames().get());
        playlist_->setSearchColumns(recordcase_->textSearchColumns().get());
    }
    view_->reloadData();
    view_->setCurrentListType(type);
    allTrackSearchPending_ = false;
    // The row number belongs to the list before. With -1 stored, updateTick sees a new row and
    // sends its track to the smartlist after one pass at rest.
    listPositionCache_ = -1;
}

int32_t ZvControllerLibrary::stepPlaylistOnMainThread(ZvObject* controller, ZvObject* value)
{
    auto* self = static_cast<ZvControllerLibrary*>(controller);
    // The value is cast without a check: scheduleEvent posts a number object here, and other
    // callers have to do the same.
    if (self->view_)
        self->view_->stepPlaylistSelection(int32_t(static_cast<ZvNumber*>(value)->floatValue()));
    return 0;
}

int32_t ZvControllerLibrary::expandGroupOnMainThread(ZvObject* controller, ZvObject* value)
{
    auto* self = static_cast<ZvControllerLibrary*>(controller);
    if (self->view_)
        self->view_->toggleGroup(static_cast<ZvNumber*>(value)->intValue());
    return 0;
}

int32_t ZvControllerLibrary::selectPlaylistOnMainThread(ZvObject* controller, ZvObject* request)
{
    static_cast<ZvControllerLibrary*>(controller)->selectPlaylist(objectAs<ZvDictionary>(request).get());
    return 0;
}

void ZvControllerLibrary::selectPlaylist(ZvDictionary* request)
{
    if (!view_)
        return;
    // Without a request just the tree's selection is set, by a null name. The model is not
    // switched and no selection is left pending.
    if (!request) {
        view_->selectPlaylistNamed(nullptr);
        return;
    }
    // A request without a usable name selects the list already shown, or All Tracks if there is
    // none.
    auto name = objectAs<ZvString>(request->objectForKey(text(u"ZvPlayListName").get()));
    if (!name)
        name = shownListName();
    view_->selectPlaylistNamed(name.get());
    auto noDelay = objectAs<ZvNumber>(request->objectForKey(text(u"ZvSelectNoDelay").get()));
    // Loading at once makes the pending selections pointless, so their count is cleared along with
    // the row cache. The name comes from the view, which by now holds the new selection.
    if (noDelay && noDelay->boolValue() && playlist_) {
        listPositionCache_ = -1;
        listPositionCacheFlag_ = false;
        playlist_->selectList(view_->currentPlaylistName().get());
        delayedSelections = 0;
        refreshView();
    } else {
        // Otherwise the model is switched later by updateTick, which keeps fast stepping through
        // the tree from loading each list on the way. Three quick selections raise the count from
        // 0 to 2; the third leaves it there.
        int32_t pending = delayedSelections.load();
        while (pending < maximumDelayedSelections && !delayedSelections.compare_exchange_weak(pending, pending + 1)) {
        }
    }
}

ZvObjectPtr<ZvString> ZvControllerLibrary::shownListName()
{
    assert((onMainThread() || !mainThread_) && "the view is the GUI thread's");
    // Never null: without a view or a current name the answer is All Tracks.
    auto name = view_ ? view_->currentPlaylistName() : nullptr;
    return name ? name : text(allTracksName);
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::selectedTrack()
{
    if (!view_ || !playlist_)
        return nullptr;
    // Static lists keep the focused track's key in another place than the other lists, so the list
    // type has to be known before the view is asked.
    const bool staticList = (playlist_->typeOfList(nullptr) & 0xF00) != 0;
    auto keyText = staticList ? view_->focusedStaticListTrackKey() : view_->focusedTrackKey();
    // No focused row, or a key of 0 or less, means that no track is selected, and the model is not
    // asked.
    if (!keyText || keyText->intValue() <= 0)
        return nullptr;
    return playlist_->trackWithKey(keyText->intValue());
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::selectedWaitlistTrack()
{
    if (!view_ || !playlist_)
        return nullptr;
    // The waitlist has a focus of its own, so the type of the list shown beside it plays no part
    // here.
    auto keyText = view_->focusedWaitListTrackKey();
    if (!keyText || keyText->intValue() <= 0)
        return nullptr;
    return playlist_->trackWithKey(keyText->intValue());
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::casePlayerTrack() const
{
    // The pointer is copied under the lock, and the copy keeps the track alive for the caller even
    // if another thread replaces it straight afterwards.
    std::lock_guard guard(casePlayerTrackMutex_);
    return casePlayerTrack_;
}

void ZvControllerLibrary::setCasePlayerTrack(ZvObjectPtr<ZvTrack> track)
{
    {
        std::lock_guard guard(casePlayerTrackMutex_);
        // Stored under the same lock as the pointer, so concurrent calls cannot leave the flag
        // describing another call's track. Playback parameters read it without the lock.
        casePlayerTrackSet_.store(bool(track));
        std::swap(casePlayerTrack_, track);
    }
    // The track replaced is released here, outside the lock.
}

ZvObjectPtr<ZvObject> ZvControllerLibrary::readOnMainThread(const std::function<ZvObjectPtr<ZvObject>()>& read)
{
    // On the GUI thread the read runs directly; posting it and waiting would block the very thread
    // that has to answer.
    if (onMainThread())
        return read();
    // Each caller gets its own answer.
    ZvObjectPtr<ZvObject> answer;
    // A refused or late answer gives null, which the caller cannot tell from a property that has
    // no value.
    if (!waitForMainThread([&read, &answer] { answer = read(); }, mainThreadReadSeconds))
        return nullptr;
    return answer;
}

ZvObjectPtr<ZvObject> ZvControllerLibrary::currentListProperty(uint32_t id)
{
    if (!playlist_)
        return nullptr;
    switch (id) {
    case LibraryProperty_TrackSortFieldName:
        return asObject(playlist_->sortColumnName());
    case LibraryProperty_TrackSortDescending:
        return flag(playlist_->sortDescending());
    case LibraryProperty_CurrentPlayListQuerie:
        return asObject(playlist_->whereClause());
    case LibraryProperty_CurrentPlayListQuerieType:
        return number(playlist_->typeOfList(nullptr));
    default:
        return nullptr;
    }
}

bool ZvControllerLibrary::waitForMainThread(std::function<void()> work, double seconds)
{
    auto request = ZvMainThreadRequest::requestWithWork(std::move(work));
    // The wait ends when the work is done, when the time is up, or when the controller or the
    // input plug-ins are stopping. The last two keep a plug-in thread from waiting for a GUI
    // thread that is itself waiting for that thread to end. A false result means that the caller
    // has no answer.
    return request->postAndWait(
        mainThread_, [this] { return controllerStopped_.load() || ZvEngine::isStoppingInputPlugins(); }, seconds);
}

void ZvControllerLibrary::fetchSelectedTrack()
{
    auto browse = playlist_ ? playlist_->browseColumn() : nullptr;
    // With the side list focused and no browse column in use, the waitlist's track is taken;
    // otherwise the track list's. The result stays in a member, from which readProperty returns
    // it.
    if (view_ && view_->isSideListFocused() && (!browse || browse->length() == 0))
        selectedTrackResult_ = selectedWaitlistTrack();
    else
        selectedTrackResult_ = selectedTrack();
}

ZvObjectPtr<ZvObject>& ZvControllerLibrary::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                       uint32_t element)
{
    // Cleared first, so that a read which fails or has no case leaves null and not what the caller
    // passed in.
    value = nullptr;
    switch (ZvLibraryIdPolicies::readOf(ZvLibraryIdKind::Property, id)) {
    case ZvAnsweredOn::Nowhere:
        return ZvController::getProperty(value, id, scope, element);
    case ZvAnsweredOn::GuiThread:
        // The work answers into a variable of its own, and the result is copied out through
        // readOnMainThread. The caller's reference is written here, on the calling thread.
        value = readOnMainThread([this, id, scope, element] {
            ZvObjectPtr<ZvObject> answer;
            return readProperty(answer, id, scope, element);
        });
        return value;
    case ZvAnsweredOn::AnyThread:
        return readProperty(value, id, scope, element);
    }
    return value;
}

ZvObjectPtr<ZvObject>& ZvControllerLibrary::readProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                        uint32_t element)
{
    // Cases marked GuiThread in ZvLibraryIdPolicy.h run on the GUI thread and read the fields
    // directly; the others run on any thread.
    value = nullptr;
    switch (id) {
    // Questions about the sound itself are answered by the pre-listen player under the same ids.
    case AudioUnit::kZvAudioUnitPropertySampleRate:
    case AudioUnit::kZvAudioUnitPropertyStreamFormat:
    case AudioUnit::kZvAudioUnitPropertyElementCount:
    case AudioUnit::kZvAudioUnitPropertyRunning:
    case ZvLibraryIdPolicies::preListenProperty4007:
        return streamPlayer_->getProperty(value, id, scope, element);
    case LibraryProperty_TrackSortFieldName:
    case LibraryProperty_TrackSortDescending:
    case LibraryProperty_CurrentPlayListQuerie:
    case LibraryProperty_CurrentPlayListQuerieType:
        value = currentListProperty(id);
        return value;
    case LibraryProperty_SelectedPlaylist:
        // The field is taken through sharedList, the counterpart of replaceSharedList, with which
        // attachPlaylistModels sets it. The caller holds its own reference even if the model is
        // exchanged meanwhile.
        value = asObject(sharedList(playlist_));
        return value;
    case LibraryProperty_LibraryFileName:
        value = asObject(sharedList(libraryPath_));
        return value;
    case LibraryProperty_PlaylistNames:
    case LibraryProperty_Playlists: {
        auto lists = recordcase_->queryList(sortPlaylists_);
        if (!lists)
            return value;
        // Both ids start from the same query: one returns the entries as dictionaries, the other
        // just their names. Entries without a name are skipped, so the second list can be shorter
        // than the first.
        if (id == LibraryProperty_Playlists) {
            value = asObject(lists);
            return value;
        }
        auto names = ZvMutableArray::arrayWithCapacity(lists->count());
        for (uint32_t i = 0; i < lists->count(); ++i)
            if (auto entry = objectAs<ZvDictionary>(lists->objectAtIndex(i)))
                if (auto* name = entry->objectForKey(text(u"QuerieName").get()))
                    names->addObject(name);
        value = asObject(names);
        return value;
    }
    case LibraryProperty_StaticPlaylists:
        value = asObject(recordcase_->staticListNames());
        return value;
    case LibraryProperty_TrackTableFieldNames:
        value = asObject(sharedList(trackFieldNames_));
        return value;
    case LibraryProperty_TrackTableFieldTypes:
        value = asObject(sharedList(trackFieldTypes_));
        return value;
    case LibraryProperty_SelectedTrack:
        value = asObject(selectedTrack());
        return value;
    case LibraryProperty_SelectedWaitlistTrack:
        value = asObject(selectedWaitlistTrack());
        return value;
    case LibraryProperty_SelectedTrackFromWaitlistOrTrackList:
        // Without a list model the base class answers; with one, the focus decides between
        // waitlist and track list.
        if (!playlist_)
            return ZvController::getProperty(value, id, scope, element);
        fetchSelectedTrack();
        value = asObject(selectedTrackResult_);
        return value;
    case LibraryProperty_AutoplayFadeOutLength:
        value = number(autoplayFadeOutLength_);
        return value;
    case LibraryProperty_AutoplayMixEndSec:
        value = number(autoplayMixEndSec_);
        return value;
    case LibraryProperty_MatchOnLoadPercentDiff:
        value = number(matchOnLoadPercentDiff_);
        return value;
    case LibraryProperty_MatchOnLoadInAutoplayOnly:
        value = flag(matchOnLoadInAutoplayOnly_);
        return value;
    case LibraryProperty_NextTrackLoad:
        value = flag(nextTrackLoad_);
        return value;
    case LibraryProperty_AutoPlayCurrentViewMode:
        value = flag(autoPlayCurrentViewMode_);
        return value;
    case LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease:
        value = flag(deleteFromWaitlistOnPlayCountIncrease_);
        return value;
    case LibraryProperty_TextSearchFieldNames:
        value = asObject(recordcase_->textSearchColumns());
        return value;
    case LibraryProperty_AutoSelectAllTracksOnSearch:
        value = flag(autoSelectAllTracksOnSearch_);
        return value;
    case LibraryProperty_DeleteDeadTrackLinks:
        value = number(deadLinksRemoved_);
        return value;
    case LibraryProperty_FontSize:
        // Font size and fade time live in the view, so without one the answer is null and not a
        // default.
        if (view_)
            value = number(view_->fontSize());
        return value;
    case LibraryProperty_PlayedTrackFadeTime:
        if (view_)
            value = number(view_->playedTrackFadeTime());
        return value;
    case LibraryProperty_CasePlayerTrack:
        value = asObject(casePlayerTrack());
        return value;
    case LibraryProperty_PlayerFocusColor:
        // An element outside the colour array leaves the answer null.
        if (element < std::size(playerFocusColors_))
            value = ZvNumber::numberWithUnsignedInt(playerFocusColors_[element].load());
        return value;
    case LibraryProperty_SortPlaylists:
        value = flag(sortPlaylists_);
        return value;
    case LibraryProperty_ParseFileNameType:
        value = number(parseFileNameType_);
        return value;
    case LibraryProperty_AutoPlayMinimumRepeatTime:
        value = number(autoPlayMinimumRepeatTime_);
        return value;
    default:
        return ZvController::getProperty(value, id, scope, element);
    }
}

void ZvControllerLibrary::restoreSettings(ZvDictionary* settings)
{
    if (!settings)
        return;
    // Values go through setProperty, so they get the same treatment as a change made while
    // running. A key that is missing leaves its setting as it is.
    for (const SettingKey& setting : restoredSettings)
        if (auto* stored = settings->objectForKey(text(setting.name).get()))
            setProperty(setting.property, 0, 0, stored);
    if (auto sort = objectAs<ZvNumber>(settings->objectForKey(text(u"SortPlaylists").get())))
        sortPlaylists_ = sort->boolValue();
}

void ZvControllerLibrary::restoreSettings(const ZvString* key)
{
    auto preferences = programPreferences();
    if (!preferences)
        return;
    // The library's settings are one dictionary stored under the given key; without it nothing is
    // restored.
    auto settings = objectAs<ZvDictionary>(preferences->objectForKey(key));
    if (!settings)
        return;
    restoreSettings(settings.get());
    // This switch lies at the top level of the preferences, not in the dictionary read above.
    if (auto saveToTag = objectAs<ZvNumber>(preferences->objectForKey(text(u"SaveToTag").get())))
        playCountToTag_ = saveToTag->boolValue();
    // What is held now came from the preferences, so there is nothing new to save.
    settingsDirty_ = false;
}

void ZvControllerLibrary::saveSettings(ZvMutableDictionary* settings)
{
    // Keys written here are read back by restoreSettings and setView, so renaming one means
    // changing both sides.
    auto put = [settings](const char16_t* key, ZvObjectPtr<ZvObject> value) {
        settings->setObjectForKey(value.get(), text(key).get());
    };
    put(u"MidiChannel", number(midiChannel_));
    put(u"AutoplayFadeOutLength", number(autoplayFadeOutLength_));
    put(u"MatchOnLoadPercentDiff", number(matchOnLoadPercentDiff_));
    put(u"MatchOnLoadInAutoplayOnly", flag(matchOnLoadInAutoplayOnly_));
    put(u"NextTrackLoad", flag(nextTrackLoad_));
    put(u"AutoPlayCurrentViewMode", flag(autoPlayCurrentViewMode_));
    put(u"AutoplayMixEndSec", number(autoplayMixEndSec_));
    put(u"AutoAllTracksOnSearch", flag(autoSelectAllTracksOnSearch_));
    put(u"DelFromWaitlistOnPlaycountInc", flag(deleteFromWaitlistOnPlayCountIncrease_));
    put(u"SortPlaylists", flag(sortPlaylists_));
    put(u"ParseFilenameType", number(parseFileNameType_));
    put(u"MinimumAutoRepeatTime", number(autoPlayMinimumRepeatTime_));
    // These two are the view's values and can be saved just while it is attached. setView reads
    // them back under the same names.
    if (view_) {
        put(u"FontSize", number(view_->fontSize()));
        put(u"TrackFadeTime", number(view_->playedTrackFadeTime()));
    }
}

void ZvControllerLibrary::saveSettings(const ZvString* key)
{
    auto preferences = programPreferences();
    if (!preferences)
        return;
    auto settings = ZvMutableDictionary::dictionaryWithCapacity(20);
    saveSettings(settings.get());
    // The freshly built dictionary replaces the stored one as a whole; the two are not merged.
    preferences->setObjectForKey(settings.get(), key);
    settingsDirty_ = false;
}

void ZvControllerLibrary::setTrackLog(bool on)
{
    // Takes effect at once, as recordPlay tests it for each play, and is written to the
    // preferences straight away instead of waiting for saveSettings.
    trackLog_ = on;
    if (auto preferences = programPreferences())
        preferences->setObjectForKey(flag(on).get(), text(u"TrackLog").get());
}

void ZvControllerLibrary::setSaveToTag(bool on)
{
    saveToTag_ = on;
    if (auto preferences = programPreferences())
        preferences->setObjectForKey(flag(on).get(), text(u"SaveToTag").get());
}

bool ZvControllerLibrary::setAutoScan(bool on)
{
    // Refused while a library operation is running; neither the switch nor the preference changes
    // then.
    if (libraryOperationRunning_)
        return false;
    autoScan_ = on;
    if (auto preferences = programPreferences())
        preferences->setObjectForKey(flag(on).get(), text(u"AutoScan").get());
    // Switching off withdraws the scan request and returns without waiting for the scanner thread
    // to end.
    if (!on && scannerThread_) {
        libraryOperationRunning_ = true;
        scanRequested_ = false;
    } else if (on && !scannerThread_) {
        // The flag is held around the start, so that a second call arriving meanwhile is refused
        // by the test above.
        libraryOperationRunning_ = true;
        // While the controller is stopping, the choice is stored but no new scanner is started.
        if (!stopInProgress_)
            startScanner(false);
        libraryOperationRunning_ = false;
    }
    return true;
}

void ZvControllerLibrary::clearPlayLog()
{
    if (!playlist_)
        return;
    playlist_->clearPlayLog();
    if (view_) {
        // The rows are redrawn with the same list type bit that recordPlay uses, and the tree is
        // reloaded afterwards.
        view_->refreshRows((playlist_->typeOfList(nullptr) & 0x20) != 0);
        view_->reloadPlaylistTree();
    }
}

bool ZvControllerLibrary::addFilesToLibrary(int32_t parseType, const ZvArray* searchColumns, const ZvArray* paths)
{
    if (!playlist_)
        return false;
    QWidget* frame = Gui::ZvMainFrameWindow();
    // The main window takes no input during the import. It must be enabled again below, so no
    // return may be added in between.
    Gui::ZvEnableWindow(frame, false);
    // Columns are compared by number before and after, since an import can add some to the table.
    // If either list is missing, they count as unchanged.
    const auto columnsBefore = recordcase_->columnNames(text(u"tracks").get());
    int32_t added = 0;
    const bool result = playlist_->addFiles(parseType, searchColumns, paths, &added);
    const auto columnsAfter = recordcase_->columnNames(text(u"tracks").get());
    const bool columnsChanged = columnsBefore && columnsAfter && columnsAfter->count() != columnsBefore->count();
    if (columnsChanged)
        columnHeaderRebuildRequested_ = true;
    // A list takes its track count only when it reloads: without this an empty list stays empty
    // after an import until another list is selected.
    if ((added > 0 || columnsChanged) && view_)
        view_->reloadData();
    Gui::ZvEnableWindow(frame, true);
    // The field lists may still be empty, for instance before the first tracks are in. They are
    // filled here once, and a filled list is left alone.
    if (!trackFieldTypes_ || trackFieldTypes_->count() == 0) {
        replaceSharedList(trackFieldTypes_, recordcase_->columnTypes(text(u"tracks").get()));
        replaceSharedList(trackFieldNames_, recordcase_->columnNames(text(u"tracks").get()));
    }
    return result;
}

void ZvControllerLibrary::setView(ZvControllerView* view)
{
    // A view of another kind gives null and counts as no view, which is also how the view is
    // detached.
    view_ = dynamic_cast<ZvControllerLibraryView*>(view);
    // A copy for other threads: setParameter and scheduleEvent ask this flag instead of touching
    // the view pointer.
    hasView_ = view_ != nullptr;
    if (view_) {
        view_->setController(this);
        // The models outlive a view: a second view shows those already attached, and just the
        // first one, or one that found no lists, looks for them.
        if (!playlist_)
            attachPlaylistModels();
        showAttachedModels();
        // The view's own settings come back from where saveSettings put them.
        if (auto preferences = programPreferences())
            if (auto settings = objectAs<ZvDictionary>(preferences->objectForKey(text(u"Library").get()))) {
                // Each value is applied if it is present and a number; otherwise the view keeps
                // its own.
                if (auto size = objectAs<ZvNumber>(settings->objectForKey(text(u"FontSize").get())))
                    view_->setFontSize(size->intValue());
                if (auto fade = objectAs<ZvNumber>(settings->objectForKey(text(u"TrackFadeTime").get())))
                    view_->setPlayedTrackFadeTime(fade->intValue());
            }
    }
}

void ZvControllerLibrary::attachPlaylistModels()
{
    auto sources = recordcase_->sources();
    playlistModels_ = ZvMutableArray::arrayWithCapacity(10);
    // A null source list is treated like an empty one. Sources of another type, or without a main
    // playlist, are passed over.
    for (uint32_t i = 0; sources && i < sources->count(); ++i) {
        auto* source = sources->objectAtIndex(i);
        auto playlistSource = objectAs<ZvSource>(source);
        if (auto model = playlistSource ? playlistSource->mainPlaylist() : nullptr) {
            model->startWorker();
            playlistModels_->addObject(model.get());
        }
    }
    // With no models playlist_ becomes null, which is why the methods using it test it first.
    if (playlistModels_->count() == 0) {
        replaceSharedList(playlist_, ZvObjectPtr<ZvPlaylist>());
        return;
    }
    // The first model found is the one the panel works with. The others stay in playlistModels_,
    // where start and stop reach their workers.
    replaceSharedList(playlist_, ZvObjectPtr<ZvPlaylist>(static_cast<ZvPlaylist*>(playlistModels_->objectAtIndex(0))));
    // The delegate may have been set before there was a model to give it to; this hands it over
    // now.
    playlist_->setDelegate(playlistDelegate_);
}

void ZvControllerLibrary::showAttachedModels()
{
    if (!view_ || !playlist_)
        return;
    // The order matters: the tree must be filled before something can be selected in it, the model
    // then loads the list that the view names, and the refresh shows its rows and columns.
    view_->reloadPlaylistTree();
    listPositionCache_ = -1;
    selectPlaylistCommand(nullptr, 0);
    playlist_->selectList(view_->currentPlaylistName().get());
    refreshView();
}

void ZvControllerLibrary::setPlaylistDelegate(ZvPlaylistDelegate* delegate)
{
    // Kept even without a model, so that attachPlaylistModels can pass it on later. Setting it
    // before or after the models are attached has the same effect.
    playlistDelegate_ = delegate;
    if (playlist_)
        playlist_->setDelegate(delegate);
}
