// The deck's object properties: the loaded track, the VST plug-in of each slot, cue names,
// the track's beat length, BPM and lengths, the autoplay fade settings and the brake and drag
// step sizes, and the common unit properties it passes to its player unit.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerFilterView.h"
#include "app/ZvControllerPluginsView.h"
#include "app/ZvControllerWaveView.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <algorithm>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using Zelvora::Recordcase::ZvTrack;

namespace {

// Deck property -> the player unit's property it mirrors (get) or sets.
uint32_t playerPropertyFor(uint32_t id) noexcept
{
    // getProperty and setProperty pass just the ids listed here, so the 0 of the default does not
    // reach the player unit.
    switch (id) {
    case PlayerProperty_ClockUnit: return ZvAudioUnitPlayer::PlayUnitProperty_ClockUnit;
    case PlayerProperty_BeatLength: return ZvAudioUnitPlayer::PlayUnitProperty_FramesPerBeat;
    case PlayerProperty_DspSlot: return ZvAudioUnitPlayer::PlayUnitProperty_StretchSlot;
    case PlayerProperty_AutoplayMixEndSec: return ZvAudioUnitPlayer::PlayUnitProperty_MixOutLead;
    case PlayerProperty_DetectedTrackLength: return ZvAudioUnitPlayer::PlayUnitProperty_TrackLength;
    case PlayerProperty_EstimtedTrackLength: return ZvAudioUnitPlayer::PlayUnitProperty_ExpectedLength;
    case PlayerProperty_Bpm: return ZvAudioUnitPlayer::PlayUnitProperty_Bpm;
    default: return 0;
    }
}

// Null or a non-number reads as 0; callers that need to tell a missing value from a zero have to
// test the object first.
float numberValue(ZvObject* object) noexcept
{
    if (!object || !object->isKindOfClass(&ZvNumber::classRecord))
        return 0.0f;
    return static_cast<ZvNumber*>(object)->floatValue();
}

// Kept as a double so that rescaling a saved position loses nothing before the final conversion to
// float.
constexpr double kLeadIn = double(ZvAudioUnitPlayer::kLeadInFrames);
constexpr float kSmallestStep = 0.1f;
constexpr float kLargestStep = 9.0f;

// The work of a plug-in change handed to the main thread: {"Element": slot, "Key": key}.
ZvObjectPtr<ZvString> key(const char16_t* text) { return ZvString::stringWithWideChars(text); }

} // namespace

// The result goes into the caller's pointer, and the returned reference is that same pointer. The
// rate, format and other common unit properties keep the caller's scope and element; the deck's
// mirrored ones are read globally at element 0.
ZvObjectPtr<ZvObject>& ZvControllerPlayer::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                       uint32_t element)
{
    // Cleared first, so a deck without a track, a cue list or a matching plug-in slot answers null
    // and not the caller's old value.
    value = nullptr;
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
    case kZvAudioUnitPropertyStreamFormat:
    case kZvAudioUnitPropertyElementCount:
    case kZvAudioUnitPropertyRunning:
    case ZvAudioUnitPlayer::PlayUnitProperty_TempPath:
        return playerUnit_->getProperty(value, id, scope, element);
    case PlayerProperty_Track:
        value = track();
        return value;
    case PlayerProperty_VstPlugIn:
        if (element < 2)
            effectUnits_[element]->getProperty(value, VstHostProperty_PlugIn, kZvAudioUnitScopeGlobal, 0);
        return value;
    case PlayerProperty_ClockUnit:
    case PlayerProperty_BeatLength:
    case PlayerProperty_DspSlot:
    case PlayerProperty_AutoplayMixEndSec:
    case PlayerProperty_DetectedTrackLength:
    case PlayerProperty_EstimtedTrackLength:
    case PlayerProperty_Bpm:
        return playerUnit_->getProperty(value, playerPropertyFor(id), kZvAudioUnitScopeGlobal, 0);
    case PlayerProperty_ActiveCueName: {
        // The local pointer keeps the list referenced during the read, even if the deck takes
        // another list meanwhile.
        ZvObjectPtr<ZvCues> list = cues();
        // The index -1 asks for the name of the selected cue, so it is used when there is a
        // selection.
        if (list && list->selectedIndex() >= 0)
            value = list->nameAt(-1);
        return value;
    }
    case PlayerProperty_CueName: {
        ZvObjectPtr<ZvCues> list = cues();
        // Here the element is the number of the cue in the list.
        if (list)
            value = list->nameAt(int32_t(element));
        return value;
    }
    case PlayerProperty_CueNames: {
        ZvObjectPtr<ZvCues> list = cues();
        if (list)
            value = list->names();
        return value;
    }
    case PlayerProperty_BrakeStepSize:
        value = ZvNumber::numberWithFloat(brakeStepSize_.load(), 2);
        return value;
    case PlayerProperty_DragStepSize:
        value = ZvNumber::numberWithFloat(dragStepSize_.load(), 2);
        return value;
    case PlayerProperty_AutoplayFadeOutLength:
        value = ZvNumber::numberWithInt(autoplayFadeOutLength_.load());
        return value;
    default:
        return ZvController::getProperty(value, id, scope, element);
    }
}

namespace {

// Declared ahead because setProperty hands its address to the main thread, while its body calls
// setProperty in turn.
int32_t applyPluginOnMainThread(ZvObject* deck, ZvObject* arguments);

} // namespace

// Applies a value and then tells the property listeners, so they read the new state when they ask
// back. False means that the value was refused.
bool ZvControllerPlayer::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    switch (id) {
    case kZvAudioUnitPropertySampleRate: {
        // The rate can change while the player stands, and not while it runs.
        if (playerRunning())
            return false;
        // The player unit decides first. The value is read as a number below without a further
        // check, and nothing of the deck has changed if the unit refuses.
        if (!playerUnit_->setProperty(id, scope, element, value))
            return false;
        // Going from 44100 to 48000 with a saved position of 52292, the 44100 frames past the
        // lead-in become 48000 and the position becomes 56192. The reaction to the track path puts
        // a restarted deck back at this place.
        const auto rate = uint32_t(static_cast<ZvNumber*>(value)->intValue());
        // The track is read again at the new rate: the kept position stays at the same time in
        // the track. The silent lead-in before the track is the same 8192 frames at every rate.
        if (const uint32_t old = sampleRate_.load(); old != 0 && rate != 0 && rate != old)
            savedPosition_ = float(kLeadIn + (double(savedPosition_) - kLeadIn) * rate / old);
        streamFormat_.sampleRate = rate;
        // Stored after the rescaling, which still needs the old rate.
        sampleRate_.store(rate);
        // A rate of 0 gives 0 here instead of a division by zero.
        secondsPerFrame_.store(rate ? 1.0f / float(rate) : 0.0f);
        // Cues keep their time in the track too: the loaded list and every list read later
        // give their positions at the new rate.
        ZvCues::setDefaultFrameRate(rate);
        if (ZvObjectPtr<ZvCues> list = cues())
            list->setFrameRate(rate);
        // Comes after the list has its new rate, so that the mirror is taken from the converted
        // list.
        refreshCueMirror();
        // The rest of the chain runs at the deck's rate too.
        filterUnit_->setProperty(id, scope, element, value);
        effectUnits_[0]->setProperty(id, scope, element, value);
        effectUnits_[1]->setProperty(id, scope, element, value);
        if (waveView_) {
            // The resolution is read back after the player has its new rate, so the panel draws
            // with the value that belongs to it.
            ZvObjectPtr<ZvObject> perPoint;
            playerUnit_->getProperty(perPoint, ZvAudioUnitPlayer::PlayUnitProperty_WaveformResolution, 0, 0);
            waveView_->setFramesPerPoint(int32_t(numberValue(perPoint.get())));
        }
        if (filterView_)
            filterView_->setSampleRate(rate);
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    case kZvAudioUnitPropertyStreamFormat:
        // The format can be read but not set; its rate follows the sample rate property above.
        return false;
    case kZvAudioUnitPropertyElementCount:
    case ZvAudioUnitPlayer::PlayUnitProperty_TempPath: {
        if (playerRunning())
            return false;
        const bool done = playerUnit_->setProperty(id, scope, element, value);
        propertyListeners().notify(this, id, scope, element);
        return done;
    }
    case kZvAudioUnitPropertyMaximumFrames:
        playerUnit_->setProperty(id, kZvAudioUnitScopeGlobal, 0, value);
        // A missing, zero or negative number leaves bufferFrames_ as it was.
        if (value && value->isKindOfClass(&ZvNumber::classRecord) && static_cast<ZvNumber*>(value)->intValue() > 0)
            bufferFrames_.store(uint32_t(static_cast<ZvNumber*>(value)->intValue()));
        propertyListeners().notify(this, id, scope, element);
        return true;
    case PlayerProperty_Track:
        return setTrackProperty(value);
    case PlayerProperty_VstPlugIn: {
        if (element > 1)
            return false;
        // The editor window and the plug-ins panel live on the main thread.
        Threads::ZvThread* current = Threads::ZvThread::currentThread();
        // Off the main thread the change is handed over and true comes back at once. It then says
        // that the work was passed on, not that the plug-in is loaded.
        if (mainThread_ && current != mainThread_) {
            // A null value is left out of the dictionary. applyPluginOnMainThread then finds no
            // key and passes null on, which empties the slot.
            ZvObjectPtr<ZvMutableDictionary> arguments = ZvMutableDictionary::dictionaryWithCapacity(2);
            arguments->setObjectForKey(ZvNumber::numberWithUnsignedInt(element).get(), key(u"Element").get());
            if (value)
                arguments->setObjectForKey(value, key(u"Key").get());
            mainThread_->performSelector(&applyPluginOnMainThread, this, arguments.get());
            return true;
        }
        // An open editor belongs to the plug-in about to be replaced, so its closing is asked for
        // before the slot changes.
        if (pluginsView_ && pluginsView_->isEditOn(int32_t(element))) {
            ZvAudioUnit* slot = effectUnits_[element].get();
            ZvNotificationCenter::defaultCenter()->postNotificationName(
                key(u"ZvVstCloseEditor").get(), slot,
                ZvDictionary::dictionaryWithObjectForKey(slot, key(u"ZvVstPlugin").get()).get());
        }
        // Stays null when the value is no string, and the slot is then set to no plug-in.
        ZvObjectPtr<ZvDictionary> record;
        if (value && value->isKindOfClass(&ZvString::classRecord))
            record = ZvVstHost::pluginInfoForKey(static_cast<ZvString*>(value));
        effectUnits_[element]->setProperty(VstHostProperty_PlugIn, scope, element, record.get());
        // reactToProperty answers this by selecting the slot's plug-in in the panel, so the slot
        // must hold the new one by now.
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    case PlayerProperty_ClockUnit:
    case PlayerProperty_AutoplayMixEndSec: {
        // Listeners hear of the change when the player has accepted it, and the caller gets the
        // player's answer.
        const bool done = playerUnit_->setProperty(playerPropertyFor(id), kZvAudioUnitScopeGlobal, element, value);
        if (done)
            propertyListeners().notify(this, id, scope, element);
        return done;
    }
    case PlayerProperty_DspSlot:
        playerUnit_->setProperty(ZvAudioUnitPlayer::PlayUnitProperty_StretchSlot, kZvAudioUnitScopeGlobal, 0, value);
        propertyListeners().notify(this, id, scope, element);
        return true;
    case PlayerProperty_ActiveCueName:
    case PlayerProperty_CueName: {
        ZvObjectPtr<ZvCues> list = cues();
        if (!list || !value || !value->isKindOfClass(&ZvString::classRecord))
            return false;
        // The index -1 names the selected cue, as in getProperty.
        list->setName(static_cast<ZvString*>(value), id == PlayerProperty_ActiveCueName ? -1 : int32_t(element));
        // Saved before the change is announced, so those who react to the notice come after the
        // save.
        list->save();
        postCueDatabaseChanged();
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    case PlayerProperty_MoveCueListEntry: {
        ZvObjectPtr<ZvCues> list = cues();
        if (!list || !value || !value->isKindOfClass(&ZvDictionary::classRecord))
            return false;
        auto* rows = static_cast<ZvDictionary*>(value);
        // Presence is tested on the objects themselves, because numberValue turns a missing row
        // into 0, a valid row number.
        ZvObject* from = rows->objectForKey(key(u"OldRow").get());
        ZvObject* to = rows->objectForKey(key(u"NewRow").get());
        if (from && to && list->moveCue(int32_t(numberValue(from)), int32_t(numberValue(to)))) {
            list->save();
            // A move changes which cue stands at which index, so the mirror is refreshed before
            // others are told.
            refreshCueMirror();
            postCueDatabaseChanged();
        }
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    case PlayerProperty_BrakeStepSize:
    case PlayerProperty_DragStepSize: {
        // The step is kept within 0.1 to 9: a setting of 12 is stored as 9, and 0 or a value that
        // is no number as 0.1.
        const float step = std::clamp(numberValue(value), kSmallestStep, kLargestStep);
        std::atomic<float>& stored = id == PlayerProperty_BrakeStepSize ? brakeStepSize_ : dragStepSize_;
        // Compared before the store below, and with the clamped step: asking for 12 when 9 is
        // already stored does not mark the settings as changed.
        if (!settingsChanged_.load() && step != stored.load())
            settingsChanged_.store(true);
        stored.store(step);
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    case PlayerProperty_AutoplayFadeOutLength: {
        // Fractions are cut off, so 7.9 becomes 7.
        const auto seconds = int32_t(numberValue(value));
        // The length in use and the setting are kept apart; a change made here sets both.
        autoplayFadeOutLength_.store(seconds);
        autoplayFadeOutSetting_.store(seconds);
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    default:
        return ZvController::setProperty(id, scope, element, value);
    }
}

// Announces a change to the loaded track's cues with the track attached, so a receiver can tell
// which track is meant. Without a track there is nothing to announce.
void ZvControllerPlayer::postCueDatabaseChanged()
{
    ZvObjectPtr<ZvTrack> loaded = track();
    if (!loaded)
        return;
    ZvNotificationCenter::defaultCenter()->postNotificationName(
        key(u"ZvCueDatabaseChanged").get(), this,
        ZvDictionary::dictionaryWithObjectForKey(loaded.get(), key(u"CueTrack").get()).get());
}

namespace {

// Unpacks the arguments and calls setProperty again. This time it runs on the main thread, so the
// call goes past the hand-over and changes the slot.
int32_t applyPluginOnMainThread(ZvObject* deck, ZvObject* arguments)
{
    auto* dictionary = static_cast<ZvDictionary*>(arguments);
    const auto element = uint32_t(numberValue(dictionary->objectForKey(key(u"Element").get())));
    static_cast<ZvControllerPlayer*>(deck)->setProperty(PlayerProperty_VstPlugIn, kZvAudioUnitScopeGlobal, element,
                                                        dictionary->objectForKey(key(u"Key").get()));
    return 0;
}

} // namespace
