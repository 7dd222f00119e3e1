/*
 * Gives the audio unit interface its default answers and holds the decibel tables and key strings
 * that units share. The gain table is computed from the logarithm table, and both are filled once,
 * either by initializeStatics or by the first conversion. After that, conversions only read them.
 * The key strings live from initializeStatics to releaseStatics; a mutex orders those two, while
 * readers just load an atomic pointer. Most of the base methods refuse or do nothing, but the
 * scheduled parameter calls route through other virtual methods, so overriding those changes them
 * too.
 */
#include "audio/engine/ZvAudioUnit.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

namespace Zelvora::AudioUnit {

namespace {

// log10(1 + i/100): the mantissa part of a decibel value, in steps of 0.01.
std::array<float, 900> gLogTable{};
// Decibels of the gains 0.00 ... 2.00; entry 0 is the floor.
std::array<float, 201> gGainTable{};
std::once_flag gTablesFilled;

// Each pointer owns one reference, given up in releaseStatics.
std::atomic<ZvString*> gInChannelsKey{nullptr};
std::atomic<ZvString*> gOutChannelsKey{nullptr};
std::mutex gKeysMutex;

// Scales the amplitude to a mantissa from 1 up to 10 and a power of ten `e`, then answers 20 * (e
// + log10(mantissa)). For 0.5 the mantissa is 5 and `e` is -1, so index 400 gives 20 * (-1 +
// 0.699), about -6.02. The sign is dropped, and cutting the mantissa to steps of 0.01 makes the
// result at most about 0.09 dB low.
float decibelsByTable(float amplitude) noexcept
{
    float a = std::fabs(amplitude);
    int32_t e = 0;
    while (a < 1.0f) {
        a *= 10.0f;
        --e;
        // Zero stays zero however often it is multiplied, so the loop has to be left here. The
        // range test below then sees -100 and answers -128.
        if (a == 0.0f)
            break;
    }
    while (a >= 10.0f) {
        a *= 0.1f;
        ++e;
    }
    // NaN fails every comparison above and lands here too; it goes to the floor.
    const float scaled = (a - 1.0f) * 100.0f;
    if (!(scaled >= 0.0f) || scaled > 900.0f)
        return -128.0f;
    const auto index = static_cast<int32_t>(scaled);
    if (index > 900)
        return -128.0f;
    // The table has 900 entries; an index of exactly 900 (a = 10 after rounding) is one decade
    // up with a zero mantissa.
    if (index == 900)
        return 20.0f * static_cast<float>(e + 1);
    return 20.0f * (static_cast<float>(e) + gLogTable[static_cast<size_t>(index)]);
}

// Runs inside call_once, so it uses decibelsByTable directly; a call to amplitudeToDecibels would
// enter the same once flag again. The logarithm table must be filled first, because the gain
// entries are computed from it.
void fillTables() noexcept
{
    for (size_t i = 0; i < gLogTable.size(); ++i)
        gLogTable[i] = static_cast<float>(std::log10(1.0 + static_cast<double>(i) / 100.0));
    // Set by hand, since decibelsByTable would give -128 for a gain of 0.
    gGainTable[0] = -90.0f;
    for (size_t j = 1; j < gGainTable.size(); ++j)
        gGainTable[j] = decibelsByTable(static_cast<float>(j) / 100.0f);
}

// The tables are also filled on first use, so a conversion never reads zeros; after that the
// check is one flag load, safe on the audio thread.
void ensureTables() noexcept { std::call_once(gTablesFilled, fillTables); }

} // namespace

void initializeStatics()
{
    // Filling the tables at start-up spares the first conversion, which may be on the audio
    // thread, that work.
    ensureTables();
    std::lock_guard guard(gKeysMutex);
    // The test keeps a repeated call from overwriting a key and losing its reference. After
    // releaseStatics the keys can be made again.
    if (!gInChannelsKey.load())
        gInChannelsKey.store(ZvString::stringWithUTF8String("ZvAudioUnitInChannels").detach());
    if (!gOutChannelsKey.load())
        gOutChannelsKey.store(ZvString::stringWithUTF8String("ZvAudioUnitOutChannels").detach());
}

void releaseStatics() noexcept
{
    std::lock_guard guard(gKeysMutex);
    // The exchange takes the pointer and leaves null in one step, so a second call finds nothing
    // to release. A key borrowed earlier must not be used past this point unless its user holds a
    // reference.
    if (ZvString* key = gInChannelsKey.exchange(nullptr))
        key->release();
    if (ZvString* key = gOutChannelsKey.exchange(nullptr))
        key->release();
}

ZvString* AUInChannelsKey() noexcept { return gInChannelsKey.load(); }
ZvString* AUOutChannelsKey() noexcept { return gOutChannelsKey.load(); }

float amplitudeToDecibels(float amplitude) noexcept
{
    ensureTables();
    return decibelsByTable(amplitude);
}

float gainToDecibelsFast(float gain) noexcept
{
    ensureTables();
    // Negative or NaN gains are outside the contract; they read the floor rather than memory
    // before the table.
    if (!(gain >= 0.0f))
        return gGainTable[0];
    const float scaled = gain * 100.0f;
    // Tested before the conversion to an integer, because a float too large for int32_t has no
    // defined result there.
    if (scaled >= 200.0f)
        return gGainTable[200];
    // Cuts down to the step below: a gain of 0.757 reads entry 75, about -2.50 dB, and one of
    // 0.005 reads entry 0, the floor of -90.
    return gGainTable[static_cast<size_t>(static_cast<int32_t>(scaled))];
}

// ---- ZvAudioUnit defaults

const CLASSINFO* ZvAudioUnit::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvObject>& ZvAudioUnit::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                uint32_t element)
{
    // Elements count from 0 but are shown from 1, so element 0 is "Channel 1". The sum is
    // unsigned, so the largest element wraps to 0.
    const auto elementNumber = static_cast<int32_t>(element + 1);
    switch (id) {
    case kZvAudioUnitPropertyElementCount:
    case kZvAudioUnitPropertyMaximumFrames:
        value = ZvNumber::numberWithInt(0);
        break;
    case kZvAudioUnitPropertySupportedSampleRates:
        value = ZvArray::arrayWithObject(ZvNumber::numberWithInt(44100).get());
        break;
    case kZvAudioUnitPropertyLargestRenderFrames:
        value = ZvNumber::numberWithInt(8192);
        break;
    case kZvAudioUnitPropertyElementName:
        value = ZvString::stringWithFormat(u"Channel %ld", elementNumber);
        break;
    case kZvAudioUnitPropertyElementNamePrefix:
        value = ZvString::stringWithUTF8String("Channel");
        break;
    case kZvAudioUnitPropertyElementNumber:
        value = ZvString::stringWithFormat(u"%ld", elementNumber);
        break;
    default:
        // Clears whatever the caller's pointer held, so an old value cannot pass for an answer.
        value = nullptr;
        break;
    }
    return value;
}

bool ZvAudioUnit::setProperty(uint32_t, uint32_t, uint32_t, ZvObject*) { return false; }
void ZvAudioUnit::restoreSettings(ZvDictionary*) {}
void ZvAudioUnit::saveSettings(ZvMutableDictionary*) {}
bool ZvAudioUnit::getParameter(uint32_t, uint32_t, uint32_t, float*) { return false; }

bool ZvAudioUnit::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                        uint32_t* frameOffset)
{
    // Written even when getParameter then answers false.
    if (frameOffset)
        *frameOffset = 0;
    return getParameter(id, scope, element, value);
}

bool ZvAudioUnit::setParameter(uint32_t, uint32_t, uint32_t, float) { return false; }

void ZvAudioUnit::setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value,
                                       uint32_t frameOffset)
{
    // Through the unit's own scheduleParameters, so a unit with an event list gets single
    // events the same way as bulk ones.
    ZvAudioUnitParameterEvent event{};
    // The event lives on this stack frame, so an override of scheduleParameters has to copy what
    // it keeps. With the base version the change is simply dropped.
    event.scope = scope;
    event.element = element;
    event.parameter = id;
    event.eventType = kZvParameterEventImmediate;
    event.offset = static_cast<int32_t>(frameOffset);
    // `value` shares its bytes with `duration`; the immediate type set above tells the reader
    // which one applies.
    event.value = value;
    scheduleParameters(&event, 1);
}

void ZvAudioUnit::scheduleParameters(const ZvAudioUnitParameterEvent*, uint32_t) {}
bool ZvAudioUnit::setInput(uint32_t, uint32_t, ZvAudioUnitRenderer*) { return false; }
bool ZvAudioUnit::setDelegate(ZvAudioUnitBackgroundListener*) { return false; }
bool ZvAudioUnit::addRenderer(uint32_t, uint32_t, ZvAudioUnitRenderer*) { return false; }
bool ZvAudioUnit::removeRenderer(uint32_t, uint32_t, ZvAudioUnitRenderer*) { return true; }
bool ZvAudioUnit::start() { return true; }
bool ZvAudioUnit::stop() { return true; }
void ZvAudioUnit::showControlPanel() {}
void ZvAudioUnit::setRunning(bool) {}
bool ZvAudioUnit::addPropertyListener(uint32_t, ZvAudioUnitPropertyListener*) { return false; }
bool ZvAudioUnit::removePropertyListener(uint32_t, ZvAudioUnitPropertyListener*) { return false; }
bool ZvAudioUnit::addParameterListener(uint32_t, ZvAudioUnitParameterListener*) { return false; }
bool ZvAudioUnit::removeParameterListener(uint32_t, ZvAudioUnitParameterListener*) { return false; }

// None of the outputs is written, so callers must not read them after false.
bool ZvAudioUnit::getParameterInfo(uint32_t, uint32_t*, ZvObjectPtr<ZvString>*, uint32_t*, float*, float*,
                                   float*, uint32_t*, uint32_t*, ZvObjectPtr<ZvString>*)
{
    return false;
}

uint32_t ZvAudioUnit::withdrawScheduledParameter(uint32_t, uint32_t, uint32_t, float) { return 0; }

} // namespace Zelvora::AudioUnit
