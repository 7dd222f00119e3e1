// ZvAudioUnit: the interface of every processing node and controller of the engine, and the
// records and listener interfaces that travel with it. Plug-in modules include this header and
// call units through its virtual table, so the operation order and record layouts are fixed.
// Owned through ZvObjectPtr; properties on the controlling threads, render on the audio thread.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Zelvora {
class ZvDictionary;
class ZvMutableDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::AudioUnit {

class ZvAudioUnit;

// Scopes of properties and parameters.
inline constexpr uint32_t kZvAudioUnitScopeGlobal = 0;
inline constexpr uint32_t kZvAudioUnitScopeInput = 1;
inline constexpr uint32_t kZvAudioUnitScopeOutput = 2;

// Property ids most units answer.
inline constexpr uint32_t kZvAudioUnitPropertySampleRate = 2;
inline constexpr uint32_t kZvAudioUnitPropertyStreamFormat = 8;
inline constexpr uint32_t kZvAudioUnitPropertyElementCount = 11;
inline constexpr uint32_t kZvAudioUnitPropertyMaximumFrames = 12;
inline constexpr uint32_t kZvAudioUnitPropertyChannelConfiguration = 13;
inline constexpr uint32_t kZvAudioUnitPropertySupportedSampleRates = 14;
inline constexpr uint32_t kZvAudioUnitPropertyLargestRenderFrames = 15;
inline constexpr uint32_t kZvAudioUnitPropertyElementName = 30;
inline constexpr uint32_t kZvAudioUnitPropertyElementNamePrefix = 31;
inline constexpr uint32_t kZvAudioUnitPropertyElementNumber = 32;
inline constexpr uint32_t kZvAudioUnitPropertyRunning = 33;

// Event types of ZvAudioUnitParameterEvent.
inline constexpr uint32_t kZvParameterEventImmediate = 1;
inline constexpr uint32_t kZvParameterEventRamp = 2;

// A scheduled parameter change. Exactly 32 bytes wherever it is built: plug-ins pass arrays of
// them by pointer.
struct ZvAudioUnitParameterEvent
{
    uint32_t scope;
    uint32_t element;
    uint32_t parameter;
    uint32_t eventType;     // kZvParameterEventImmediate or kZvParameterEventRamp
    int32_t offset;         // frame in the next render buffer (a ramp's start)
    union {
        float value;        // immediate
        uint32_t duration;  // ramp, in frames
    };
    float startValue;       // ramp only
    float endValue;         // ramp only
};
static_assert(sizeof(ZvAudioUnitParameterEvent) == 32);
static_assert(offsetof(ZvAudioUnitParameterEvent, offset) == 16);
static_assert(offsetof(ZvAudioUnitParameterEvent, value) == 20);
static_assert(offsetof(ZvAudioUnitParameterEvent, endValue) == 28);
static_assert(std::is_trivially_copyable_v<ZvAudioUnitParameterEvent>);

// Kinds of ZvAudioUnitEvent.
inline constexpr uint32_t kZvAudioUnitEventParameterChange = 0;
inline constexpr uint32_t kZvAudioUnitEventPropertyChange = 3;

// A change handed to an event delegate, and the pattern an event type registers. The unit
// pointer is a full 64-bit pointer, so the record is 32 bytes (padding after the kind).
struct ZvAudioUnitEvent
{
    uint32_t kind;          // kZvAudioUnitEvent...
    ZvAudioUnit* unit;
    uint32_t id;
    uint32_t scope;
    uint32_t element;
    float value;            // parameter changes only
};
static_assert(sizeof(void*) == 8, "unit events hold 64-bit pointers");
static_assert(sizeof(ZvAudioUnitEvent) == 32);
static_assert(offsetof(ZvAudioUnitEvent, unit) == 8);
static_assert(offsetof(ZvAudioUnitEvent, id) == 16);
static_assert(offsetof(ZvAudioUnitEvent, value) == 28);
static_assert(std::is_trivially_copyable_v<ZvAudioUnitEvent>);

// Anything a unit can pull frames from: units, and the controllers that mix for them.
class ZvAudioUnitRenderer
{
public:
    // Audio thread. Fills `frames` frames of `buffers` for the position `sampleTime` of the
    // caller's timeline; writes silence when there is nothing to play. `flags` is passed on.
    virtual void render(double sampleTime, uint32_t flags, uint32_t frames,
                        Audio::ZvBufferList* buffers) noexcept = 0;
    virtual ~ZvAudioUnitRenderer() = default;
};

// Told of property changes, on the thread that made the change.
class ZvAudioUnitPropertyListener
{
public:
    virtual void propertyChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element) = 0;
    virtual ~ZvAudioUnitPropertyListener() = default;
};

// Told of parameter changes, on the thread that made (or scheduled) the change.
class ZvAudioUnitParameterListener
{
public:
    virtual void parameterChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element,
                                  float value) = 0;
    virtual ~ZvAudioUnitParameterListener() = default;
};

// Told of changes by an event listener, always on the thread that created that listener.
class ZvAudioUnitEventDelegate
{
public:
    // `event` is valid for the call only; `reserved` is always 0.
    virtual void audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t reserved) = 0;
    virtual ~ZvAudioUnitEventDelegate() = default;
};

// The delegate a player unit tells of its worker thread's start and end; defined with the
// player's owner.
class ZvAudioUnitBackgroundListener;

// The base of every unit. It holds no data; the defaults below are what a unit answers for
// what it does not handle. Never throws; unsupported ids answer false or null.
// Its virtual operations keep the order they are declared in, as the plug-ins call them by
// their place in the virtual table: a new operation goes after the last.
class ZvAudioUnit : public ZvObject, public ZvAudioUnitRenderer
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnit", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Fills `value` and answers it. Base: the common ids 11, 12, 14, 15, 30, 31, 32; any
    // other id null. Controlling threads.
    virtual ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                               uint32_t element);
    // Base: false.
    virtual bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value);
    // Base: nothing.
    virtual void restoreSettings(ZvDictionary* settings);
    virtual void saveSettings(ZvMutableDictionary* settings);
    // Base: false.
    virtual bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value);
    // The value a pending event will set and its frame offset. Base: offset 0, getParameter.
    virtual bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                       uint32_t* frameOffset);
    // Units with an event list are called here on the audio thread during render, so every
    // unit keeps this safe there for the ids it accepts. Base: false.
    virtual bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value);
    // Base: one immediate event through this unit's own scheduleParameters.
    virtual void setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value,
                                      uint32_t frameOffset);
    // Queues events in array order. Not on the audio thread, save the soundcard's marked
    // render thread for units with an event list. Base: nothing.
    virtual void scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count);
    // Base: false.
    virtual bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input);
    // Base: false.
    virtual bool setDelegate(ZvAudioUnitBackgroundListener* delegate);
    // Adding answers false; removing true, so callers may remove unconditionally.
    virtual bool addRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer);
    virtual bool removeRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer);
    // Base: true, so every unit can be started and stopped alike.
    virtual bool start();
    virtual bool stop();
    // Base: nothing.
    virtual void showControlPanel();
    virtual void setRunning(bool running);
    // Listeners are not retained. Base: false.
    virtual bool addPropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener);
    virtual bool removePropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener);
    virtual bool addParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener);
    virtual bool removeParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener);
    // The description of parameter number `index`. Base: false.
    virtual bool getParameterInfo(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name,
                                  uint32_t* unitCode, float* minimum, float* maximum, float* defaultValue,
                                  uint32_t* flags, uint32_t* scope, ZvObjectPtr<ZvString>* description);
    // Takes back the pending events that would set (id, scope, element) to `value` before they
    // apply, so that they never happen; answers how many it took. Controlling threads. Base: 0.
    virtual uint32_t withdrawScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float value);

    // The unit of a four-character type code, packed big-endian ("play" is 0x706C6179), holding
    // one reference; null for a code that names no unit (letters compare exactly) or a unit
    // that cannot be made. `argument` and `description` go to the soundcard unit only (a device
    // dictionary, or null for its default device); other units ignore them. Controlling threads.
    static ZvObjectPtr<ZvAudioUnit> audioUnitWithType(uint32_t type, int32_t argument, ZvObject* description);

    ~ZvAudioUnit() override = default;

protected:
    ZvAudioUnit() = default;
};

// ---- Statics shared by the units.

// Fills the key constants and the decibel tables; later calls do nothing. Start-up chain.
void initializeStatics();
// Releases the key constants. Exit, after the engine has stopped.
void releaseStatics() noexcept;
// "ZvAudioUnitInChannels" and "ZvAudioUnitOutChannels", the keys of property 13. Borrowed;
// null outside initializeStatics/releaseStatics.
ZvString* AUInChannelsKey() noexcept;
ZvString* AUOutChannelsKey() noexcept;

// Decibels of an amplitude by table (audio thread safe): -128 when the mantissa falls outside
// the table. Callers handle 0 themselves.
float amplitudeToDecibels(float amplitude) noexcept;
// Decibels of a non-negative gain in steps of 0.01 (audio thread safe); 0 gives -90, a gain of
// 2 or more the value of 2.
float gainToDecibelsFast(float gain) noexcept;

} // namespace Zelvora::AudioUnit
