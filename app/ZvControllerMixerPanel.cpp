// The mixer's panels: actions of the mixer panel, its refresh, parameter events that reach the
// panel and the preferences, and the level meters fed on each update tick.
#include "app/ZvControllerMixer.h"

#include "app/ZvAppPreferences.h"
#include "app/ZvControllerMixerView.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "audio/engine/ZvAudioUnitMatrixMixer.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "gui/ZvControl.h"

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// Faders below this read as silence.
constexpr float kFaderFloor = -44.0f;
// Level sent in place of a fader reading under kFaderFloor, so the bottom stretch of the fader's
// travel turns the strip right down.
constexpr float kSilentFader = -90.0f;
float display(float linear) noexcept { return ZvControllerMixer::displayDecibels(linear); }

} // namespace

// The dynamic_cast makes a view of another class count as none: view_ becomes null, and the other
// methods test it before each use. An accepted view is filled through refreshView at once, so it
// opens with the current parameters and need not wait for the next event.
void ZvControllerMixer::setView(ZvControllerView* view)
{
    view_ = dynamic_cast<ZvControllerMixerView*>(view);
    if (view_) {
        view_->setController(this);
        refreshView();
    }
}

void ZvControllerMixer::setVuMeterView(ZvControllerVuMeterView* view, uint32_t channel)
{
    // channel indexes vuMeterViews_ directly, so a number outside the array is dropped before
    // anything is stored.
    if (channel >= kChannelCount)
        return;
    // Stored before the null test, so passing null detaches the meter of this channel and
    // updateMeters stops feeding it.
    vuMeterViews_[channel] = view;
    if (!view)
        return;
    view->setController(this);
    view->setMeterRange(kSilentDecibels, 6.0f, -1.0f, 0.0f);
    view->setLevels(kSilentDecibels, kSilentDecibels);
    view->setPeaks(kSilentDecibels, kSilentDecibels);
}

// Reads a parameter's scheduled value and drops the offset that comes with it. The result stays 0
// if the call writes nothing, which refreshView then shows as 0 dB or as a button that is off.
float ZvControllerMixer::scheduled(uint32_t id, uint32_t scope, uint32_t element)
{
    float value = 0.0f;
    uint32_t offset = 0;
    getScheduledParameter(id, scope, element, &value, &offset);
    return value;
}

// Pushes the mixer's state into the view in one pass. applyRouting calls it after each routing
// pass, because that pass resets gains and volumes and the view would otherwise show the old ones.
void ZvControllerMixer::refreshView()
{
    if (!view_)
        return;
    ZvObjectPtr<ZvObject> floorValue;
    matrix_->getProperty(floorValue, ZvAudioUnitMatrixMixer::kPropertyDecibelFloor, 0, 0);
    auto* number = dynamic_cast<ZvNumber*>(floorValue.get());
    // The matrix's own floor is used as the bottom of the meters; the class constant stands in
    // when the property does not come back as a number.
    const float floor = number ? number->floatValue() : ZvAudioUnitMatrixMixer::kDecibelFloor;
    view_->setMeterRange(floor, 6.0f, -1.0f, 0.0f);
    for (uint32_t i = 0; i < kChannelCount; ++i) {
        view_->setLevels(i, floor, floor);
        view_->setPeaks(i, floor, floor);
        view_->setInputVolume(i, scheduled(MixerParameter_InputVolume, 1, i));
        view_->setOutputVolume(i, scheduled(MixerParameter_OutputVolume, 1, i));
        // Cue and the two assign parameters are switches held as floats: exactly 1 is on, anything
        // else shows as off.
        view_->setCue(i, scheduled(MixerParameter_Cue, 1, i) == 1.0f);
        view_->setAssignA(i, scheduled(MixerParameter_AssignCrossFadeA, 1, i) == 1.0f);
        view_->setAssignB(i, scheduled(MixerParameter_AssignCrossFadeB, 1, i) == 1.0f);
    }
    view_->setCuePgmCrossfade(scheduled(MixerParameter_CuePgmCrossfade, 0, 0));
    view_->setCrossFadePoint(scheduled(MixerParameter_CrossFadePoint, 0, 0));
}

// Turns a control's action into a scheduled parameter change. The view is not touched here: the
// change comes back through audioUnitEvent, which updates the view and the settings. The result is
// true on each path, also for a sender that is no control or an unknown action.
bool ZvControllerMixer::performAction(int32_t action, ZvObject* sender)
{
    auto* control = dynamic_cast<Gui::ZvControl*>(sender);
    if (!control)
        return true;
    // The tag has two meanings: for the volume, cue and assign actions it is the element, for
    // kActionCrossfader it picks which of three mixer-wide parameters to set.
    const int32_t tag = control->tag();
    const float value = control->floatValue();
    const auto element = static_cast<uint32_t>(tag);
    // Flips a switch from its scheduled value and writes the result at the same offset, so a
    // second press before the first has taken effect undoes it. 1 - current maps 0 to 1 and 1 to
    // 0, which holds only while the parameter stays at one of these two values.
    auto toggle = [&](uint32_t id) {
        float current = 0.0f;
        uint32_t offset = 0;
        getScheduledParameter(id, 1, element, &current, &offset);
        setParameterAtOffset(id, 1, element, 1.0f - current, offset);
    };
    switch (action) {
    case kActionInputVolume:
    case kActionOutputVolume:
        // A fader at -50 is sent as -90, while one at exactly -44 is sent unchanged because the
        // comparison is strict.
        setParameterAtOffset(action == kActionInputVolume ? MixerParameter_InputVolume : MixerParameter_OutputVolume, 1, element,
                             value < kFaderFloor ? kSilentFader : value, 0);
        break;
    case kActionCue:
        toggle(MixerParameter_Cue);
        break;
    case kActionAssignA:
        toggle(MixerParameter_AssignCrossFadeA);
        break;
    case kActionAssignB:
        toggle(MixerParameter_AssignCrossFadeB);
        break;
    case kActionCrossfader: {
        // The order of this table is the tag order of the controls: tag 0 is the crossfader, 1 the
        // cue/programme blend, 2 the crossfade point. The range test comes before the lookup, so
        // another tag changes nothing.
        static constexpr uint32_t kByTag[] = {MixerParameter_Crossfade, MixerParameter_CuePgmCrossfade, MixerParameter_CrossFadePoint};
        if (tag >= 0 && tag < 3)
            setParameterAtOffset(kByTag[tag], 0, 0, value, 0);
        break;
    }
    default:
        break;
    }
    return true;
}

// Subscribes the mixer to its own parameters, to the soundcard's properties and to two
// notifications. It needs soundcard_ in place, since the card's pointer goes into the event types
// and audioUnitEvent later compares against it.
void ZvControllerMixer::registerEvents()
{
    eventListener_ = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create()->init(true));
    auto add = [&](uint32_t kind, ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element) {
        const ZvAudioUnitEvent type{kind, unit, id, scope, element, 0.0f};
        eventListener_->addEventType(&type, this);
    };
    ZvAudioUnit* card = soundcard_.get();
    add(kZvAudioUnitEventPropertyChange, card, kZvAudioUnitPropertySampleRate, 1, 0);
    add(kZvAudioUnitEventPropertyChange, card, kZvAudioUnitPropertyStreamFormat, 1, 0);
    add(kZvAudioUnitEventPropertyChange, card, kZvAudioUnitPropertySampleRate, 0, 0);
    add(kZvAudioUnitEventPropertyChange, card, kZvAudioUnitPropertyRunning, 0, 0);
    for (uint32_t slot = 0; slot < kEffectSlotCount; ++slot) {
        add(kZvAudioUnitEventParameterChange, this, MixerParameter_VstEdit, 1, slot);
        add(kZvAudioUnitEventParameterChange, this, MixerParameter_VstByPass, 1, slot);
    }
    // Output volumes are registered per matrix bus, the strip parameters below per channel.
    for (uint32_t element = 0; element < kMatrixBusCount; ++element)
        add(kZvAudioUnitEventParameterChange, this, MixerParameter_OutputVolume, 1, element);
    for (uint32_t id : {MixerParameter_InputVolume, MixerParameter_Cue, MixerParameter_AssignCrossFadeA, MixerParameter_AssignCrossFadeB}) {
        for (uint32_t channel = 0; channel < kChannelCount; ++channel)
            add(kZvAudioUnitEventParameterChange, this, id, 1, channel);
    }
    // These exist once for the whole mixer, hence scope 0 and element 0.
    for (uint32_t id : {MixerParameter_Crossfade, MixerParameter_CuePgmCrossfade, MixerParameter_CrossFadePoint})
        add(kZvAudioUnitEventParameterChange, this, id, 0, 0);
    auto* center = ZvNotificationCenter::defaultCenter();
    center->addObserver(this, ZvString::stringWithWideChars(u"ZvUpdateTimer").get(), nullptr);
    center->addObserver(this, ZvString::stringWithWideChars(u"ZvThemeChanged").get(), nullptr);
}

// Receives what registerEvents subscribed to. Property changes lead to listeners or to new
// formats; parameter changes go to the view, if there is one, and some also to the preferences.
// Saving does not depend on a view, so changes made without a panel are kept too.
void ZvControllerMixer::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    if (event->kind == kZvAudioUnitEventPropertyChange) {
        if (event->unit != soundcard_.get())
            return;
        // A change in the card's global scope is passed on as the mixer's own, so observers need
        // only watch the mixer. In another scope a new rate takes the short path of
        // configureFormats and a new stream format the full one.
        if (event->scope == kZvAudioUnitScopeGlobal)
            propertyListeners().notify(this, event->id, 0, 0);
        else if (event->id == kZvAudioUnitPropertySampleRate)
            configureFormats(true);
        else if (event->id == kZvAudioUnitPropertyStreamFormat)
            configureFormats(false);
        return;
    }
    const uint32_t element = event->element;
    const float value = event->value;
    switch (event->id) {
    case MixerParameter_InputVolume:
        if (view_)
            view_->setInputVolume(element, value);
        break;
    case MixerParameter_OutputVolume:
        if (view_)
            view_->setOutputVolume(element, value);
        ZvAppSettings::storeFloat(ZvAppSettings::indexedKey(u"OutputVolume", int32_t(element)).get(), value);
        break;
    case MixerParameter_Cue:
        if (view_)
            view_->setCue(element, value == 1.0f);
        break;
    // A channel sits on one crossfader side at most, as far as view and settings go: switching one
    // side on clears the other, switching it off leaves the other alone. For channel 2 going to B,
    // the view shows B on and A off, and the settings get 1 for CrossfaderBState and 0 for
    // CrossfaderAState.
    case MixerParameter_AssignCrossFadeA:
    case MixerParameter_AssignCrossFadeB: {
        const bool sideB = event->id == MixerParameter_AssignCrossFadeB;
        if (view_) {
            if (sideB)
                view_->setAssignB(element, value == 1.0f);
            else
                view_->setAssignA(element, value == 1.0f);
            if (value == 1.0f && sideB)
                view_->setAssignA(element, false);
            else if (value == 1.0f)
                view_->setAssignB(element, false);
        }
        const char16_t* own = sideB ? u"CrossfaderBState" : u"CrossfaderAState";
        const char16_t* other = sideB ? u"CrossfaderAState" : u"CrossfaderBState";
        ZvAppSettings::storeFloat(ZvAppSettings::indexedKey(own, int32_t(element)).get(), value);
        if (value == 1.0f)
            ZvAppSettings::storeFloat(ZvAppSettings::indexedKey(other, int32_t(element)).get(), 0.0f);
        break;
    }
    case MixerParameter_CuePgmCrossfade:
        if (view_)
            view_->setCuePgmCrossfade(value);
        break;
    case MixerParameter_Crossfade:
        if (view_)
            view_->setCrossfade(value);
        break;
    case MixerParameter_CrossFadePoint:
        if (view_)
            view_->setCrossFadePoint(value);
        // Stored under a plain key, without an index, because the mixer has a single crossfade
        // point.
        ZvAppSettings::storeFloat(ZvAppSettings::key(u"CrossFadePoint").get(), value);
        break;
    default:
        break;
    }
}

void ZvControllerMixer::handleNotification(ZvNotification* notification)
{
    if (isNamed(notification, u"ZvUpdateTimer")) {
        postPendingEditors();
        updateMeters();
    } else if (isNamed(notification, u"ZvThemeChanged")) {
        if (view_)
            view_->applyTheme();
        for (auto* meter : vuMeterViews_) {
            if (meter)
                meter->applyTheme();
        }
    }
}

// Runs on each ZvUpdateTimer notification. It reads fast and held levels per channel from the
// matrix and feeds the strips of the panel and the separate meter views, which get different
// values.
void ZvControllerMixer::updateMeters() noexcept
{
    // The gains are copied between renders; a tick that meets a render skips the strips.
    std::array<float, kChannelCount> gains{};
    bool haveGains = false;
    // try_to_lock keeps the timer from waiting on a thread that holds stateLock_. The guard lives
    // only as long as this if statement, so the matrix reads and view calls below run unlocked on
    // the copied gains.
    if (std::unique_lock guard(stateLock_, std::try_to_lock); guard) {
        for (uint32_t i = 0; i < kChannelCount; ++i)
            gains[i] = inputGain_[i] * preFaderGain_[i];
        haveGains = true;
    }
    const bool external = externalMixer_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < kChannelCount; ++i) {
        float level[2] = {0.0f, 0.0f};
        float peak[2] = {0.0f, 0.0f};
        for (uint32_t side = 0; side < 2; ++side) {
            // Adding side relies on the right channel's parameter number following directly on the
            // left one, for the fast and the held values alike.
            matrix_->getParameter(ZvAudioUnitMatrixMixer::kParameterPreFast + side, 1, i, &level[side]);
            matrix_->getParameter(ZvAudioUnitMatrixMixer::kParameterPreHold + side, 1, i, &peak[side]);
        }
        if (!external && view_ && haveGains) {
            const float gain = gains[i];
            view_->setLevels(i, display(gain * level[0]), display(gain * level[1]));
            view_->setPeaks(i, display(gain * peak[0]), display(gain * peak[1]));
        }
        // The meter views get the raw level without the strip's gains. They therefore keep moving
        // when the lock was missed and in external-mixer mode, where the strips are left alone.
        if (vuMeterViews_[i] && i < 3) {
            vuMeterViews_[i]->setLevels(display(level[0]), display(level[1]));
            vuMeterViews_[i]->setPeaks(display(peak[0]), display(peak[1]));
        }
    }
}
