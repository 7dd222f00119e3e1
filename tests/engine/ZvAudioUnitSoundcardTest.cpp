// The soundcard unit: creation on a device, its properties and parameters, the device cycle
// (conversion, routing, one graph render per piece, long buffers, record-only devices), serving
// the device input, renderer changes against a running cycle, device changes and teardown, and
// the engine end to end on the silent device.
#include "audio/engine/ZvAudioUnitSoundcard.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvAudioUnitDjFilter.h"
#include "audio/engine/ZvAudioUnitMatrixMixer.h"
#include "audio/engine/ZvAudioUnitParameterEventList.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;
using Soundcard::ZvSoundcard;

namespace {

constexpr uint32_t kGlobal = kZvAudioUnitScopeGlobal;
constexpr uint32_t kInput = kZvAudioUnitScopeInput;
constexpr uint32_t kOutput = kZvAudioUnitScopeOutput;

ZvStreamDescription floatChannels(uint32_t channels, uint32_t rate = 44100)
{
    // One buffer holding `channels` interleaved float channels.
    return {rate, Audio::kZvFormatLinearPcm, Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked,
            4 * channels, 1, 4 * channels, channels, 32, 0};
}

ZvStreamDescription int16Channels(uint32_t channels, uint32_t rate = 44100)
{
    return {rate, Audio::kZvFormatLinearPcm, Audio::kZvFormatFlagIsSignedInteger | Audio::kZvFormatFlagIsPacked,
            2 * channels, 1, 2 * channels, channels, 16, 0};
}

ZvObjectPtr<ZvDictionary> deviceOfType(int32_t type)
{
    ZvObjectPtr<ZvMutableDictionary> device = ZvMutableDictionary::dictionaryWithCapacity(3);
    device->setObjectForKey(ZvNumber::numberWithInt(type).get(), str(u"DriverType").get());
    device->setObjectForKey(str(u"Device").get(), str(u"DriverName").get());
    device->setObjectForKey(str(u"Device").get(), str(u"DriverID").get());
    return device;
}

// A device the test drives by hand: each buffer has its own format, and `cycle` runs one device
// cycle on the calling thread.
class FakeCard : public ZvSoundcard
{
public:
    static ZvObjectPtr<FakeCard> make(std::vector<ZvStreamDescription> outputs, std::vector<ZvStreamDescription> inputs,
                                      uint32_t frames, uint32_t rate = 44100)
    {
        auto card = ZvObjectPtr<FakeCard>::adopt(new FakeCard);
        card->frames_ = frames;
        card->rate_ = rate;
        card->outputFormats_ = std::move(outputs);
        card->inputFormats_ = std::move(inputs);
        card->outputs_ = card->makeList(card->outputFormats_, card->outputMemory_);
        card->inputs_ = card->makeList(card->inputFormats_, card->inputMemory_);
        return card;
    }

    // One device cycle: every record sized for the current frames, then the delegate's render.
    void cycle(double time = 1.0)
    {
        resize(outputs_.get(), outputFormats_);
        resize(inputs_.get(), inputFormats_);
        delegate()->soundcardRender(inputs_ ? inputs_->bufferList() : nullptr, time,
                                    outputs_ ? outputs_->bufferList() : nullptr, time, this);
    }

    template <class T>
    T* output(uint32_t buffer) { return static_cast<T*>(outputs_->bufferList()->buffers[buffer].data); }
    template <class T>
    T* input(uint32_t buffer) { return static_cast<T*>(inputs_->bufferList()->buffers[buffer].data); }

    ZvObjectPtr<ZvDictionary> deviceDictionary() override { return deviceOfType(1); }
    bool start() override
    {
        if (!running_) {
            running_ = true;
            notifyDidStart();
        }
        return true;
    }
    void stop() override
    {
        ++stops;
        delegateAtStop = delegate();
        if (running_) {
            running_ = false;
            notifyDidStop();
        }
    }
    bool isRunning() override { return running_; }
    ZvObjectPtr<ZvArray> availableSampleRates() override
    {
        return ZvArray::arrayWithObject(ZvNumber::numberWithInt(int32_t(rate_)).get());
    }
    uint32_t sampleRate() override { return rate_; }
    bool setSampleRate(uint32_t) override { return false; }
    uint32_t maximumBufferFrames() override { return 100000; }
    uint32_t minimumBufferFrames() override { return 0; }
    uint32_t bufferFrames() override { return frames_; }
    bool setBufferFrames(uint32_t frames) override
    {
        frames_ = frames;
        notifyBufferSizeChanged();
        return true;
    }
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers() override { return outputs_; }
    void outputChannelFormat(uint32_t index, ZvStreamDescription* description) override
    {
        *description = outputFormats_.at(index);
    }
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() override { return inputs_; }
    void inputChannelFormat(uint32_t index, ZvStreamDescription* description) override
    {
        *description = inputFormats_.at(index);
    }

    int stops = 0;
    Soundcard::ZvSoundcardDelegate* delegateAtStop = nullptr;

private:
    static constexpr uint32_t kCapacity = 60000;

    ZvObjectPtr<Audio::ZvAudioBuffers> makeList(const std::vector<ZvStreamDescription>& formats,
                                                std::vector<std::vector<uint8_t>>& memory)
    {
        if (formats.empty())
            return nullptr;
        // A view list with one record per buffer, pointed at memory of our own.
        ZvStreamDescription view = Audio::kZvDefaultStreamDescription;
        view.channelsPerFrame = uint32_t(formats.size());
        auto list = Audio::ZvAudioBuffers::buffersWithFormat(view, 0);
        memory.resize(formats.size());
        for (size_t i = 0; i < formats.size(); ++i) {
            memory[i].assign(size_t(kCapacity) * formats[i].bytesPerPacket, 0);
            list->bufferList()->buffers[i] = {formats[i].channelsPerFrame, 0, memory[i].data()};
        }
        return list;
    }
    void resize(Audio::ZvAudioBuffers* list, const std::vector<ZvStreamDescription>& formats)
    {
        for (size_t i = 0; list && i < formats.size(); ++i)
            list->bufferList()->buffers[i].byteSize = frames_ * formats[i].bytesPerPacket;
    }

    uint32_t frames_ = 0;
    uint32_t rate_ = 44100;
    bool running_ = false;
    std::vector<ZvStreamDescription> outputFormats_;
    std::vector<ZvStreamDescription> inputFormats_;
    std::vector<std::vector<uint8_t>> outputMemory_;
    std::vector<std::vector<uint8_t>> inputMemory_;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputs_;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputs_;
};

// The unit with a hand-made device in place of the factory's.
class HarnessUnit : public ZvAudioUnitSoundcard
{
public:
    using ZvAudioUnitSoundcard::useClock;
    static ZvObjectPtr<HarnessUnit> make(ZvObjectPtr<ZvSoundcard> device)
    {
        auto unit = ZvObjectPtr<HarnessUnit>::adopt(new HarnessUnit);
        if (!unit->initWithWindow(0, deviceOfType(1).get()))
            return nullptr;
        if (!unit->useDevice(std::move(device)))
            return nullptr;
        return unit;
    }
};

// Writes, into every channel c of the list, `scale` × (c + 1) plus the running frame count.
class CountingSource : public ZvAudioUnitRenderer
{
public:
    void render(double, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        calls.fetch_add(1);
        lastFrames.store(frames);
        for (uint32_t c = 0; c < buffers->count; ++c) {
            auto* out = static_cast<float*>(buffers->buffers[c].data);
            for (uint32_t i = 0; i < frames && out; ++i)
                out[i] = ramp ? float(produced + i) : scale * float(c + 1);
        }
        produced += frames;
    }
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastFrames{0};
    uint32_t produced = 0;
    bool ramp = false;
    float scale = 0.1f;
};

class PropertyRecorder : public ZvAudioUnitPropertyListener
{
public:
    void propertyChanged(ZvAudioUnit*, uint32_t id, uint32_t scope, uint32_t element) override
    {
        std::lock_guard guard(mutex);
        seen.push_back({id, scope, element});
    }
    struct Change
    {
        uint32_t id, scope, element;
        bool operator==(const Change&) const = default;
    };
    bool saw(uint32_t id, uint32_t scope = 0, uint32_t element = 0)
    {
        std::lock_guard guard(mutex);
        return std::find(seen.begin(), seen.end(), Change{id, scope, element}) != seen.end();
    }
    std::mutex mutex;
    std::vector<Change> seen;
};

class SoundcardUnit : public testing::Test
{
protected:
    void SetUp() override
    {
        Accelerate::initializeAccelerate();
        AudioUnit::initializeStatics();
    }

    static ZvObjectPtr<ZvObject> get(ZvAudioUnit* unit, uint32_t id, uint32_t scope = 0, uint32_t element = 0)
    {
        ZvObjectPtr<ZvObject> value;
        unit->getProperty(value, id, scope, element);
        return value;
    }
    static int64_t getNumber(ZvAudioUnit* unit, uint32_t id, uint32_t scope = 0, uint32_t element = 0)
    {
        ZvObjectPtr<ZvObject> value = get(unit, id, scope, element);
        if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
            return -1;
        return static_cast<ZvNumber*>(value.get())->longLongValue();
    }
    static float parameter(ZvAudioUnit* unit, uint32_t id)
    {
        float value = -1.0f;
        EXPECT_TRUE(unit->getParameter(id, 0, 0, &value)) << id;
        return value;
    }
    static ZvObjectPtr<ZvObject> routing(std::vector<int32_t> entries)
    {
        return ZvObjectPtr<ZvObject>(
            ZvData::dataWithBytes(entries.data(), uint32_t(entries.size() * sizeof(int32_t))).get());
    }
};

// ---- Creation and properties.

TEST_F(SoundcardUnit, OpensTheSilentDeviceAndDescribesIt)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    ZvObjectPtr<ZvObject> device = get(unit.get(), 2000);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isEqual(Soundcard::ZvSoundcardNull::silentDeviceDictionary().get()));

    struct Case
    {
        uint32_t id, scope;
        int64_t expected;
    };
    const Case cases[] = {
        {2, kGlobal, 44100}, {2, kInput, 44100}, {2, kOutput, -1},   // scope 2's rate is the base's
        {11, kInput, 1},     {11, kOutput, 1},   {12, kGlobal, 1024}, {15, kGlobal, 4096},
        {15, kInput, 8192},  {15, kOutput, 8192}, {2002, kGlobal, 4096}, {2003, kGlobal, 64},
        {2002, kInput, 8192}, {2003, kOutput, 8192}, {33, kGlobal, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getNumber(unit.get(), c.id, c.scope), c.expected) << c.id << "/" << c.scope;

    for (uint32_t scope : {kInput, kOutput}) {
        ZvObjectPtr<ZvObject> format = get(unit.get(), 8, scope);
        ASSERT_TRUE(format && format->isKindOfClass(&Audio::ZvAudioFormat::classRecord));
        ZvStreamDescription expected = Audio::kZvDefaultStreamDescription;
        EXPECT_EQ(*static_cast<Audio::ZvAudioFormat*>(format.get())->streamDescription(), expected);
    }
    ZvObjectPtr<ZvObject> configuration = get(unit.get(), 13);
    ASSERT_TRUE(configuration);
    auto* dictionary = static_cast<ZvDictionary*>(configuration.get());
    EXPECT_EQ(static_cast<ZvNumber*>(dictionary->objectForKey(AUInChannelsKey()))->intValue(), 2);
    EXPECT_EQ(static_cast<ZvNumber*>(dictionary->objectForKey(AUOutChannelsKey()))->intValue(), 2);
    EXPECT_FALSE(get(unit.get(), 13, kInput));
    ZvObjectPtr<ZvObject> rates = get(unit.get(), 14);
    ASSERT_TRUE(rates);
    EXPECT_EQ(static_cast<ZvArray*>(rates.get())->count(), 2u);
    ZvObjectPtr<ZvObject> map = get(unit.get(), 2001);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->isEqual(routing({0, 1}).get()));
    // The stream format is the unit's to choose: setting it is refused.
    EXPECT_FALSE(unit->setProperty(8, kInput, 0, get(unit.get(), 8, kInput).get()));
}

TEST_F(SoundcardUnit, DeviceThatCannotBeOpenedFailsCreation)
{
    for (int32_t type : {4, 32, 0})
        EXPECT_FALSE(ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(type).get())) << type;
}

TEST_F(SoundcardUnit, StartAndStopFollowTheDevice)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    PropertyRecorder listener;
    ASSERT_TRUE(unit->addPropertyListener(33, &listener));
    EXPECT_FALSE(unit->stop());
    EXPECT_TRUE(unit->start());
    EXPECT_EQ(getNumber(unit.get(), 33), 1);
    EXPECT_FALSE(unit->start());
    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(getNumber(unit.get(), 33), 0);
    EXPECT_FALSE(unit->stop());
    EXPECT_EQ(listener.seen.size(), 2u);
    ASSERT_TRUE(unit->removePropertyListener(33, &listener));
}

TEST_F(SoundcardUnit, RendererAndInputRulesByScope)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    CountingSource source;
    EXPECT_FALSE(unit->setInput(kGlobal, 0, &source));
    EXPECT_FALSE(unit->setInput(kInput, 1, &source));
    EXPECT_TRUE(unit->setInput(kInput, 0, &source));
    EXPECT_TRUE(unit->setInput(kInput, 0, nullptr));
    EXPECT_FALSE(unit->addRenderer(kInput, 0, &source));
    EXPECT_FALSE(unit->removeRenderer(kGlobal, 0, &source)) << "not listed";
    EXPECT_TRUE(unit->addRenderer(kGlobal, 0, &source));
    EXPECT_TRUE(unit->addRenderer(kGlobal, 0, &source));
    EXPECT_TRUE(unit->removeRenderer(kGlobal, 0, &source));
    EXPECT_FALSE(unit->removeRenderer(kGlobal, 0, &source)) << "added twice, listed once";
    EXPECT_FALSE(unit->addParameterListener(0, nullptr));
}

TEST_F(SoundcardUnit, LoadParametersReadAndReset)
{
    auto card = FakeCard::make({floatChannels(2)}, {}, 512);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    CountingSource source;
    unit->setInput(kInput, 0, &source);
    ASSERT_TRUE(unit->start());
    for (int i = 0; i < 23; ++i)
        card->cycle();
    const float load = parameter(unit.get(), 0);
    EXPECT_GE(load, 0.0f);
    // 44100 / 512 = 86 whole buffers a second: the period is 1/86 s.
    EXPECT_NEAR(parameter(unit.get(), 1), load * 86.0f * 100.0f, 1e-3f);
    EXPECT_TRUE(unit->setParameter(2, 0, 0, 0.0f));
    EXPECT_EQ(parameter(unit.get(), 0), 0.0f);
    EXPECT_EQ(parameter(unit.get(), 2), 0.0f);
    EXPECT_TRUE(unit->setParameter(4, 0, 0, 0.0f));
    EXPECT_EQ(parameter(unit.get(), 4), 0.0f);
    float value = 0.0f;
    EXPECT_FALSE(unit->getParameter(3, 0, 0, &value));
    EXPECT_FALSE(unit->setParameter(0, 0, 0, 1.0f));
    EXPECT_FALSE(unit->setParameter(1, 0, 0, 1.0f));
}

// ---- The load meter, on a clock the test moves: a source's render takes `cost` seconds.

std::atomic<double> gClockNow{0.0};
std::atomic<int> gClockReads{0};

double testClock() noexcept
{
    gClockReads.fetch_add(1);
    return gClockNow.load();
}

class TimedSource : public ZvAudioUnitRenderer
{
public:
    void render(double, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        for (uint32_t c = 0; c < buffers->count; ++c)
            if (auto* out = static_cast<float*>(buffers->buffers[c].data))
                std::fill(out, out + frames, 0.0f);
        gClockNow.store(gClockNow.load() + cost);
    }
    double cost = 0.0;
};

// A running unit on a 512-frame device at 44.1 kHz (a period of 1/86 s) and the test clock.
struct MeteredUnit
{
    MeteredUnit()
    {
        gClockNow.store(100.0);
        gClockReads.store(0);
        card = FakeCard::make({floatChannels(2)}, {}, 512);
        unit = HarnessUnit::make(card);
        EXPECT_TRUE(unit);
        unit->useClock(&testClock);
        unit->setInput(kInput, 0, &source);
        EXPECT_TRUE(unit->start());
    }
    ~MeteredUnit()
    {
        if (unit)
            unit->stop();
    }
    // Eleven device cycles, each taking `cost` seconds: the eleventh is measured.
    void timedCall(double cost)
    {
        source.cost = cost;
        for (int i = 0; i < 11; ++i)
            card->cycle();
    }
    float parameter(uint32_t id)
    {
        float value = -1.0f;
        EXPECT_TRUE(unit->getParameter(id, 0, 0, &value)) << id;
        return value;
    }

    ZvObjectPtr<FakeCard> card;
    ZvObjectPtr<HarnessUnit> unit;
    TimedSource source;
};

TEST_F(SoundcardUnit, LoadMeterTimesOneCallInEleven)
{
    MeteredUnit metered;
    metered.source.cost = 0.002;
    for (int i = 0; i < 10; ++i)
        metered.card->cycle();
    EXPECT_EQ(gClockReads.load(), 0) << "ten calls pay only the counter";
    EXPECT_EQ(metered.parameter(0), 0.0f);
    metered.card->cycle();
    EXPECT_EQ(gClockReads.load(), 2) << "the eleventh reads the clock before and after";
    EXPECT_FLOAT_EQ(metered.parameter(0), 0.0002f) << "0.1 of a 2 ms call";
    for (int i = 0; i < 10; ++i)
        metered.card->cycle();
    EXPECT_EQ(gClockReads.load(), 2);
    metered.card->cycle();
    EXPECT_EQ(gClockReads.load(), 4);
}

TEST_F(SoundcardUnit, LoadMeterSmoothsCapsSlowCallsAndFlagsSpikesAndOverload)
{
    // Each case gives the cost of its measured calls in order. The period is 1/86 s (11.63 ms):
    // a spike is a call over 1.5 periods while the load is above a fifth of a period; a call
    // over three times the load counts as 1.1 x the load; overload is a load over the period.
    struct Case
    {
        const char* name;
        std::vector<double> costs;
        double load;
        bool spike;
        bool overload;
    };
    const Case cases[] = {
        {"first call: a tenth of it", {0.002}, 0.0002, false, false},
        {"up to three times the load counts whole", {0.002, 0.0005}, 0.00023, false, false},
        {"slower counts as 1.1 x the load: one per cent up", {0.002, 0.010}, 0.000202, false, false},
        {"a call too short to measure is left out", {0.002, 0.0}, 0.0002, false, false},
        {"no spike while the load is light", {0.01, 0.02}, 0.00101, false, false},
        {"spike: a long call at a fifth of the period", {0.1, 0.025}, 0.0115, true, false},
        {"a first long call is no spike", {0.1}, 0.01, false, false},
        {"overload once the smoothed load passes the period", {0.1, 0.029}, 0.0119, true, true},
        {"a first call of over ten periods overloads at once", {0.2}, 0.02, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeteredUnit metered;
        for (double cost : c.costs)
            metered.timedCall(cost);
        EXPECT_NEAR(metered.parameter(0), c.load, c.load * 1e-5);
        EXPECT_EQ(metered.parameter(4), c.spike ? 1.0f : 0.0f);
        EXPECT_EQ(metered.parameter(2), c.overload ? 1.0f : 0.0f);
    }
}

TEST_F(SoundcardUnit, LoadFlagsStayUntilTheirParametersClearThem)
{
    MeteredUnit metered;
    metered.timedCall(0.1);
    metered.timedCall(0.029);
    ASSERT_EQ(metered.parameter(4), 1.0f);
    ASSERT_EQ(metered.parameter(2), 1.0f);
    // Light calls bring the load down; the flags stay.
    for (int i = 0; i < 40; ++i)
        metered.timedCall(0.004);
    EXPECT_LT(metered.parameter(0), 0.006f);
    EXPECT_EQ(metered.parameter(4), 1.0f);
    EXPECT_EQ(metered.parameter(2), 1.0f);

    EXPECT_TRUE(metered.unit->setParameter(4, 0, 0, 0.0f));
    EXPECT_EQ(metered.parameter(4), 0.0f);
    EXPECT_EQ(metered.parameter(2), 1.0f) << "each flag has its own parameter";
    EXPECT_GT(metered.parameter(0), 0.0f);
    EXPECT_TRUE(metered.unit->setParameter(2, 0, 0, 0.0f));
    EXPECT_EQ(metered.parameter(2), 0.0f);
    EXPECT_EQ(metered.parameter(0), 0.0f) << "clearing overload starts the load afresh";
    // From a load of 0 the next measured call counts whole again.
    metered.timedCall(0.003);
    EXPECT_NEAR(metered.parameter(0), 0.0003f, 1e-8f);
}

TEST_F(SoundcardUnit, PeriodNeverDividesByZero)
{
    // No frames: no period, so no percentage. Longer than a second: the buffer's true length.
    for (uint32_t frames : {0u, 50000u}) {
        auto card = FakeCard::make({floatChannels(2)}, {}, frames);
        auto unit = HarnessUnit::make(card);
        ASSERT_TRUE(unit);
        CountingSource source;
        unit->setInput(kInput, 0, &source);
        ASSERT_TRUE(unit->start());
        for (int i = 0; i < 12; ++i)
            card->cycle();
        const float percent = parameter(unit.get(), 1);
        EXPECT_TRUE(std::isfinite(percent)) << frames;
        if (frames == 0)
            EXPECT_EQ(percent, 0.0f);
        else
            EXPECT_NEAR(percent, parameter(unit.get(), 0) / (50000.0f / 44100.0f) * 100.0f, 1e-3f);
    }
}

// ---- The device cycle.

TEST_F(SoundcardUnit, RoutingMapsGraphChannelsAcrossOutputBuffers)
{
    struct Case
    {
        std::vector<int32_t> routing;
        std::vector<float> expected;  // device channels 0-3 (buffer 0's two, then buffer 1's)
    };
    // Graph channel c carries 0.1 × (c + 1).
    const Case cases[] = {
        {{0, 1, 2, 3}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {{1, 0, 0, 1}, {0.2f, 0.1f, 0.1f, 0.2f}},
        {{1, 0}, {0.2f, 0.1f, 0.0f, 0.0f}},
        {{3, -1, 7, 2}, {0.4f, 0.0f, 0.0f, 0.3f}},
        {{}, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        auto card = FakeCard::make({floatChannels(2), floatChannels(2)}, {}, 256);
        auto unit = HarnessUnit::make(card);
        ASSERT_TRUE(unit);
        EXPECT_EQ(getNumber(unit.get(), 11, kInput), 1);
        CountingSource source;
        unit->setInput(kInput, 0, &source);
        ASSERT_TRUE(unit->setProperty(2001, kGlobal, 0, routing(c.routing).get()));
        ASSERT_TRUE(unit->start());
        card->cycle();
        for (uint32_t channel = 0; channel < 4; ++channel) {
            const float* buffer = card->output<float>(channel / 2);
            EXPECT_FLOAT_EQ(buffer[channel % 2], c.expected[channel]) << "channel " << channel;
            EXPECT_FLOAT_EQ(buffer[255 * 2 + channel % 2], c.expected[channel]) << "channel " << channel;
        }
        EXPECT_TRUE(get(unit.get(), 2001)->isEqual(routing(c.routing).get()));
    }
}

TEST_F(SoundcardUnit, ConvertsToEachBufferFormatAndRendersTheGraphOncePerCycle)
{
    auto card = FakeCard::make({int16Channels(1), int16Channels(1), floatChannels(1)}, {}, 128);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    EXPECT_EQ(get(unit.get(), 2001)->isEqual(routing({0, 1, 2}).get()), true);
    CountingSource input;
    CountingSource added;
    unit->setInput(kInput, 0, &input);
    unit->addRenderer(kGlobal, 0, &added);
    ASSERT_TRUE(unit->start());
    for (int i = 0; i < 4; ++i)
        card->cycle();
    EXPECT_EQ(input.calls.load(), 4);
    EXPECT_EQ(added.calls.load(), 4);
    EXPECT_EQ(input.lastFrames.load(), 128u);
    // The input renderer renders last, so its output is what the device plays.
    EXPECT_NEAR(card->output<int16_t>(0)[5], 0.1 * 32767, 2.0);
    EXPECT_NEAR(card->output<int16_t>(1)[127], 0.2 * 32767, 2.0);
    EXPECT_FLOAT_EQ(card->output<float>(2)[64], 0.3f);
}

TEST_F(SoundcardUnit, GraphWithoutInputPlaysSilenceNotOldSamples)
{
    auto card = FakeCard::make({floatChannels(2)}, {}, 64);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    CountingSource source;
    unit->setInput(kInput, 0, &source);
    ASSERT_TRUE(unit->start());
    card->cycle();
    EXPECT_FLOAT_EQ(card->output<float>(0)[1], 0.2f);
    unit->setInput(kInput, 0, nullptr);
    card->cycle();
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(card->output<float>(0)[i], 0.0f) << i;
}

TEST_F(SoundcardUnit, LongDeviceBuffersRenderInPiecesTheMixCanHold)
{
    // 20000 frames: pieces of 8192, 8192 and 3616, each rendered and converted in order.
    auto card = FakeCard::make({floatChannels(1), floatChannels(1)}, {}, 20000);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    CountingSource source;
    source.ramp = true;
    unit->setInput(kInput, 0, &source);
    ASSERT_TRUE(unit->start());
    card->cycle();
    EXPECT_EQ(source.calls.load(), 3);
    for (uint32_t buffer = 0; buffer < 2; ++buffer)
        for (uint32_t i = 0; i < 20000; ++i)
            ASSERT_EQ(card->output<float>(buffer)[i], float(i)) << "buffer " << buffer << " frame " << i;
}

TEST_F(SoundcardUnit, RecordOnlyDeviceStillRendersTheGraph)
{
    auto card = FakeCard::make({}, {floatChannels(2)}, 300);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    EXPECT_EQ(getNumber(unit.get(), 11, kInput), 0);
    EXPECT_EQ(getNumber(unit.get(), 11, kOutput), 1);
    CountingSource source;
    unit->setInput(kInput, 0, &source);
    ASSERT_TRUE(unit->start());
    card->cycle();
    card->cycle();
    EXPECT_EQ(source.calls.load(), 2);
    EXPECT_EQ(source.lastFrames.load(), 300u);
}

TEST_F(SoundcardUnit, CycleAllocatesNothing)
{
    auto card = FakeCard::make({int16Channels(2), floatChannels(1)}, {int16Channels(2)}, 512);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    CountingSource source;
    unit->setInput(kInput, 0, &source);
    unit->addRenderer(kGlobal, 0, &source);
    ASSERT_TRUE(unit->start());
    card->cycle();
    TestSupport::RenderAllocationScope scope;
    for (int i = 0; i < 30; ++i)
        card->cycle();
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
}

// Notes whether the cycle marked the thread it renders on for the parameter event lists.
class MarkProbe : public ZvAudioUnitRenderer
{
public:
    void render(double, uint32_t, uint32_t, ZvBufferList*) noexcept override
    {
        (ZvAudioUnitParameterEventList::onRenderThread() ? marked : unmarked).fetch_add(1);
    }
    std::atomic<int> marked{0};
    std::atomic<int> unmarked{0};
};

TEST_F(SoundcardUnit, CycleMarksItsThreadForTheEventListsOnlyWhileItRuns)
{
    auto card = FakeCard::make({floatChannels(2)}, {}, 256);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    MarkProbe probe;
    unit->addRenderer(kGlobal, 0, &probe);
    ASSERT_TRUE(unit->start());
    card->cycle();
    card->cycle();
    EXPECT_EQ(probe.marked.load(), 2);
    EXPECT_EQ(probe.unmarked.load(), 0);
    EXPECT_FALSE(ZvAudioUnitParameterEventList::onRenderThread()) << "the mark ends with the cycle";
}

// ---- Serving the device input.

// Pulls the unit's input during the cycle into `channels` mono float buffers.
class InputPuller : public ZvAudioUnitRenderer
{
public:
    InputPuller(ZvAudioUnit* unit, uint32_t channels) : unit_(unit), memory_(channels, std::vector<float>(1024))
    {
        list_.resize(Audio::ZvBufferList::byteSizeFor(channels));
    }
    void render(double time, uint32_t flags, uint32_t frames, ZvBufferList*) noexcept override
    {
        auto* list = reinterpret_cast<ZvBufferList*>(list_.data());
        list->count = uint32_t(memory_.size());
        for (uint32_t c = 0; c < list->count; ++c)
            list->buffers[c] = {1, frames * 4, memory_[c].data()};
        unit_->render(time, flags, frames, list);
    }
    const std::vector<float>& channel(uint32_t c) const { return memory_[c]; }

private:
    ZvAudioUnit* unit_;
    std::vector<std::vector<float>> memory_;
    std::vector<unsigned char> list_;
};

TEST_F(SoundcardUnit, OneInterleavedInputIsServedChannelByChannel)
{
    auto card = FakeCard::make({floatChannels(2)}, {int16Channels(2)}, 64);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    for (uint32_t i = 0; i < 64; ++i) {
        card->input<int16_t>(0)[2 * i] = 16384;      // channel 0: 0.5
        card->input<int16_t>(0)[2 * i + 1] = -8192;  // channel 1: -0.25
    }
    InputPuller puller(unit.get(), 2);
    unit->addRenderer(kGlobal, 0, &puller);
    ASSERT_TRUE(unit->start());
    card->cycle();
    EXPECT_NEAR(puller.channel(0)[10], 0.5f, 1e-4f);
    EXPECT_NEAR(puller.channel(1)[10], -0.25f, 1e-4f);
    // Outside a cycle there is no device input to serve.
    std::vector<float> untouched(64, 7.0f);
    ZvBufferList list{1, {{1, 256, untouched.data()}}};
    unit->render(0.0, 0, 64, &list);
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST_F(SoundcardUnit, SeveralMultiChannelInputsLineUpByDeviceChannel)
{
    // Two stereo buffers and a mono one: device channels 0-4 come from buffer 0 (0, 1),
    // buffer 1 (2, 3) and buffer 2 (4).
    auto card = FakeCard::make({floatChannels(2)}, {floatChannels(2), floatChannels(2), floatChannels(1)}, 32);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    EXPECT_EQ(static_cast<Audio::ZvAudioFormat*>(get(unit.get(), 8, kOutput).get())->streamDescription()->channelsPerFrame,
              5u);
    for (uint32_t i = 0; i < 32; ++i) {
        card->input<float>(0)[2 * i] = 0.1f;
        card->input<float>(0)[2 * i + 1] = 0.2f;
        card->input<float>(1)[2 * i] = 0.3f;
        card->input<float>(1)[2 * i + 1] = 0.4f;
        card->input<float>(2)[i] = 0.5f;
    }
    InputPuller puller(unit.get(), 5);
    unit->addRenderer(kGlobal, 0, &puller);
    ASSERT_TRUE(unit->start());
    card->cycle();
    for (uint32_t c = 0; c < 5; ++c)
        EXPECT_FLOAT_EQ(puller.channel(c)[31], 0.1f * float(c + 1)) << "channel " << c;
}

// ---- Changes against a running unit.

TEST_F(SoundcardUnit, ConfigurationIsRefusedWhileRunning)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    ASSERT_TRUE(unit->start());
    EXPECT_FALSE(unit->setProperty(2000, kGlobal, 0, deviceOfType(1).get()));
    EXPECT_FALSE(unit->setProperty(2001, kGlobal, 0, routing({1, 0}).get()));
    EXPECT_FALSE(unit->setProperty(2, kInput, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_FALSE(unit->setProperty(2, kOutput, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_TRUE(get(unit.get(), 2001)->isEqual(routing({0, 1}).get()));
    EXPECT_EQ(getNumber(unit.get(), 2, kInput), 44100);
    ASSERT_TRUE(unit->stop());
    EXPECT_TRUE(unit->setProperty(2, kInput, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_EQ(getNumber(unit.get(), 2, kInput), 48000);
    EXPECT_FALSE(unit->setProperty(2, 3, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_FALSE(unit->setProperty(2001, kGlobal, 0, ZvNumber::numberWithInt(1).get()));
}

TEST_F(SoundcardUnit, DeviceRateChangeRebuildsTheConversionAndIsAnnounced)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    PropertyRecorder listener;
    unit->addPropertyListener(2, &listener);
    ASSERT_TRUE(unit->start());
    ASSERT_TRUE(unit->setProperty(2, kGlobal, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_EQ(getNumber(unit.get(), 2), 48000);
    // The device stopped around the change, so the unit followed it on both sides.
    EXPECT_EQ(getNumber(unit.get(), 2, kInput), 48000);
    EXPECT_TRUE(listener.saw(2, kGlobal));
    EXPECT_TRUE(listener.saw(2, kInput));
    EXPECT_TRUE(listener.saw(2, kOutput));
    EXPECT_EQ(getNumber(unit.get(), 33), 1);
    EXPECT_FALSE(unit->setProperty(2, kGlobal, 0, ZvNumber::numberWithInt(12345).get()));
    unit->removePropertyListener(2, &listener);
}

TEST_F(SoundcardUnit, BufferSizeGoesToTheDeviceAndIsAnnounced)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    PropertyRecorder listener;
    unit->addPropertyListener(12, &listener);
    ASSERT_TRUE(unit->setProperty(12, kGlobal, 0, ZvNumber::numberWithInt(512).get()));
    EXPECT_EQ(getNumber(unit.get(), 12), 512);
    ASSERT_TRUE(unit->setProperty(12, kGlobal, 0, ZvNumber::numberWithInt(1)
                                                      .get()));
    EXPECT_EQ(getNumber(unit.get(), 12), 64);
    EXPECT_TRUE(listener.saw(12));
    unit->removePropertyListener(12, &listener);
}

TEST_F(SoundcardUnit, FailedDeviceChoiceReopensThePreviousDevice)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    EXPECT_FALSE(unit->setProperty(2000, kGlobal, 0, deviceOfType(4).get()));
    ZvObjectPtr<ZvObject> device = get(unit.get(), 2000);
    ASSERT_TRUE(device) << "the program must not fall silent";
    EXPECT_TRUE(device->isEqual(Soundcard::ZvSoundcardNull::silentDeviceDictionary().get()));
    EXPECT_TRUE(unit->start());
    EXPECT_TRUE(unit->stop());
    EXPECT_TRUE(unit->setProperty(2000, kGlobal, 0, deviceOfType(1).get()));
    EXPECT_FALSE(unit->setProperty(2000, kGlobal, 0, ZvNumber::numberWithInt(1).get()));
}

// Blocks in its render until released, so a test can act while a cycle is under way.
class BlockingSource : public ZvAudioUnitRenderer
{
public:
    void render(double, uint32_t, uint32_t, ZvBufferList*) noexcept override
    {
        calls.fetch_add(1);
        if (block.load()) {
            inside.store(true);
            while (!release.load())
                std::this_thread::yield();
            inside.store(false);
        }
    }
    std::atomic<int> calls{0};
    std::atomic<bool> block{true};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
};

TEST_F(SoundcardUnit, RemovedRendererIsNeverCalledAfterRemovalReturns)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    BlockingSource source;
    unit->addRenderer(kGlobal, 0, &source);
    ASSERT_TRUE(unit->start());
    awaitState([&] { return source.inside.load(); });
    std::atomic<bool> insideWhenRemoved{true};
    std::atomic<int> callsWhenRemoved{0};
    TestThread remover([&] {
        EXPECT_TRUE(unit->removeRenderer(kGlobal, 0, &source));
        insideWhenRemoved.store(source.inside.load());
        callsWhenRemoved.store(source.calls.load());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.release.store(true);
    remover.join();
    EXPECT_FALSE(insideWhenRemoved.load());
    // Later cycles leave it alone.
    CountingSource marker;
    unit->setInput(kInput, 0, &marker);
    awaitState([&] { return marker.calls.load() > 3; });
    EXPECT_EQ(source.calls.load(), callsWhenRemoved.load());
    unit->stop();
}

TEST_F(SoundcardUnit, NewInputIsInForceWhenSetInputReturns)
{
    auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
    ASSERT_TRUE(unit);
    BlockingSource old;
    unit->setInput(kInput, 0, &old);
    ASSERT_TRUE(unit->start());
    awaitState([&] { return old.inside.load(); });
    std::atomic<bool> oldInside{true};
    CountingSource replacement;
    TestThread setter([&] {
        unit->setInput(kInput, 0, &replacement);
        oldInside.store(old.inside.load());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    old.release.store(true);
    setter.join();
    EXPECT_FALSE(oldInside.load());
    const int oldCalls = old.calls.load();
    awaitState([&] { return replacement.calls.load() > 2; });
    EXPECT_EQ(old.calls.load(), oldCalls);
    unit->stop();
}

TEST_F(SoundcardUnit, ReleasingARunningUnitStopsTheDeviceFirst)
{
    auto card = FakeCard::make({floatChannels(2)}, {}, 64);
    auto unit = HarnessUnit::make(card);
    ASSERT_TRUE(unit);
    ASSERT_TRUE(unit->start());
    Soundcard::ZvSoundcardDelegate* asDelegate = unit.get();
    unit = nullptr;
    EXPECT_EQ(card->stops, 1);
    EXPECT_EQ(card->delegateAtStop, asDelegate);
    EXPECT_EQ(card->delegate(), nullptr) << "the device no longer points at the released unit";
    EXPECT_FALSE(card->isRunning());
}

TEST_F(SoundcardUnit, ReleasingARunningUnitOnTheSilentDeviceIsSafe)
{
    for (int round = 0; round < 5; ++round) {
        auto unit = ZvAudioUnitSoundcard::soundcardUnit(0, deviceOfType(1).get());
        ASSERT_TRUE(unit);
        CountingSource source;
        unit->setInput(kInput, 0, &source);
        ASSERT_TRUE(unit->start());
        awaitState([&] { return source.calls.load() > 1; });
        unit = nullptr;
        const int calls = source.calls.load();
        // The device's thread has ended: nothing renders into the source about to go.
        std::this_thread::yield();
        EXPECT_EQ(source.calls.load(), calls);
    }
}

// ---- End to end on the silent device.

// A stereo 440 Hz tone at 0.5, continuous from call to call.
class ToneSource : public ZvAudioUnitRenderer
{
public:
    void render(double, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        for (uint32_t c = 0; c < buffers->count; ++c) {
            auto* out = static_cast<float*>(buffers->buffers[c].data);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = float(0.5 * std::sin(kOmega * double(position + i)));
        }
        position += frames;
    }
    static constexpr double kOmega = 2.0 * M_PI * 440.0 / 44100.0;
    uint64_t position = 0;
};

// Sits between the silent device and the unit and keeps what the unit delivered.
class DeliveryTap : public Soundcard::ZvSoundcardDelegate
{
public:
    explicit DeliveryTap(ZvAudioUnitSoundcard* unit) : unit_(unit)
    {
        for (auto& channel : captured)
            channel.reserve(kFrames + 8192);
    }
    void soundcardBufferSizeChanged(ZvSoundcard* card) override { unit_->soundcardBufferSizeChanged(card); }
    void soundcardSampleRateChanged(ZvSoundcard* card) override { unit_->soundcardSampleRateChanged(card); }
    void soundcardDidStart(ZvSoundcard* card) override { unit_->soundcardDidStart(card); }
    void soundcardDidStop(ZvSoundcard* card) override { unit_->soundcardDidStop(card); }
    void soundcardRender(ZvBufferList* inputs, double inputTime, ZvBufferList* outputs, double outputTime,
                         ZvSoundcard* card) noexcept override
    {
        unit_->soundcardRender(inputs, inputTime, outputs, outputTime, card);
        if (done.load())
            return;
        for (uint32_t c = 0; c < 2; ++c) {
            const auto* samples = static_cast<const float*>(outputs->buffers[c].data);
            captured[c].insert(captured[c].end(), samples, samples + outputs->buffers[c].byteSize / 4);
        }
        if (captured[0].size() >= kFrames)
            done.store(true);
    }
    static constexpr size_t kFrames = 44100 / 2;
    std::vector<float> captured[2];
    std::atomic<bool> done{false};

private:
    ZvAudioUnitSoundcard* unit_;
};

TEST_F(SoundcardUnit, ToneThroughFilterMixerAndClockReachesTheDevice)
{
    auto silent = Soundcard::ZvSoundcardNull::soundcardWithDescription(nullptr, 0);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(silent->setBufferFrames(512));
    auto unit = HarnessUnit::make(silent);
    ASSERT_TRUE(unit);

    auto filter = ZvAudioUnitDjFilter::djFilterUnit();
    auto mixer = ZvAudioUnitMatrixMixer::matrixMixer();
    auto clock = ZvAudioUnitClock::clockUnit();
    ASSERT_TRUE(filter && mixer && clock);
    ToneSource tone;
    ASSERT_TRUE(filter->setInput(kInput, 0, &tone));
    ASSERT_TRUE(mixer->setProperty(11, kInput, 0, ZvNumber::numberWithInt(1).get()));
    auto stereo = Audio::ZvAudioFormat::formatWithDescription(Audio::kZvDefaultStreamDescription);
    ASSERT_TRUE(mixer->setProperty(8, kInput, 0, stereo.get()));
    ASSERT_TRUE(mixer->setProperty(8, kOutput, 0, stereo.get()));
    ASSERT_TRUE(mixer->setInput(kInput, 0, filter.get()));
    for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_TRUE(mixer->setParameter(ZvAudioUnitMatrixMixer::kParameterSwitch, 0, (c << 16) | c, 1.0f));
        ASSERT_TRUE(mixer->setParameter(ZvAudioUnitMatrixMixer::kParameterGain, 0, (c << 16) | c, 1.0f));
    }
    ASSERT_TRUE(clock->setProperty(2, kGlobal, 0, ZvNumber::numberWithInt(44100).get()));
    ASSERT_TRUE(clock->setInput(kInput, 0, mixer.get()));
    ASSERT_TRUE(unit->setInput(kInput, 0, clock.get()));
    ASSERT_TRUE(clock->start());

    DeliveryTap tap(unit.get());
    silent->setDelegate(&tap);
    ASSERT_TRUE(unit->start());
    awaitState([&] { return tap.done.load(); });
    ASSERT_TRUE(unit->stop());

    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<float>& channel = tap.captured[c];
        ASSERT_GE(channel.size(), DeliveryTap::kFrames);
        // The half second is one unbroken tone at the frame it was made for: no gap, no repeat.
        // (The crosspoints fade in over the first buffers after they are switched on.)
        constexpr size_t kSettled = 2048;
        EXPECT_LT(residualDb(channel, kSettled, DeliveryTap::kFrames - kSettled, ToneSource::kOmega), -80.0)
            << "channel " << c;
        size_t mismatches = 0;
        for (size_t i = kSettled; i < DeliveryTap::kFrames; ++i)
            mismatches += std::fabs(channel[i] - float(0.5 * std::sin(ToneSource::kOmega * double(i)))) > 1e-5f;
        EXPECT_EQ(mismatches, 0u) << "channel " << c;
        float peak = 0.0f;
        for (float sample : channel)
            peak = std::max(peak, std::fabs(sample));
        EXPECT_NEAR(peak, 0.5f, 0.01f) << "channel " << c;
    }
    EXPECT_GT(parameter(unit.get(), 0), 0.0f) << "the load was measured";
    silent->setDelegate(unit.get());
}

} // namespace
