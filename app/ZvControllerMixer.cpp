// The mixer's construction, parameter table, parameters and properties.
#include "app/ZvControllerMixer.h"

#include "app/ZvAppPreferences.h"
#include "app/ZvControllerMixerView.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

#include <cmath>
#include <cstring>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// Packs four characters into one number, the first in the top byte, so "card" becomes 0x63617264.
// The parameter takes an array of exactly five chars, the four letters and the closing null, so a
// literal of another length does not compile. The uint8_t casts keep a negative char from
// spreading its sign into the higher bytes.
constexpr uint32_t fourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8
           | uint32_t(uint8_t(code[3]));
}

// Limits of the rows, stored as the rows were always written: volume rows default, maximum,
// minimum; percent rows 0, 100, -100.
constexpr ZvParameterTableRow kMixerTable[] = {
    {MixerParameter_SliceTime, u"MixerParameter_SliceTime", kZvParameterUnitSeconds, 0, 100, 0, 0, 0, nullptr},
    {MixerParameter_SlicePercentage, u"MixerParameter_SlicePercentage", kZvParameterUnitPercent, 0, 100, 0, 0, 0, nullptr},
    {MixerParameter_SliceOverload, u"MixerParameter_SliceOverload", kZvParameterUnitBoolean, 0, 1, 0, 0, 0, nullptr},
    {MixerParameter_OverloadWarning, u"MixerParameter_OverloadWarning", kZvParameterUnitBoolean, 0, 1, 0, 0, 0, nullptr},
    {MixerParameter_VstEdit, u"MixerParameter_VstEdit", kZvParameterUnitBoolean, 0, 1, 0, 0, 1, nullptr},
    {MixerParameter_VstByPass, u"MixerParameter_VstByPass", kZvParameterUnitBoolean, 0, 1, 0, 0, 1, nullptr},
    {MixerParameter_InputVolume, u"MixerParameter_InputVolume", kZvParameterUnitDecibels, 0, 6, -90, 0, 1, nullptr},
    {MixerParameter_InputPreFaderVolume, u"MixerParameter_InputPreFaderVolume", kZvParameterUnitDecibels, 0, 6, -90, 0, 1, nullptr},
    {MixerParameter_InputPostFaderVolume, u"MixerParameter_InputPostFaderVolume", kZvParameterUnitDecibels, 0, 6, -90, 0, 1, nullptr},
    {MixerParameter_OutputVolume, u"MixerParameter_OutputVolume", kZvParameterUnitDecibels, 0, 6, -90, 0, 1, nullptr},
    {MixerParameter_Cue, u"MixerParameter_Cue", kZvParameterUnitBoolean, 0, 1, 0, 0, 1, nullptr},
    {MixerParameter_CuePgmCrossfade, u"MixerParameter_CuePgmCrossfade", kZvParameterUnitPercent, 0, 100, -100, 0, 0, nullptr},
    {MixerParameter_Crossfade, u"MixerParameter_Crossfade", kZvParameterUnitPercent, 0, 100, -100, 0, 0, nullptr},
    {MixerParameter_CrossFadePoint, u"MixerParameter_CrossFadePoint", kZvParameterUnitPercent, 0, 100, -100, 0, 0, nullptr},
    {MixerParameter_AssignCrossFadeA, u"MixerParameter_AssignCrossFadeA", kZvParameterUnitBoolean, 0, 1, 0, 0, 1, nullptr},
    {MixerParameter_AssignCrossFadeB, u"MixerParameter_AssignCrossFadeB", kZvParameterUnitBoolean, 0, 1, 0, 0, 1, nullptr},
    {MixerParameter_InputVolumeLinear, u"MixerParameter_InputVolumeLinear", kZvParameterUnitLinearGain, 1, 3, 0, 0, 1, nullptr},
    {MixerParameter_InputPreFaderVolumeLinear, u"MixerParameter_InputPreFaderVolumeLinear", kZvParameterUnitLinearGain, 1, 3, 0, 0, 1, nullptr},
    {MixerParameter_InputPostFaderVolumeLinear, u"MixerParameter_InputPostFaderVolumeLinear", kZvParameterUnitLinearGain, 1, 3, 0, 0, 1, nullptr},
    {MixerParameter_OutVolumeLinear, u"MixerParameter_OutVolumeLinear", kZvParameterUnitLinearGain, 1, 3, 0, 0, 1, nullptr},
    {MixerParameter_SampleRate, u"MixerParameter_SampleRate", kZvParameterUnitRate, 22050, 96000, 44100, 0, 0, nullptr},
    {0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};
// Twenty-one parameters and the closing row with the null name. A row added or removed must change
// this count, and a new one also needs its cases in getParameter and setParameterLocked, which
// return false for ids they do not list.
static_assert(std::size(kMixerTable) == 22);

// Stored values are kept inside the range the controls can produce.
constexpr float kMinimumDecibels = -90.0f;
constexpr float kMaximumDecibels = 6.0f;
// A gain of 3 is about 9.5 dB, so the linear parameters reach further up than the decibel ones,
// which stop at 6 dB or a gain of about 2.
constexpr float kMaximumLinear = 3.0f;
constexpr float kPercentLimit = 100.0f;

// Indexed by channel in getProperty after a check against kChannelCount, so the order is that of
// the channels and the count must not exceed the entries here.
const char16_t* const kChannelNames[] = {u"Player 1", u"Player 2", u"Player 3", u"Lbrary", u"Rewire"};

ZvObjectPtr<ZvAudioUnit> cardUnit(int32_t option, ZvDictionary* description)
{
    return ZvAudioUnit::audioUnitWithType(fourCC("card"), option, description);
}

std::atomic<ZvControllerMixer::SoundcardFactory> installedFactory{&cardUnit};

// 0 dB gives 1, -20 dB gives 0.1 and 6 dB about 1.995. The lowest level, -90 dB, still gives about
// 0.00003, so a gain of exactly 0 can only be set through the linear parameters.
float gainOfDecibels(float decibels) noexcept { return std::pow(10.0f, decibels / 20.0f); }

// A parameter of the mixer running on the audio thread inside its own render.
thread_local const ZvControllerMixer* renderingMixer = nullptr;

} // namespace

const CLASSINFO* ZvControllerMixer::classInfo() const { return &classRecord; }

void ZvControllerMixer::setSoundcardFactory(SoundcardFactory factory) noexcept
{
    // Null puts the built-in card unit back, so the stored pointer is not null and can be called
    // without a test.
    installedFactory.store(factory ? factory : &cardUnit);
}

float ZvControllerMixer::displayDecibels(float gain) noexcept
{
    // Zero has no finite decibel value, so it is shown as the fixed silent level instead of being
    // converted.
    return gain == 0.0f ? kSilentDecibels : gainToDecibelsFast(gain);
}

ZvControllerMixer::SoundcardFactory ZvControllerMixer::soundcardFactory() noexcept { return installedFactory.load(); }

ZvControllerMixer::ZvControllerMixer() : parameterList_(kMixerTable)
{
    // A gain of 1 is 0 dB, so a channel that nobody has set passes its signal at its own level.
    inputGain_.fill(1.0f);
    preFaderGain_.fill(1.0f);
    postFaderGain_.fill(1.0f);
    outputGain_.fill(1.0f);
}

ZvObjectPtr<ZvControllerMixer> ZvControllerMixer::create(int32_t soundcardOption)
{
    auto mixer = ZvObjectPtr<ZvControllerMixer>::adopt(ZvNew("ZvControllerMixer::create", [] {
        return new ZvControllerMixer;
    }));
    // When init fails the half-built mixer is destroyed here, which is why the destructor tests
    // the listener and the soundcard for null.
    if (!mixer || !mixer->init(soundcardOption))
        return nullptr;
    return mixer;
}

bool ZvControllerMixer::init(int32_t soundcardOption)
{
    vuMeterViews_.fill(nullptr);
    inputRenderers_.fill(nullptr);
    auto preferences = ZvAppSettings::preferences();
    // Without the preference domain there is no mixer at all; the stored settings below are all
    // read from this one object.
    if (!preferences)
        return false;
    if (!makeSoundcard(soundcardOption))
        return false;
    // A single slot that cannot be made fails the whole init. The rest of the class relies on this
    // and uses effectUnits_ with a check of the index but not of the pointer.
    for (auto& unit : effectUnits_) {
        unit = ZvAudioUnit::audioUnitWithType(fourCC("vhst"), 0, nullptr);
        if (!unit)
            return false;
    }
    matrix_ = ZvAudioUnit::audioUnitWithType(fourCC("matx"), 0, nullptr);
    if (!matrix_ || !setUpMatrix())
        return false;
    // From here on the soundcard has this mixer as its input. The destructor has to undo it,
    // because the card is given a plain pointer.
    soundcard_->setInput(kZvAudioUnitScopeInput, 0, this);
    configureFormats(false);

    fillBuses();
    applyRouting();
    // Routing has already been applied with the flag's initial value. It is applied a second time
    // only when a number is stored, since externalMixer_ has then been written anew.
    if (auto external = ZvAppSettings::read(preferences.get(), ZvAppSettings::key(u"UseExternalMixer").get())) {
        if (auto* number = dynamic_cast<ZvNumber*>(external.get())) {
            externalMixer_.store(number->boolValue());
            applyRouting();
        }
    }

    // A missing entry leaves the 0 in place. For a volume that is 0 dB, a gain of 1, and for a
    // crossfader side it means not assigned.
    auto storedFloat = [&](ZvString* key) {
        float value = 0.0f;
        ZvAppSettings::readFloat(preferences.get(), key, &value);
        return value;
    };
    for (uint32_t k = 0; k < kOutputCount; ++k) {
        setParameter(MixerParameter_OutputVolume, 1, k, storedFloat(ZvAppSettings::indexedKey(u"OutputVolume", k).get()));
        // Side B is restored after side A, and switching one on clears the other, so if both were
        // stored as 1 the output ends up on B.
        setParameter(MixerParameter_AssignCrossFadeA, 1, k, storedFloat(ZvAppSettings::indexedKey(u"CrossfaderAState", k).get()));
        setParameter(MixerParameter_AssignCrossFadeB, 1, k, storedFloat(ZvAppSettings::indexedKey(u"CrossfaderBState", k).get()));
    }
    float stored = 0.0f;
    if (ZvAppSettings::readFloat(preferences.get(), ZvAppSettings::key(u"UseReplayGain").get(), &stored))
        useReplayGain_.store(stored == 1.0f);
    // Unlike the outputs above, a missing entry leaves the member's initial value alone instead of
    // setting 0.
    if (ZvAppSettings::readFloat(preferences.get(), ZvAppSettings::key(u"CrossFadePoint").get(), &stored))
        setParameter(MixerParameter_CrossFadePoint, 0, 0, stored);
    // Cue, the cue mix and the crossfader are not read from the preferences: each start has cue
    // off on all channels, the cue mix at its lower end of -100 and the crossfader in the middle
    // at 0.
    for (uint32_t k = 0; k < kChannelCount; ++k)
        setParameter(MixerParameter_Cue, 1, k, 0.0f);
    setParameter(MixerParameter_CuePgmCrossfade, 0, 0, -100.0f);
    setParameter(MixerParameter_Crossfade, 0, 0, 0.0f);

    restoreEffects();
    registerEvents();
    return true;
}

ZvControllerMixer::~ZvControllerMixer()
{
    // The listener goes first, so no event arrives while the rest is taken down. saveEffects runs
    // while effectUnits_ still exists, as members are only destroyed after this body. Last, the
    // soundcard loses its pointer to this mixer.
    if (eventListener_)
        eventListener_->removeAllEventTypes();
    eventListener_ = nullptr;
    saveEffects();
    ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    if (soundcard_)
        soundcard_->setInput(kZvAudioUnitScopeInput, 0, nullptr);
}

void ZvControllerMixer::setUseReplayGain(bool flag)
{
    // The flag takes effect at once and whether it could be stored is not reported, so a failed
    // write shows only at the next start.
    useReplayGain_.store(flag);
    ZvAppSettings::store(ZvAppSettings::key(u"UseReplayGain").get(), ZvNumber::numberWithBool(flag).get());
}

bool ZvControllerMixer::getParameterInfo(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name, uint32_t* unitCode,
                                         float* minimum, float* maximum, float* defaultValue, uint32_t* flags,
                                         uint32_t* scope, ZvObjectPtr<ZvString>* description)
{
    return parameterList_.infoAtIndex(index, id, name, unitCode, minimum, maximum, defaultValue, flags, scope,
                                      description);
}

// ---- Parameters.

bool ZvControllerMixer::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    // A null value pointer goes to the base class together with unknown ids, so the cases below
    // can write through it without a test.
    if (!value || !parameterList_.findRow(id, scope))
        return ZvController::getParameter(id, scope, element, value);
    // The gain state changes inside the render: other threads read it between renders.
    std::unique_lock guard(stateLock_, std::defer_lock);
    // The render holds stateLock_ while it applies events and marks its thread through
    // renderingMixer. A read from inside the render must not lock again, or the thread would wait
    // for itself; other threads may wait here until the current buffer is done.
    if (renderingMixer != this)
        guard.lock();
    const bool channel = element < kChannelCount;
    switch (id) {
    case MixerParameter_SliceTime:
    case MixerParameter_SlicePercentage:
    case MixerParameter_SliceOverload:
    case MixerParameter_OverloadWarning: {
        static constexpr uint32_t kCardParameter[] = {0, 1, 4, 2};  // by id - 65000
        return soundcard_->getParameter(kCardParameter[id - MixerParameter_SliceTime], scope, element, value);
    }
    case MixerParameter_VstByPass:
        return element < kEffectSlotCount && effectUnits_[element]->getParameter(0, 0, 0, value);
    // The decibel value is kept next to the gain, so a level set to -12 reads back as exactly -12
    // and not as the result of a conversion there and back.
    case MixerParameter_InputVolume:
        if (!channel)
            return false;
        *value = inputVolumeDb_[element];
        return true;
    // Only the gains are kept for these two, so the decibel value is worked out on each read and a
    // gain of 0 comes back as the silent level.
    case MixerParameter_InputPreFaderVolume:
    case MixerParameter_InputPostFaderVolume:
        if (!channel)
            return false;
        *value = ZvControllerMixer::displayDecibels(id == MixerParameter_InputPreFaderVolume ? preFaderGain_[element] : postFaderGain_[element]);
        return true;
    case MixerParameter_OutputVolume:
        if (!channel)
            return false;
        *value = outputVolumeDb_[element];
        return true;
    case MixerParameter_SampleRate: {
        // The rate is not stored as a parameter. It is read from the soundcard as a property and
        // must be a number, otherwise the call fails.
        ZvObjectPtr<ZvObject> rate;
        soundcard_->getProperty(rate, kZvAudioUnitPropertySampleRate, 0, 0);
        auto* number = dynamic_cast<ZvNumber*>(rate.get());
        if (!number)
            return false;
        *value = number->floatValue();
        return true;
    }
    case MixerParameter_Cue:
        if (!channel)
            return false;
        *value = cue_[element] ? 1.0f : 0.0f;
        return true;
    case MixerParameter_CuePgmCrossfade:
        *value = cuePgmCrossfade_;
        return true;
    case MixerParameter_Crossfade:
        *value = crossfade_;
        return true;
    case MixerParameter_CrossFadePoint:
        *value = crossFadePoint_;
        return true;
    // The comparison gives the second index: 0 for side A, 1 for side B.
    case MixerParameter_AssignCrossFadeA:
    case MixerParameter_AssignCrossFadeB:
        if (!channel)
            return false;
        *value = assign_[element][id == MixerParameter_AssignCrossFadeB] ? 1.0f : 0.0f;
        return true;
    // The linear volumes and MixerParameter_VstEdit are in the table but can only be set; reading
    // them gives false.
    default:
        return false;
    }
}

bool ZvControllerMixer::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                              uint32_t* frameOffset)
{
    if (!parameterList_.findRow(id, scope))
        return ZvAudioUnit::getScheduledParameter(id, scope, element, value, frameOffset);
    // The result is dropped, so true means that the parameter is known and not that a value was
    // written. Callers should set their variable first.
    ZvController::getScheduledParameter(id, scope, element, value, frameOffset);
    return true;
}

bool ZvControllerMixer::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (!parameterList_.findRow(id, scope))
        return ZvController::setParameter(id, scope, element, value);
    // Handled ahead of the lock, so stateLock_ is not held while an editor opens; the render would
    // meanwhile go without its events. The value is not looked at, so 0 is a request as well.
    if (id == MixerParameter_VstEdit) {
        if (element >= kEffectSlotCount)
            return false;
        // The editor opens on the GUI thread: a request from the render (a queued one) or from
        // another thread is posted there on the next tick.
        if (renderingMixer == this || std::this_thread::get_id() != guiThread_) {
            // One bit for each slot: slot 3 sets 8. Requests for other slots are kept and a
            // repeated one merges with the first. True here means noted, not opened.
            pendingEditors_.fetch_or(1u << element);
            return true;
        }
        return openEditor(element);
    }
    // Queued events reach this point from inside the render, which already holds the lock; taking
    // it again would block the audio thread on itself.
    if (renderingMixer == this)
        return setParameterLocked(id, scope, element, value);
    std::lock_guard guard(stateLock_);
    return setParameterLocked(id, scope, element, value);
}

bool ZvControllerMixer::setParameterLocked(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    // std::clamp lets a NaN through, as its comparisons are false. It would then stay in the
    // gains, so it is stopped before the switch.
    if (std::isnan(value))
        return false;
    const bool channel = element < kChannelCount;
    switch (id) {
    case MixerParameter_SliceOverload:
        return soundcard_->setParameter(2, scope, element, 0.0f);
    case MixerParameter_OverloadWarning:
        return soundcard_->setParameter(4, scope, element, 0.0f);
    case MixerParameter_VstByPass:
        return element < kEffectSlotCount && effectUnits_[element]->setParameter(0, 0, element, value);
    case MixerParameter_InputVolume:
        if (!channel)
            return false;
        // A request for 12 dB is stored as 6 with a gain of about 1.995. Level and gain are
        // written together so that reads and the render agree.
        value = std::clamp(value, kMinimumDecibels, kMaximumDecibels);
        inputVolumeDb_[element] = value;
        inputGain_[element] = gainOfDecibels(value);
        return updateChannelGains(element);
    case MixerParameter_InputVolumeLinear:
        if (!channel)
            return false;
        value = std::clamp(value, 0.0f, kMaximumLinear);
        inputGain_[element] = value;
        inputVolumeDb_[element] = ZvControllerMixer::displayDecibels(value);
        return updateChannelGains(element);
    case MixerParameter_InputPreFaderVolumeLinear:
    case MixerParameter_InputPostFaderVolumeLinear:
        if (!channel)
            return false;
        (id == MixerParameter_InputPreFaderVolumeLinear ? preFaderGain_ : postFaderGain_)[element] =
            std::clamp(value, 0.0f, kMaximumLinear);
        return updateChannelGains(element);
    case MixerParameter_InputPreFaderVolume:
    case MixerParameter_InputPostFaderVolume:
        if (!channel)
            return false;
        (id == MixerParameter_InputPreFaderVolume ? preFaderGain_ : postFaderGain_)[element] =
            gainOfDecibels(std::clamp(value, kMinimumDecibels, kMaximumDecibels));
        return updateChannelGains(element);
    case MixerParameter_OutputVolume:
        if (!channel)
            return false;
        value = std::clamp(value, kMinimumDecibels, kMaximumDecibels);
        outputVolumeDb_[element] = value;
        // Outputs are handed to setOutputGain and not to updateChannelGains, which serves the
        // input side.
        return setOutputGain(element, gainOfDecibels(value));
    case MixerParameter_OutVolumeLinear:
        if (!channel)
            return false;
        value = std::clamp(value, 0.0f, kMaximumLinear);
        outputVolumeDb_[element] = ZvControllerMixer::displayDecibels(value);
        return setOutputGain(element, value);
    case MixerParameter_Cue:
        if (!channel)
            return false;
        // Only exactly 1 switches cue on; 0.5 counts as off.
        cue_[element] = value == 1.0f;
        updateAllChannelGains();
        return true;
    case MixerParameter_CuePgmCrossfade:
    case MixerParameter_Crossfade:
    case MixerParameter_CrossFadePoint:
        // The three percentages share one range and one update: 130 is stored as 100. They do not
        // belong to a single channel, hence the call for all of them.
        value = std::clamp(value, -kPercentLimit, kPercentLimit);
        (id == MixerParameter_CuePgmCrossfade ? cuePgmCrossfade_ : id == MixerParameter_Crossfade ? crossfade_ : crossFadePoint_) = value;
        updateAllChannelGains();
        return true;
    case MixerParameter_AssignCrossFadeA:
    case MixerParameter_AssignCrossFadeB: {
        if (!channel)
            return false;
        const bool sideB = id == MixerParameter_AssignCrossFadeB;
        assign_[element][sideB] = value == 1.0f;
        // An output is on side A, on side B or on neither. Switching one side on clears the other,
        // while switching a side off leaves the other as it was.
        if (value == 1.0f)
            assign_[element][!sideB] = false;
        updateAllChannelGains();
        return true;
    }
    default:
        // 65000, 65001 and 65014 are read only.
        return false;
    }
}

// ---- Properties.

ZvObjectPtr<ZvObject>& ZvControllerMixer::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                      uint32_t element)
{
    // Most ids are valid in one scope only. A case whose scope or element does not fit breaks out
    // of the switch and ends in the base class at the bottom, so a new case should do the same.
    const bool global = scope == kZvAudioUnitScopeGlobal && element == 0;
    const bool channel = scope == kZvAudioUnitScopeInput && element < kChannelCount;
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
        if (global)
            return soundcard_->getProperty(value, id, 0, 0);
        // The device's rate comes from the soundcard, the rate of a single input from the matrix
        // that takes it in.
        if (channel)
            return matrix_->getProperty(value, id, scope, element);
        break;
    case kPropertyParameterList:
        if (scope <= kZvAudioUnitScopeInput) {
            value = parameterList_.parameterIdsForScope(scope);
            return value;
        }
        break;
    case kPropertyParameterInfo:
        if (scope == kZvAudioUnitScopeInput || global) {
            // The element is used here as the parameter to describe and not as a channel, so it is
            // not checked against kChannelCount.
            value = parameterList_.parameterInfo(scope, element);
            return value;
        }
        break;
    case kZvAudioUnitPropertyStreamFormat:
        if (global) {
            // The mixer as a whole has no single format to report, so the answer is null;
            // setProperty refuses to set one for the same scope.
            value = nullptr;
            return value;
        }
        if (channel)
            return matrix_->getProperty(value, id, scope, element);
        break;
    case kZvAudioUnitPropertyElementCount:
        if (scope == kZvAudioUnitScopeInput) {
            value = ZvNumber::numberWithInt(kChannelCount);
            return value;
        }
        break;
    case kZvAudioUnitPropertyMaximumFrames:
    case kZvAudioUnitPropertySupportedSampleRates:
    case kZvAudioUnitPropertyRunning:
    case kPropertyDevice:
    case 2002:
    case 2003:
        if (global)
            return soundcard_->getProperty(value, id, 0, 0);
        break;
    case kZvAudioUnitPropertyElementName:
        if (channel) {
            value = ZvString::stringWithWideChars(kChannelNames[element]);
            return value;
        }
        break;
    case MixerProperty_AvailableBusAssignments:
        if (scope == kZvAudioUnitScopeInput || scope == kZvAudioUnitScopeOutput) {
            value = connectionList(scope);
            return value;
        }
        break;
    case MixerProperty_BusAssignment:
        if ((scope == kZvAudioUnitScopeInput || scope == kZvAudioUnitScopeOutput) && element < kOutputCount) {
            // The scope names the side that asks and the list is that of the opposite side: input
            // scope reads outputBuses_, output scope reads inputBuses_. A list that is missing or
            // too short gives null.
            auto* buses = (scope == kZvAudioUnitScopeInput ? outputBuses_ : inputBuses_).get();
            value.assign(buses && element < buses->count() ? buses->objectAtIndex(element) : nullptr);
            return value;
        }
        break;
    case MixerProperty_ExternalMixer:
        if (global) {
            value = ZvNumber::numberWithBool(externalMixer_.load());
            return value;
        }
        break;
    case MixerProperty_VstPlugIn:
        if (scope == kZvAudioUnitScopeInput && element < kEffectSlotCount)
            return effectUnits_[element]->getProperty(value, 6002, 0, 0);
        break;
    case MixerProperty_NumVstPlugIns:
        if (scope == kZvAudioUnitScopeInput) {
            value = ZvNumber::numberWithUnsignedInt(kEffectSlotCount);
            return value;
        }
        break;
    case MixerProperty_CurrentSoundcardDevice:
        if (global) {
            // Hands out the unit itself, so the caller works on the same soundcard that the mixer
            // uses.
            value.assign(soundcard_.get());
            return value;
        }
        break;
    default:
        break;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

// As in getProperty, a scope or element that does not fit goes on to the base class. The cases
// that do fit return the result of a helper, so false can mean that the change was tried and
// failed.
bool ZvControllerMixer::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    const bool global = scope == kZvAudioUnitScopeGlobal && element == 0;
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
        if (global)
            return setSampleRate(value);
        break;
    case kZvAudioUnitPropertyStreamFormat:
        if (global)
            return false;
        break;
    case kZvAudioUnitPropertyMaximumFrames:
        if (global)
            return setBufferSize(value);
        break;
    case kPropertyDevice:
        // A value that is null or not a dictionary arrives at selectDevice as null.
        if (global)
            return selectDevice(dynamic_cast<ZvDictionary*>(value));
        break;
    case MixerProperty_BusAssignment:
        if (scope == kZvAudioUnitScopeInput && element < kOutputCount)
            return routeOutput(element, value);
        break;
    case MixerProperty_ExternalMixer:
        if (global)
            return setExternalMixer(value);
        break;
    case MixerProperty_VstPlugIn:
        if (scope == kZvAudioUnitScopeInput && element < kEffectSlotCount)
            return loadPlugin(element, value);
        break;
    case MixerProperty_AsioControlPanel:
        if (global) {
            // The value is ignored; setting the property is the command. The result is true
            // whatever the card does with it.
            soundcard_->showControlPanel();
            return true;
        }
        break;
    default:
        break;
    }
    return ZvAudioUnit::setProperty(id, scope, element, value);
}

bool ZvControllerMixer::addRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer)
{
    // Renderers are registered with the soundcard and not with this unit, so they must be removed
    // through the call below, which goes to the same place.
    return soundcard_->addRenderer(scope, element, renderer);
}

bool ZvControllerMixer::removeRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer)
{
    return soundcard_->removeRenderer(scope, element, renderer);
}

// Render helpers need the marker; defined here so the marker stays file-local.
void ZvControllerMixer::render(double sampleTime, uint32_t flags, uint32_t frames,
                               Audio::ZvBufferList* buffers) noexcept
{
    if (!buffers || frames == 0)
        return;
    // Only tried: a format change or a routing pass holds it, and this buffer is silent.
    std::unique_lock format(formatLock_, std::try_to_lock);
    // The buffers and the matrix are looked at only once the lock is held, and it is kept until
    // the method returns, so neither can be swapped in the middle of a buffer. Buffers without
    // memory are passed over.
    if (!format || !workBuffers_ || !matrix_) {
        for (uint32_t i = 0; i < buffers->count; ++i) {
            if (buffers->buffers[i].data)
                std::memset(buffers->buffers[i].data, 0, buffers->buffers[i].byteSize);
        }
        return;
    }
    Audio::ZvBufferList* work = workBuffers_->bufferList();
    // The caller may bring more or fewer channels than the work list has. Only channels present in
    // both are used.
    const uint32_t count = std::min(work->count, buffers->count);
    // Only tried: a direct parameter change holds it for a moment, and this buffer then plays
    // the current gains and applies its events one buffer later.
    const bool locked = stateLock_.try_lock();
    // Set for this thread before events are applied, since setParameter and getParameter rely on
    // it to leave the lock alone.
    renderingMixer = this;
    auto& events = parameterEvents();
    uint32_t start = 0;
    // These starting values describe the whole buffer as one slice. They are what the loop uses
    // when the lock was not free and no events are taken.
    uint32_t length = frames;
    bool more = true;
    if (locked) {
        events.beginRender(frames);
        more = events.nextRenderSlice(&start, &length, this);
    }
    while (more) {
        const double time = sampleTime + double(start) * double(samplePeriod_);
        // The work list only points into the caller's memory, so the matrix writes its result in
        // place and the effects below change the same samples.
        pointSlice(work, buffers, frames, start, length);
        matrix_->render(time, flags, length, work);
        // With an external mixer the output effects are skipped and the matrix result goes out as
        // it is. The flag is read for each slice, so a switch can take hold within a buffer.
        if (!externalMixer_.load(std::memory_order_relaxed) && vstOutRender_.stereo) {
            Audio::ZvBufferList* stereo = vstOutRender_.stereo->bufferList();
            for (uint32_t o = 0; o < 4; ++o) {
                // Each output owns two neighbouring entries of the map and an odd effect slot:
                // output 2 uses entries 4 and 5 and slot 5. A negative entry, or a channel the
                // caller did not bring, leaves the output without its effect.
                const int32_t left = outputChannelMap_[2 * o];
                const int32_t right = outputChannelMap_[2 * o + 1];
                if (left < 0 || right < 0 || uint32_t(left) >= count || uint32_t(right) >= count || stereo->count < 2)
                    continue;
                // Copies the buffer descriptions and not the samples, so the left and right
                // channels need not be neighbours in the work list.
                stereo->buffers[0] = work->buffers[left];
                stereo->buffers[1] = work->buffers[right];
                effectUnits_[2 * o + 1]->render(time, flags, length, stereo);
            }
        }
        // Without the lock the loop ends after its single pass, as the event queue was never
        // started for this buffer.
        more = locked && events.nextRenderSlice(&start, &length, this);
    }
    if (locked) {
        // The queue is closed while the lock is still held, so a direct change from another thread
        // cannot come between the last slice and the end of the event pass.
        events.endRender();
        stateLock_.unlock();
    }
    // Cleared so that later parameter calls on this thread, outside the render, take the lock like
    // those of other threads.
    renderingMixer = nullptr;
}
