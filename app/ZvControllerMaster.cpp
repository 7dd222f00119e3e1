/*
 * Renders by cutting the caller's buffer at queued parameter events and handing each slice to
 * clock_, which holds the input. Parameter calls are translated to the clock's own ids, except the
 * overload flag, which belongs to the mixer. A request to match a deck's tempo is not queued:
 * scheduleParameters turns it into a tempo change and tells the parameter listeners. The panel is
 * fed from two sides, by parameter events and by a timer notification that is thinned out to a
 * periodic check. The mixer must be reachable through the engine when setView runs, or its
 * overload events are not subscribed.
 */
#include "app/ZvControllerMaster.h"

#include "app/ZvControllerMasterView.h"
#include "app/ZvEngine.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "gui/ZvControl.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// The columns are id, name, unit, minimum, maximum, default, flags, scope and description, the
// order in which infoAtIndex hands them out. The rows have scope 0, and getParameter and
// setParameter look up id and scope together, so another scope goes to the base class. The row
// with the null name closes the table.
constexpr ZvParameterTableRow kMasterTable[] = {
    {MasterParameter_DspOverload, u"MasterParameter_DspOverload", kZvParameterUnitBoolean, 0.0f, 1.0f, 0.0f, 0, 0, nullptr},
    {MasterParameter_HalfBeatIndicator, u"MasterParameter_HalfBeatIndicator", kZvParameterUnitBoolean, 0.0f, 1.0f, 0.0f, 0, 0, nullptr},
    {MasterParameter_MatchMasterToPlayer, u"MasterParameter_MatchMasterToPlayer", kZvParameterUnitBoolean, 0.0f, 1.0f, 0.0f, 0, 0, nullptr},
    {MasterParameter_Bpm, u"MasterParameter_Bpm", kZvParameterUnitGeneric, 1.0f, 250.0f, 0.0f, 0, 0, nullptr},
    {MasterParameter_BpmPlayer, u"MasterParameter_BpmPlayer", kZvParameterUnitGeneric, 0.0f, 250.0f, 0.0f, 0, 0, nullptr},
    {MasterParameter_Beats_ReadOnly, u"MasterParameter_Beats_ReadOnly", kZvParameterUnitGeneric, 0.0f, 10000000.0f, 0.0f, 0, 0, nullptr},
    {0, nullptr, 0, 0.0f, 0.0f, 0.0f, 0, 0, nullptr},
};

constexpr float kSyncTolerance = 5.0f;  // thousandths of the sync difference
constexpr float kMaximumTempo = 240.0f;
constexpr uint32_t kTempoOffsetStep = 64;

// The clock numbers its parameters on its own; getParameter and setParameter translate the
// master's ids into these.
constexpr uint32_t kClockTempo = 0;
constexpr uint32_t kClockUserValue = 1;
constexpr uint32_t kClockBeats = 2;
constexpr uint32_t kClockHalfBeat = 3;

// Null when there is no engine yet or it has no such controller, so callers test the result before
// use.
ZvController* engineController(uint32_t element)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? engine->controller(element) : nullptr;
}

} // namespace

const CLASSINFO* ZvControllerMaster::classInfo() const { return &classRecord; }

ZvControllerMaster::ZvControllerMaster() : parameterList_(kMasterTable) {}

ZvObjectPtr<ZvControllerMaster> ZvControllerMaster::create()
{
    auto master = ZvObjectPtr<ZvControllerMaster>::adopt(
        ZvNew("ZvControllerMaster::create", [] { return new ZvControllerMaster; }));
    // A failed init drops the object here, so the destructor also has to cope with a master that
    // has no event listener yet.
    if (!master || !master->init())
        return nullptr;
    return master;
}

bool ZvControllerMaster::init()
{
    clock_ = ZvAudioUnit::audioUnitWithType(0x6D617374 /* "mast" */, 0, nullptr);
    if (!clock_)
        return false;
    streamFormat_ = *Audio::ZvAudioFormat::defaultFormat()->streamDescription();
    sampleRate_.store(streamFormat_.sampleRate);
    // A rate of 0 gives a period of 0 instead of a division by zero.
    samplePeriod_.store(streamFormat_.sampleRate ? 1.0 / streamFormat_.sampleRate : 0.0);
    // The clock counts the frames it renders at this rate until the engine gives the device's.
    clock_->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeGlobal, 0,
                        ZvNumber::numberWithUnsignedInt(streamFormat_.sampleRate).get());
    sliceBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(streamFormat_, 0);
    // If the buffers could not be made the count is 0, and render tries again with the caller's
    // own layout.
    bufferCount_ = sliceBuffers_ ? sliceBuffers_->numberOfBuffers() : 0;
    eventListener_ = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create()->init(true));
    // Tempo changes of this unit, and match requests for decks 2, 1 and 0, told apart by element.
    // The mixer's overload event is added in setView, where the mixer is looked up.
    const ZvAudioUnitEvent types[] = {
        {kZvAudioUnitEventParameterChange, this, MasterParameter_Bpm, 0, 0, 0.0f},
        {kZvAudioUnitEventParameterChange, this, MasterParameter_MatchMasterToPlayer, 0, 2, 0.0f},
        {kZvAudioUnitEventParameterChange, this, MasterParameter_MatchMasterToPlayer, 0, 1, 0.0f},
        {kZvAudioUnitEventParameterChange, this, MasterParameter_MatchMasterToPlayer, 0, 0, 0.0f},
    };
    for (const auto& type : types)
        eventListener_->addEventType(&type, this);
    auto* center = ZvNotificationCenter::defaultCenter();
    center->addObserver(this, ZvString::stringWithWideChars(u"ZvUpdateTimer").get(), nullptr);
    center->addObserver(this, ZvString::stringWithWideChars(u"ZvThemeChanged").get(), nullptr);
    return true;
}

ZvControllerMaster::~ZvControllerMaster()
{
    // Events are cut off before anything else goes, so none is delivered to a master that is
    // partly destroyed. The listener is null when init failed before making it.
    if (eventListener_)
        eventListener_->removeAllEventTypes();
    eventListener_ = nullptr;
    ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
}

bool ZvControllerMaster::getParameterInfo(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name,
                                          uint32_t* unitCode, float* minimum, float* maximum, float* defaultValue,
                                          uint32_t* flags, uint32_t* scope, ZvObjectPtr<ZvString>* description)
{
    return parameterList_.infoAtIndex(index, id, name, unitCode, minimum, maximum, defaultValue, flags, scope,
                                      description);
}

bool ZvControllerMaster::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    // An id that is not in the table, or is asked for in another scope, is left to the base class.
    // For the clock's values the element is passed on unchecked and the clock decides.
    if (!parameterList_.findRow(id, scope))
        return ZvController::getParameter(id, scope, element, value);
    switch (id) {
    case MasterParameter_Bpm:
        return clock_->getParameter(kClockTempo, scope, element, value);
    case MasterParameter_BpmPlayer:
        return clock_->getParameter(kClockUserValue, scope, element, value);
    case MasterParameter_HalfBeatIndicator:
        return clock_->getParameter(kClockHalfBeat, scope, element, value);
    case MasterParameter_Beats_ReadOnly:
        return clock_->getParameter(kClockBeats, scope, element, value);
    case MasterParameter_DspOverload: {
        // The flag is kept by the mixer alone. Without a mixer the call fails and the value stays
        // as the caller left it.
        ZvController* mixer = engineController(ZvEngine::kElementMixer);
        return mixer && mixer->getParameter(MixerParameter_SliceOverload, 0, 0, value);
    }
    // MasterParameter_MatchMasterToPlayer ends up here: it is a request and has no value to read
    // back.
    default:
        return false;
    }
}

bool ZvControllerMaster::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                               uint32_t* frameOffset)
{
    // The result is dropped and true returned even when the parameter cannot be read. Callers must
    // therefore set their variable beforehand, as performAction and scheduleParameters do with 0.
    ZvController::getScheduledParameter(id, scope, element, value, frameOffset);
    return true;
}

bool ZvControllerMaster::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (!parameterList_.findRow(id, scope))
        return ZvController::setParameter(id, scope, element, value);
    switch (id) {
    case MasterParameter_Bpm:
        return clock_->setParameter(kClockTempo, scope, element, value);
    case MasterParameter_BpmPlayer:
        return clock_->setParameter(kClockUserValue, scope, element, value);
    case MasterParameter_DspOverload:
        // A nonzero value acknowledges the overload by queuing a 0 for the mixer's flag at offset
        // 0. Zero changes nothing, and the call succeeds in both cases, also without a mixer.
        if (value != 0.0f) {
            if (ZvController* mixer = engineController(ZvEngine::kElementMixer))
                mixer->setParameterAtOffset(MixerParameter_SliceOverload, 0, 0, 0.0f, 0);
        }
        return true;
    // The beat counter and the half-beat pulse are refused because they can only be read. A match
    // request is refused too, since it is carried out in scheduleParameters and not here.
    default:
        return false;
    }
}

void ZvControllerMaster::scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count)
{
    if (!events)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const ZvAudioUnitParameterEvent& event = events[i];
        // Ordinary events go to the queue and wait for the render. A match request is dealt with
        // at once on the calling thread, because it needs the deck's tempo as it stands now.
        if (event.parameter != MasterParameter_MatchMasterToPlayer) {
            parameterEvents().scheduleEvent(&event, this);
            continue;
        }
        // Only the value 0 copies the tempo; another value is just passed to the listeners below.
        if (event.value == 0.0f) {
            float tempo = 0.0f;
            uint32_t offset = 0;
            // The deck is the element of the event. Taking the queued tempo and its offset lets
            // the master change at the same frame as the deck does: a deck tempo of 128 waiting at
            // frame 300 gives a master tempo of 128 at frame 300.
            getScheduledParameter(MasterParameter_BpmPlayer, 0, event.element, &tempo, &offset);
            // A tempo of 0 means the deck has none to give, and the master keeps its own. A deck
            // at 250 sets the master to 240, the upper limit of the clamp.
            if (tempo != 0.0f)
                setParameterAtOffset(MasterParameter_Bpm, 0, 0, std::clamp(tempo, 0.0f, kMaximumTempo), offset);
        }
        parameterListeners().notify(this, MasterParameter_MatchMasterToPlayer, event.scope, event.element, event.value);
    }
}

ZvObjectPtr<ZvObject>& ZvControllerMaster::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                       uint32_t element)
{
    // The rate is answered by the clock, which is also where setProperty sends it.
    if (id == kZvAudioUnitPropertySampleRate)
        return clock_->getProperty(value, id, scope, element);
    if (id == MasterProperty_ClockUnit) {
        value.assign(clock_.get());
        return value;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvControllerMaster::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    auto* number = dynamic_cast<ZvNumber*>(value);
    // The rate is the only property that can be set, and it must be a number; null or another type
    // is refused.
    if (id != kZvAudioUnitPropertySampleRate || !number)
        return false;
    // Rate and period are atomics because the render reads them on the audio thread. Both are
    // already changed when the clock is asked, so they stay changed even if it returns false.
    sampleRate_.store(number->unsignedIntValue(), std::memory_order_relaxed);
    const double rate = number->doubleValue();
    samplePeriod_.store(rate != 0.0 ? 1.0 / rate : 0.0);
    return clock_->setProperty(id, scope, element, value);
}

bool ZvControllerMaster::setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input)
{
    // The input is connected to the clock and not kept here, since render calls the clock alone to
    // fill the buffers.
    return clock_->setInput(scope, element, input);
}

bool ZvControllerMaster::start() { return clock_->start(); }

bool ZvControllerMaster::stop() { return clock_->stop(); }

void ZvControllerMaster::render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    if (!buffers || frames == 0)
        return;
    // Null slice buffers also lead here, so a failed allocation is tried again on the next call.
    // The return below then leaves the caller's buffers untouched.
    if (buffers->count != bufferCount_ || !sliceBuffers_) {
        // Only when the caller's layout changes (a device change), never buffer by buffer.
        bufferCount_ = buffers->count;
        Audio::ZvStreamDescription format = streamFormat_;
        format.sampleRate = sampleRate_.load(std::memory_order_relaxed);
        format.channelsPerFrame = bufferCount_;
        sliceBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
        if (!sliceBuffers_)
            return;
    }
    Audio::ZvBufferList* slice = sliceBuffers_->bufferList();
    const double period = samplePeriod_.load(std::memory_order_relaxed);
    auto& events = parameterEvents();
    events.beginRender(frames);
    uint32_t start = 0;
    uint32_t length = 0;
    // With 512 frames, a slice of start 200 and length 312 makes pointSlice aim at the last 312
    // frames of the caller's memory. The clock writes straight into it, so nothing is copied back
    // afterwards.
    while (events.nextRenderSlice(&start, &length, this)) {
        pointSlice(slice, buffers, frames, start, length);
        // The slice's start is turned into seconds before it is added, so sampleTime counts
        // seconds too: 441 frames at a rate of 44100 add 0.01.
        clock_->render(sampleTime + double(start) * period, flags, length, slice);
    }
    events.endRender();
}

void ZvControllerMaster::setView(ZvControllerView* view)
{
    // Null or a view of another type clears view_, which turns the event handler and the periodic
    // check into no-ops.
    view_ = dynamic_cast<ZvControllerMasterView*>(view);
    if (!view_)
        return;
    view_->setController(this);
    // The overload event can only be subscribed with the mixer's pointer, so this is skipped when
    // the engine has no mixer yet.
    if (ZvController* mixer = engineController(ZvEngine::kElementMixer)) {
        const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, mixer, MixerParameter_SliceOverload, 0, 0, 0.0f};
        eventListener_->addEventType(&type, this);
    }
}

bool ZvControllerMaster::performAction(int32_t action, ZvObject* sender)
{
    auto* control = dynamic_cast<Gui::ZvControl*>(sender);
    if (!control)
        return true;
    const int32_t tag = control->tag();
    float current = 0.0f;
    uint32_t offset = 0;
    switch (action) {
    case kActionButton:
        // Tags 1000 to 1002 stand for decks 0 to 2, so 1001 asks to match the tempo of deck 1.
        // Other tags are parameter ids and fall through to the toggle case.
        if (tag >= 1000 && tag <= 1002) {
            setParameterAtOffset(MasterParameter_MatchMasterToPlayer, 0, uint32_t(tag - 1000), 0.0f, 0);
            break;
        }
        [[fallthrough]];
    case kActionToggle:
        // Only the offset matters here; the value read is not used. The new event gets the offset
        // of the last one queued for this parameter, or 0 if none is waiting. The value sent is 1
        // whatever the control shows.
        getScheduledParameter(uint32_t(tag), 0, 0, &current, &offset);
        setParameterAtOffset(uint32_t(tag), 0, 0, 1.0f, offset);
        break;
    case kActionTempo:
        getScheduledParameter(uint32_t(tag), 0, 0, &current, &offset);
        // Placed 64 frames after the last queued change, so quick moves of the control do not pile
        // up on one frame: with nothing queued the first goes to 64, and a second made while that
        // one waits goes to 128.
        setParameterAtOffset(uint32_t(tag), 0, 0, control->floatValue(), offset + kTempoOffsetStep);
        break;
    default:
        break;
    }
    return true;
}

void ZvControllerMaster::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event || event->kind != kZvAudioUnitEventParameterChange || !view_)
        return;
    // The sender is checked before the id because the mixer and the master number their parameters
    // separately.
    if (event->unit != this) {
        if (event->id == MixerParameter_SliceOverload)
            view_->dspOverloadChanged();
        return;
    }
    if (event->id == MasterParameter_Bpm)
        view_->setTempo(event->value);
    else if (event->id == MasterParameter_MatchMasterToPlayer)
        view_->setPlayerIndicator(event->element, event->value == 1.0f);
}

void ZvControllerMaster::handleNotification(ZvNotification* notification)
{
    if (isNamed(notification, u"ZvThemeChanged")) {
        if (view_)
            view_->applyTheme();
        return;
    }
    if (!isNamed(notification, u"ZvUpdateTimer"))
        return;
    // With kCheckTicks at 59, ticks 1 to 58 return here and the 59th resets the counter and runs
    // the check.
    if (++ticks_ < kCheckTicks)
        return;
    ticks_ = 0;
    periodicCheck();
}

void ZvControllerMaster::periodicCheck()
{
    ZvController* mixer = engineController(ZvEngine::kElementMixer);
    if (!mixer || !view_)
        return;
    // The zeros are what the panel shows when the mixer cannot supply a value.
    float load = 0.0f;
    float overload = 0.0f;
    float warning = 0.0f;
    mixer->getParameter(MixerParameter_SlicePercentage, 0, 0, &load);
    mixer->getParameter(MixerParameter_SliceOverload, 0, 0, &overload);
    view_->setDspLoad(load, overload == 1.0f);
    mixer->getParameter(MixerParameter_OverloadWarning, 0, 0, &warning);
    if (warning == 1.0f) {
        view_->showOverloadWarning();
        // Cleared as soon as it is shown, or the warning would come up again at the next check.
        mixer->setParameter(MixerParameter_OverloadWarning, 0, 0, 0.0f);
    }
    for (uint32_t deck = 0; deck < 3; ++deck) {
        ZvController* player = engineController(deck);
        bool on = false;
        if (player) {
            // Reads queued values as well, so a change just made on the deck counts before the
            // render applies it. A value that cannot be read counts as 0.
            auto value = [&](uint32_t id) {
                float v = 0.0f;
                uint32_t offset = 0;
                player->getScheduledParameter(id, 0, 0, &v, &offset);
                return v;
            };
            // The light needs sync on, quantize not disabled, the deck running and a small
            // difference: 0.004 becomes 4 and passes, 0.006 becomes 6 and does not. A deck without
            // a player stays off.
            on = value(PlayerParameter_SyncToMaster) == 1.0f && value(PlayerParameter_QuantizeDisabled) == 0.0f
                 && value(PlayerParameter_Run) == 1.0f && std::fabs(value(PlayerParameter_SyncAdjDiff) * 1000.0f) <= kSyncTolerance;
        }
        view_->setPlayerIndicator(deck, on);
    }
}
