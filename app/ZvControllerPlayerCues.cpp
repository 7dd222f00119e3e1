// The deck's cue points: preparing a loaded track's cues (cache pins, the cues that steer
// autoplay and the end fade, the active cue), the automatic cue on load ready, the reactions to
// the cue parameters, keeping decks that play the same track in step, and the main-thread work
// the render leaves behind.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerWaveView.h"
#include "app/ZvEngine.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using Zelvora::Recordcase::ZvTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

bool nameIs(ZvCues* cues, int32_t index, const char16_t* name)
{
    ZvObjectPtr<ZvString> cueName = cues->nameAt(index);
    return cueName && cueName->isEqualToString(text(name).get());
}

float numberAt(const ZvObjectPtr<ZvNumber>& number) { return number ? number->floatValue() : 0.0f; }

// Two records of the same library track.
bool sameTrack(ZvTrack* a, ZvTrack* b)
{
    if (!a || !b)
        return false;
    ZvObjectPtr<ZvNumber> keyA = a->key(), keyB = b->key();
    return keyA && keyB && keyA->longLongValue() == keyB->longLongValue();
}

ZvTrack* cueTrackOf(ZvDictionary* userInfo)
{
    ZvObject* object = userInfo ? userInfo->objectForKey(text(u"CueTrack").get()) : nullptr;
    return object && object->isKindOfClass(&ZvTrack::classRecord) ? static_cast<ZvTrack*>(object) : nullptr;
}

// "MixEnd", a separator and two digits: the digits' value, or 0.
int32_t mixEndSeconds(ZvString* name)
{
    if (name->length() < 9)
        return 0;
    return name->substringWithRange(7, 2)->intValue();
}

constexpr float kLeadIn = float(P::kLeadInFrames);

} // namespace

void ZvControllerPlayer::pin(float frame) const
{
    setPlayer(P::PlayUnitParameter_PinBlock, frame);
    std::lock_guard guard(pinsMutex_);
    pins_.insert(int64_t(frame));
}

void ZvControllerPlayer::unpin(float frame) const
{
    std::lock_guard guard(pinsMutex_);
    auto found = pins_.find(int64_t(frame));
    // Only what was pinned is released, so the cache's counts never go below zero.
    if (found == pins_.end())
        return;
    pins_.erase(found);
    setPlayer(P::PlayUnitParameter_UnpinBlock, frame);
}

void ZvControllerPlayer::unpinAll() const
{
    std::multiset<int64_t> pinned;
    {
        std::lock_guard guard(pinsMutex_);
        pinned.swap(pins_);
    }
    for (int64_t frame : pinned)
        setPlayer(P::PlayUnitParameter_UnpinBlock, float(frame));
}

void ZvControllerPlayer::repinCues()
{
    unpinAll();
    ZvObjectPtr<ZvCues> list = cues();
    if (!list)
        return;
    const int32_t count = list->count();
    for (int32_t i = 0; i < count; ++i) {
        const float start = numberAt(list->startAt(i));
        pin(start);
        pin(start + numberAt(list->lengthAt(i)));
    }
}

std::multiset<int64_t> ZvControllerPlayer::pinnedFrames() const
{
    std::lock_guard guard(pinsMutex_);
    return pins_;
}

void ZvControllerPlayer::refreshCueMirror(int32_t selected)
{
    cueMirror_.update(cues().get(), selected);
}

void ZvControllerPlayer::prepareCues()
{
    displayedPosition_ = displayedTotal_ = -1.0f;
    mixStartCueIndex_.store(-1);
    mixEndCueIndex_.store(-1);
    autoplayFadeOutLength_.store(autoplayFadeOutSetting_.load());
    float autoCueStart = -1.0f;
    ZvObjectPtr<ZvCues> list = cues();
    if (!list) {
        refreshCueMirror();
        return;
    }
    const int32_t count = list->count();
    for (int32_t i = 0; i < count; ++i) {
        const float start = numberAt(list->startAt(i));
        pin(start);
        pin(start + numberAt(list->lengthAt(i)));
        ZvObjectPtr<ZvString> name = list->nameAt(i);
        if (!name)
            continue;
        if (name->isEqualToString(text(u"MixStart").get()))
            mixStartCueIndex_.store(i);
        if (name->isEqualToString(text(u"AutoCue").get()))
            autoCueStart = start;
        if (name->length() >= 6 && name->substringToIndex(6)->isEqualToString(text(u"MixEnd").get())) {
            mixEndCueIndex_.store(i);
            if (const int32_t seconds = mixEndSeconds(name.get()); seconds > 0)
                autoplayFadeOutLength_.store(seconds);
        }
    }
    if (libraryAutoPlay() == 0.0f || mixStartCueIndex_.load() == -1) {
        list->select(0);
        if (count > 0) {
            // A cue stored unset stays where the library put it (the auto-cue point); the
            // TempCue's move to the "AutoCue" cue is the program's, not the DJ's.
            ZvObjectPtr<ZvNumber> stored = list->storedStartAt(0);
            if (!nameIs(list.get(), 0, u"TempCue")) {
                if (stored && stored->intValue() != 0)
                    list->setStart(stored.get(), 0);
            } else if (autoCueStart != -1.0f) {
                list->placeAtLoad(ZvNumber::numberWithInt(int32_t(autoCueStart)).get(), nullptr, 0);
            }
        }
    } else {
        list->select(mixStartCueIndex_.load());
    }
    refreshCueMirror();
}

void ZvControllerPlayer::applyLoadReadyAutoCue()
{
    ZvObjectPtr<ZvTrack> loaded = track();
    if (!loaded)
        return;
    const float position = autoCueFrame();
    ZvObjectPtr<ZvCues> list = loaded->cues();
    if (!list)
        return;
    const bool temporary = nameIs(list.get(), -1, u"TempCue");
    float start = position;
    if (libraryAutoPlay() != 0.0f && temporary)
        getParameter(PlayerParameter_FindHalfBeatPosition, kZvAudioUnitScopeGlobal, 1, &start);
    // The load's place, not the DJ's: a deck that only loaded (or reloaded) the track stores
    // nothing of it, and hands nothing of it to the other decks.
    list->placeAtLoad(ZvNumber::numberWithInt(int32_t(start)).get(),
                      temporary ? ZvNumber::numberWithInt(0).get() : nullptr, -1);
    refreshCueMirror();
    ZvNotificationCenter::defaultCenter()->postNotificationName(
        text(u"ZvRequestCuePosChanges").get(), this,
        ZvDictionary::dictionaryWithObjectForKey(loaded.get(), text(u"CueTrack").get()).get());
    // Other decks have handed over their positions by now; the pins follow the moved cues.
    repinCues();
    refreshCueMirror();
}

void ZvControllerPlayer::reloadCues(ZvDictionary* userInfo)
{
    ZvTrack* changed = cueTrackOf(userInfo);
    if (!changed)
        return;
    ZvObjectPtr<ZvTrack> loaded = track();
    if (loaded) {
        if (!loaded->cues())
            return;
        unpinAll();
    }
    const float active = readScheduled(PlayerParameter_ActiveCue);
    if (changed != loaded.get())
        adoptTrack(changed);
    prepareCues();
    ZvObjectPtr<ZvCues> list = cues();
    const int32_t count = list ? list->count() : 0;
    setOwn(PlayerParameter_ActiveCue, active < float(count) ? active : 0.0f, 0, 1);
    if (playerView_)
        playerView_->refreshCueList();
}

int32_t ZvControllerPlayer::reloadCuesOnMainThread(ZvObject* deck, ZvObject* userInfo)
{
    static_cast<ZvControllerPlayer*>(deck)->reloadCues(static_cast<ZvDictionary*>(userInfo));
    return 0;
}

// ---- Reactions (main thread: the deck's event listener)

void ZvControllerPlayer::parameterChanged(uint32_t id, uint32_t element, float value)
{
    (void)element;
    switch (id) {
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition:
    case PlayerParameter_CuePosition:
    case PlayerParameter_CueLength:
    case PlayerParameter_CuePlayMode:
    case PlayerParameter_AddCueAtPosition:
    case PlayerParameter_DeleteCueAtIndex:
        break;
    default:
        return;
    }
    ZvObjectPtr<ZvCues> list = cues();
    if (!hasTrack() || !list)
        return;
    switch (id) {
    case PlayerParameter_ActiveCue:
    case PlayerParameter_ActiveCueAndPosition: {
        list->select(int32_t(value));
        const int32_t active = list->selectedIndex();
        if (active >= 0) {
            if (playerView_)
                playerView_->selectCueRow(active);
            if (waveView_)
                waveView_->setCueRegion(numberAt(list->startAt(-1)), numberAt(list->lengthAt(-1)));
        }
        break;
    }
    case PlayerParameter_CuePosition: {
        if (list->selectedIndex() < 0)
            return;
        const float start = numberAt(list->startAt(-1));
        const float length = numberAt(list->lengthAt(-1));
        unpin(start);
        unpin(start + length);
        list->setStart(ZvNumber::numberWithInt(int32_t(value)).get(), -1);
        pin(value);
        pin(value + length);
        if (waveView_)
            waveView_->setCueRegion(value, length);
        break;
    }
    case PlayerParameter_CueLength: {
        if (list->selectedIndex() < 0)
            return;
        const float start = numberAt(list->startAt(-1));
        unpin(start + numberAt(list->lengthAt(-1)));
        list->setLength(ZvNumber::numberWithInt(int32_t(value)).get(), -1);
        pin(start + value);
        if (waveView_)
            waveView_->setCueRegion(start, value);
        break;
    }
    case PlayerParameter_CuePlayMode: {
        if (list->selectedIndex() < 0)
            return;
        ZvObjectPtr<ZvNumber> type = ZvNumber::numberWithInt(int32_t(value));
        list->setType(type.get(), -1);
        // Decks on the same track take the type with the start and length, so a loop made here
        // is a loop there and is stored as one whichever deck stores last.
        ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(2);
        info->setObjectForKey(track().get(), text(u"CueTrack").get());
        info->setObjectForKey(type.get(), text(u"CueType").get());
        ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvCuePosChanged").get(), this, info.get());
        break;
    }
    case PlayerParameter_AddCueAtPosition: {
        const bool hadActive = list->selectedIndex() >= 0;
        list->addCue(0, text(u"New cue").get(), int32_t(value), 0);
        if (!hadActive)
            list->select(0);
        pin(value);
        pin(value);
        list->save();
        refreshCueMirror();
        postCueDatabaseChanged();
        break;
    }
    case PlayerParameter_DeleteCueAtIndex:
        if (playerView_)
            playerView_->refreshCueList();
        break;
    default:
        break;
    }
    refreshCueMirror();
}

// ---- Notifications

void ZvControllerPlayer::requestedCuePositions(ZvNotification* notification)
{
    ZvObjectPtr<ZvTrack> loaded = track();
    if (notification->object() == this || !loaded)
        return;
    ZvTrack* requester = cueTrackOf(notification->userInfo());
    if (!sameTrack(requester, loaded.get()))
        return;
    ZvObjectPtr<ZvCues> ours = loaded->cues();
    ZvObjectPtr<ZvCues> theirs = requester->cues();
    if (!ours || !theirs || ours == theirs)
        return;
    const int32_t ourCount = ours->count();
    const int32_t theirCount = theirs->count();
    for (int32_t j = 0; j < ourCount; ++j) {
        ZvObjectPtr<ZvString> name = ours->nameAt(j);
        // Only what a DJ placed is handed over: an unset cue, or one only a load placed, leaves
        // the other deck's cue as the library gave it.
        if (!name || name->isEqualToString(text(u"TempCue").get()) || ours->followsAutoCue(j))
            continue;
        for (int32_t k = 0; k < theirCount; ++k) {
            ZvObjectPtr<ZvString> other = theirs->nameAt(k);
            if (!other || !other->isEqualToString(name.get()))
                continue;
            ZvObjectPtr<ZvNumber> start = ours->startAt(j), length = ours->lengthAt(j), type = ours->typeAt(j);
            // The same cue is no change to store.
            if (start->intValue() != theirs->startAt(k)->intValue() || theirs->followsAutoCue(k) ||
                length->intValue() != theirs->lengthAt(k)->intValue() ||
                type->intValue() != theirs->typeAt(k)->intValue()) {
                theirs->setStart(start.get(), k);
                theirs->setLength(length.get(), k);
                // A loop stays a loop.
                theirs->setType(type.get(), k);
            }
            break;
        }
    }
}

void ZvControllerPlayer::cuePositionChanged(ZvNotification* notification)
{
    ZvObjectPtr<ZvTrack> loaded = track();
    ZvDictionary* info = notification->userInfo();
    ZvTrack* sender = cueTrackOf(info);
    if (!loaded || !sameTrack(sender, loaded.get()))
        return;
    ZvObjectPtr<ZvCues> ours = loaded->cues();
    ZvObjectPtr<ZvCues> theirs = sender->cues();
    if (!ours || !theirs)
        return;
    const int32_t active = theirs->selectedIndex();
    if (active < 0 || active >= ours->count())
        return;
    if (notification->object() != this && nameIs(ours.get(), active, u"TempCue"))
        return;
    if (ZvObject* position = info->objectForKey(text(u"CuePos").get()))
        ours->setStart(static_cast<ZvNumber*>(position), active);
    if (ZvObject* length = info->objectForKey(text(u"CueLength").get()))
        ours->setLength(static_cast<ZvNumber*>(length), active);
    if (ZvObject* type = info->objectForKey(text(u"CueType").get()))
        ours->setType(static_cast<ZvNumber*>(type), active);
    repinCues();
    refreshCueMirror();
}

void ZvControllerPlayer::cueDatabaseChanged(ZvNotification* notification)
{
    ZvObjectPtr<ZvTrack> loaded = track();
    if (!loaded || !sameTrack(cueTrackOf(notification->userInfo()), loaded.get()) || !mainThread_)
        return;
    mainThread_->performSelector(&reloadCuesOnMainThread, this, notification->userInfo());
}

// ---- What the render left

void ZvControllerPlayer::performDeferredWork()
{
    ZvDeckDeferredWork::Record record;
    bool worked = false;
    while (deferred_.pop(&record)) {
        worked = true;
        if (record.trackSerial != trackSerial_.load())
            continue;
        switch (record.kind) {
        case ZvDeckDeferredWork::Kind::CuePositionMoved:
        case ZvDeckDeferredWork::Kind::CueLengthChanged: {
            ZvObjectPtr<ZvTrack> loaded = track();
            if (!loaded)
                break;
            const bool moved = record.kind == ZvDeckDeferredWork::Kind::CuePositionMoved;
            ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(2);
            info->setObjectForKey(loaded.get(), text(u"CueTrack").get());
            info->setObjectForKey(ZvNumber::numberWithFloat(record.value, 0).get(),
                                  text(moved ? u"CuePos" : u"CueLength").get());
            ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvCuePosChanged").get(), this,
                                                                        info.get());
            break;
        }
        case ZvDeckDeferredWork::Kind::SelectCue:
            if (ZvObjectPtr<ZvCues> list = cues())
                list->select(record.index);
            break;
        case ZvDeckDeferredWork::Kind::StopAutoPlay:
            stopLibraryAutoPlay();
            break;
        case ZvDeckDeferredWork::Kind::TapBeat:
            // With the editor hidden, Shift taps only along the playing deck: not on a deck
            // that a brake halted, nor one whose stop has not reached this thread yet.
            if (waveView_ && (record.index != 0 || waveView_->isBeatGridEditShown())) {
                waveView_->tapBeat(int64_t(record.value));
                // A tap that moves one beat moves it on the deck too; taps recorded in tap mode
                // reach the deck when tap mode ends.
                installEditedGrid();
            }
            break;
        }
    }
    // The render's copy takes the list as the work left it.
    if (worked)
        refreshCueMirror();
}
