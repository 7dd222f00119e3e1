// The VST host unit with the test plug-ins: its properties and bypass parameter, plug-in
// changes (the bypass survives them), frame-accurate bypass events, a render while a plug-in
// change holds the unit, a throwing plug-in, no allocation on the render path, and plug-in
// changes and accessors on one thread while another renders.
#include "audio/engine/ZvAudioUnitVstHost.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/engine/UnitTestSupport.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;
namespace fs = std::filesystem;

using UnitTestSupport::CallerBuffers;
using UnitTestSupport::PropertyLog;

namespace {

// Directory of the test plug-ins, supplied by the build as a macro. Each one is found there as its
// name plus ".so".
const std::string kPluginDir = TORVEX_TEST_VST_DIR;

ZvObjectPtr<ZvString> utf8(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

// A record as the plug-in list holds it: id and path only.
ZvObjectPtr<ZvDictionary> listed(const std::string& name)
{
    // The strings are temporaries, but they live until the end of the full statement, so the raw
    // pointers from get() are valid for the duration of each call. "zvgain" gives the id zvgain
    // and a path ending in /zvgain.so; "None" gets the marker NONE in place of a path.
    auto record = ZvMutableDictionary::dictionaryWithCapacity(2);
    record->setObjectForKey(utf8(name).get(), utf8("PluginID").get());
    record->setObjectForKey(utf8(name == "None" ? "NONE" : kPluginDir + "/" + name + ".so").get(),
                            utf8("PluginPath").get());
    return record;
}

// A file that does not exist gives an empty list and no error. The gate test depends on this,
// since it polls the log before the plug-in has written to it.
std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

// Repeats every 64 frames: channel 0 runs from 1 to 64, channel 1 from 101 to 164. Such small
// whole numbers stay exact in float when doubled or tripled, even after the threaded test has
// rendered a great many frames. No value is 0, so a dry sample differs from silence and from its
// double.
float sourceSample(uint32_t channel, uint32_t frame)
{
    return 1.0f + static_cast<float>(channel * 100 + frame % 64);
}

// Writes sourceSample for its own running frame count and logs each call.
class SourceInput : public ZvAudioUnitRenderer
{
public:
    void render(double sampleTime, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        // Growing the vector would allocate in the middle of a render, and in the threaded test it
        // would grow for as long as the thread runs, so logging can be switched off.
        if (logging)
            calls.push_back({sampleTime, frames});
        for (uint32_t c = 0; c < buffers->count; ++c) {
            auto* out = static_cast<float*>(buffers->buffers[c].data);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = sourceSample(c, produced + i);
        }
        // Moves on by whole calls, after the channels are filled. Tests that render repeatedly
        // save this count beforehand and add it to the frame they check.
        produced += frames;
    }
    struct Call
    {
        double time;
        uint32_t frames;
    };
    std::vector<Call> calls;
    bool logging = true;
    uint32_t produced = 0;
};

// Gives each test a host unit with no plug-in chosen, and a request log which the test plug-ins
// find through an environment variable.
class ZvAudioUnitVstHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZvFoundationInitialize();
        Accelerate::initializeAccelerate();
        initializeStatics();
        // The test's own name is part of the path, so tests do not read one another's requests. A
        // log left by an earlier run is deleted.
        log_ = TestHome::path() + "/tmp/unit-requests-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove(log_);
        // Set before the unit exists, and therefore before a plug-in can be opened that looks for
        // it.
        setenv("ZV_TEST_VST_LOG", log_.c_str(), 1);
        unit_ = ZvAudioUnitVstHost::vstHostUnit();
        ASSERT_TRUE(unit_);
        unit_->setInput(0, 0, &input_);
    }
    void TearDown() override
    {
        // Gives up the fixture's reference here and not in the destructor, so that the unit can go
        // while input_ and the log variable are still in place.
        unit_ = nullptr;
        unsetenv("ZV_TEST_VST_LOG");
    }
    // True means that the record was accepted, not that a plug-in is running: a plug-in the host
    // refuses also gives true. Check pluginId() or effectAddress() to learn what was opened.
    bool choose(const std::string& name)
    {
        return unit_->setProperty(VstHostProperty_PlugIn, 0, 0, listed(name).get());
    }
    std::string pluginId()
    {
        ZvObjectPtr<ZvObject> value;
        auto record = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, VstHostProperty_PlugIn, 0, 0));
        auto* id = record ? dynamic_cast<ZvString*>(record->objectForKey(utf8("PluginID").get())) : nullptr;
        // In parentheses to keep a missing record or id apart from "None", the id an empty host
        // reports.
        if (!id)
            return "(none)";
        std::string out;
        // Narrows each UTF-16 unit to one char, which is enough because the plug-in names used
        // here are plain ASCII.
        for (char16_t unit : units(id))
            out.push_back(static_cast<char>(unit));
        return out;
    }
    float bypass()
    {
        // The unit reports bypass as 0 or 1, so -1 reveals a value that was not written.
        float value = -1.0f;
        EXPECT_TRUE(unit_->getParameter(VstHostParameter_Bypass, 0, 0, &value));
        return value;
    }
    // 0 means that no effect is open; -1 means that the property gave no number at all.
    int64_t effectAddress()
    {
        ZvObjectPtr<ZvObject> value;
        auto number = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, VstHostProperty_Effect, 0, 0));
        return number ? number->longLongValue() : -1;
    }

    ZvObjectPtr<ZvAudioUnitVstHost> unit_;
    SourceInput input_;
    std::string log_;
};

// What the unit answers before a plug-in is chosen, and which writes it takes.
TEST_F(ZvAudioUnitVstHostTest, FormatPropertiesAndChannelConfiguration)
{
    ZvObjectPtr<ZvObject> value;
    auto rate = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, 2, 0));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->intValue(), 44100);
    auto format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, 2, 0));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format->streamDescription(), Audio::kZvDefaultStreamDescription);
    // Property 11 answers 1 for element 3 just as for element 0.
    for (uint32_t element : {0u, 3u}) {
        auto count = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 11, 2, element));
        ASSERT_TRUE(count);
        EXPECT_EQ(count->intValue(), 1);
    }
    auto configuration = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, 13, 0, 0));
    ASSERT_TRUE(configuration);
    auto* in = dynamic_cast<ZvNumber*>(configuration->objectForKey(utf8("ZvAudioUnitInChannels").get()));
    auto* out = dynamic_cast<ZvNumber*>(configuration->objectForKey(utf8("ZvAudioUnitOutChannels").get()));
    ASSERT_TRUE(in && out);
    // Read while no plug-in is chosen: no inputs and two outputs.
    EXPECT_EQ(in->intValue(), 0);
    EXPECT_EQ(out->intValue(), 2);
    // Scopes other than the table's get the base answers.
    EXPECT_FALSE(unit_->getProperty(value, 2, 0, 0));
    EXPECT_FALSE(unit_->getProperty(value, 13, 2, 0));

    // One log for both ids, so that the order of the notifications across the two properties can
    // be checked as well.
    PropertyLog log;
    unit_->addPropertyListener(2, &log);
    unit_->addPropertyListener(8, &log);
    EXPECT_TRUE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(48000).get()));
    rate = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, 2, 0));
    EXPECT_EQ(rate->intValue(), 48000);
    Audio::ZvStreamDescription mono = Audio::kZvDefaultStreamDescription;
    mono.channelsPerFrame = 1;
    mono.sampleRate = 32000;
    EXPECT_TRUE(unit_->setProperty(8, 2, 0, Audio::ZvAudioFormat::formatWithDescription(mono).get()));
    format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, 2, 0));
    EXPECT_EQ(*format->streamDescription(), mono);
    // The new format also moved the rate from 48000 to 32000, yet listeners heard about property 8
    // alone. Code that follows the rate has to listen to both ids.
    EXPECT_EQ(log.calls, (std::vector<std::array<uint32_t, 3>>{{2, 2, 0}, {8, 2, 0}}));
    // Refused: wrong scope, wrong value type, read-only ids.
    EXPECT_FALSE(unit_->setProperty(2, 0, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_FALSE(unit_->setProperty(8, 2, 0, ZvNumber::numberWithInt(1).get()));
    EXPECT_FALSE(unit_->setProperty(11, 2, 0, ZvNumber::numberWithInt(2).get()));
    EXPECT_FALSE(unit_->setProperty(VstHostProperty_Effect, 0, 0, ZvNumber::numberWithInt(2).get()));
    EXPECT_FALSE(unit_->setProperty(VstHostProperty_PlugIn, 0, 0, ZvNumber::numberWithInt(2).get()));
    unit_->removePropertyListener(2, &log);
    unit_->removePropertyListener(8, &log);
}

// The stream format is set first, and the plug-in chosen afterwards is opened with it: one channel
// at 48000.
TEST_F(ZvAudioUnitVstHostTest, ChoosingAPluginOpensItForTheUnitsStream)
{
    EXPECT_EQ(pluginId(), "None");
    EXPECT_EQ(effectAddress(), 0);
    Audio::ZvStreamDescription mono = Audio::kZvDefaultStreamDescription;
    mono.channelsPerFrame = 1;
    mono.sampleRate = 48000;
    ASSERT_TRUE(unit_->setProperty(8, 2, 0, Audio::ZvAudioFormat::formatWithDescription(mono).get()));
    PropertyLog log;
    unit_->addPropertyListener(VstHostProperty_PlugIn, &log);
    // Scope 1 and element 4 are accepted and handed on to the listener, but the reads below find
    // the same plug-in in scope 0, element 0. The unit has one plug-in, not one per element.
    ASSERT_TRUE(unit_->setProperty(VstHostProperty_PlugIn, 1, 4, listed("zvmono").get()));
    EXPECT_EQ(log.calls, (std::vector<std::array<uint32_t, 3>>{{VstHostProperty_PlugIn, 1, 4}}));
    unit_->removePropertyListener(VstHostProperty_PlugIn, &log);

    ZvObjectPtr<ZvObject> value;
    auto record = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, VstHostProperty_PlugIn, 0, 0));
    ASSERT_TRUE(record);
    // These two keys were not in the record passed in, which had just id and path; the answer
    // describes the plug-in as it was opened.
    auto* channels = dynamic_cast<ZvNumber*>(record->objectForKey(utf8("PluginNumChannels").get()));
    auto* rate = dynamic_cast<ZvNumber*>(record->objectForKey(utf8("PluginSampleRate").get()));
    ASSERT_TRUE(channels && rate);
    EXPECT_EQ(channels->intValue(), 1);
    EXPECT_EQ(rate->intValue(), 48000);
    EXPECT_EQ(pluginId(), "zvmono");
    const std::vector<std::string> requests = readLines(log_);
    // The record could merely repeat the unit's settings; the log shows that the plug-in itself
    // was told the rate.
    EXPECT_NE(std::find(requests.begin(), requests.end(), "rate 48000"), requests.end());
    const int64_t address = effectAddress();
    ASSERT_NE(address, 0);
    // The property carries the effect's address as a 64-bit integer. It can be used as a pointer
    // only within this process and while the unit still has this plug-in open.
    auto* effect = reinterpret_cast<ZvVstEffect*>(static_cast<intptr_t>(address));
    EXPECT_EQ(effect->magic, kZvVstMagic);
    EXPECT_EQ(effect->numInputs, 1);

    CallerBuffers out(1, 256);
    unit_->render(0.0, 0, 256, out.list);
    // zvmono doubles its input: frame 10 is 11 and comes out as 22.
    EXPECT_EQ(out.storage[0][10], 2.0f * sourceSample(0, 10));

    // A record the host refuses still gives an empty host and true.
    EXPECT_TRUE(choose("zvbadmagic"));
    EXPECT_EQ(pluginId(), "None");
    EXPECT_EQ(effectAddress(), 0);
    unit_->render(0.0, 0, 256, out.list);
    // An empty host passes its input through. The first render consumed 256 frames, so index 10 is
    // now frame 266, which is 11 again.
    EXPECT_EQ(out.storage[0][10], sourceSample(0, 256 + 10));
}

// Bypass is a switch that exactly 1 turns on and other values turn off; values in between are not
// rounded.
TEST_F(ZvAudioUnitVstHostTest, BypassParameter)
{
    ASSERT_TRUE(choose("zvgain"));
    EXPECT_EQ(bypass(), 0.0f);
    const struct
    {
        float value;
        float bypassed;
    } cases[] = {{1.0f, 1.0f}, {0.5f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {1.0001f, 0.0f}, {1.0f, 1.0f}, {-1.0f, 0.0f}};
    // 0.5, 0 and -1 each follow a 1, so they show bypass being turned off. 1.0001 follows a 0 and
    // shows that going slightly over does not turn it on. The element, 7 here, makes no
    // difference.
    for (const auto& c : cases) {
        EXPECT_TRUE(unit_->setParameter(VstHostParameter_Bypass, 0, 7, c.value));
        EXPECT_EQ(bypass(), c.bypassed) << c.value;
    }
    float value = -1.0f;
    EXPECT_FALSE(unit_->getParameter(5, 0, 0, &value));
    // An unknown id in the right scope is refused but still clears the output.
    EXPECT_EQ(value, 0.0f);
    EXPECT_FALSE(unit_->getParameter(0, 2, 0, &value));
    EXPECT_FALSE(unit_->setParameter(0, 2, 0, 1.0f));
    EXPECT_FALSE(unit_->setParameter(3, 0, 0, 1.0f));
    // Nothing pending: the current value at offset 0.
    unit_->setParameter(0, 0, 0, 1.0f);
    uint32_t offset = 99;
    EXPECT_TRUE(unit_->getScheduledParameter(0, 0, 0, &value, &offset));
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(offset, 0u);
}

// Bypass belongs to the unit and not to the plug-in: switching to another plug-in, to none and
// back leaves it on, and the output stays dry throughout.
TEST_F(ZvAudioUnitVstHostTest, BypassSurvivesPluginChanges)
{
    ASSERT_TRUE(choose("zvgain"));
    unit_->setParameter(0, 0, 0, 1.0f);
    for (const char* name : {"zvaccumulate", "None", "zvgain"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(choose(name));
        EXPECT_EQ(pluginId(), name);
        EXPECT_EQ(bypass(), 1.0f);
        CallerBuffers out(2, 128);
        // Taken before the render, which advances the input's count by 128.
        const uint32_t first = input_.produced;
        unit_->render(0.0, 0, 128, out.list);
        EXPECT_EQ(out.storage[0][3], sourceSample(0, first + 3));
        EXPECT_EQ(out.storage[1][3], sourceSample(1, first + 3));
    }
    // Dry output alone could also mean that no plug-in was running. With bypass off, zvgain's
    // factors of 2 on the left and 3 on the right appear: 4 becomes 8 and 104 becomes 312.
    unit_->setParameter(0, 0, 0, 0.0f);
    CallerBuffers out(2, 128);
    const uint32_t first = input_.produced;
    unit_->render(0.0, 0, 128, out.list);
    EXPECT_EQ(out.storage[0][3], 2.0f * sourceSample(0, first + 3));
    EXPECT_EQ(out.storage[1][3], 3.0f * sourceSample(1, first + 3));
}

TEST_F(ZvAudioUnitVstHostTest, ScheduledBypassTakesEffectAtItsFrame)
{
    ASSERT_TRUE(choose("zvgain"));
    unit_->setParameterAtOffset(0, 0, 0, 1.0f, 256);
    // Both start with values other than those expected, so the checks show that the query wrote
    // them.
    float value = 0.0f;
    uint32_t offset = 0;
    EXPECT_TRUE(unit_->getScheduledParameter(0, 0, 0, &value, &offset));
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(offset, 256u);
    // A scheduled change does not touch the current value until a render reaches its frame.
    EXPECT_EQ(bypass(), 0.0f);

    CallerBuffers out(2, 512);
    unit_->render(1000.0, 0, 512, out.list);
    // The chosen frames include both sides of the boundary: 255 is still processed and 256 is the
    // first dry one.
    for (uint32_t i : {0u, 100u, 255u}) {
        EXPECT_EQ(out.storage[0][i], 2.0f * sourceSample(0, i)) << i;
        EXPECT_EQ(out.storage[1][i], 3.0f * sourceSample(1, i)) << i;
    }
    for (uint32_t i : {256u, 300u, 511u}) {
        EXPECT_EQ(out.storage[0][i], sourceSample(0, i)) << i;
        EXPECT_EQ(out.storage[1][i], sourceSample(1, i)) << i;
    }
    EXPECT_EQ(bypass(), 1.0f);
    ASSERT_EQ(input_.calls.size(), 2u);
    EXPECT_EQ(input_.calls[0].frames, 256u);
    EXPECT_DOUBLE_EQ(input_.calls[0].time, 1000.0);
    // The second pull is timed at its own start in seconds: 256 frames at 44100 Hz are about
    // 0.0058 s after the buffer's time.
    EXPECT_NEAR(input_.calls[1].time, 1000.0 + 256.0 / 44100.0, 1e-6);
}

// While another thread is changing the plug-in, a render must neither wait nor fail: it delivers
// the input dry and leaves pending events for later. The test holds the change open with a named
// pipe to make this moment last.
TEST_F(ZvAudioUnitVstHostTest, RenderDuringAPluginChangePassesTheInputUnprocessed)
{
    ASSERT_TRUE(choose("zvgain"));
    const std::string gate = TestHome::path() + "/tmp/open-gate";
    fs::remove(gate);
    // Opening a pipe for reading blocks until someone opens it for writing, which keeps the
    // plug-in waiting inside its open request for as long as the test needs.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    setenv("ZV_TEST_VST_OPEN_GATE", gate.c_str(), 1);
    // Clears what the first choice logged, so that an "open 0" line seen below comes from the
    // second.
    fs::remove(log_);
    std::atomic<bool> changed{false};
    {
        // The new plug-in waits inside its open request, so the change holds the unit.
        TestThread change([&] { changed = choose("zvgain"); });
        // Without this wait the render could run before the change has begun and would then be
        // processed normally.
        awaitState([&] {
            const std::vector<std::string> lines = readLines(log_);
            return std::find(lines.begin(), lines.end(), "open 0") != lines.end();
        });
        unit_->setParameterAtOffset(0, 0, 0, 1.0f, 0);
        CallerBuffers out(2, 256);
        // Runs on the test's thread, which is also the one that opens the gate further down. If
        // the render waited for the change to finish, the test would hang here.
        unit_->render(0.0, 0, 256, out.list);
        EXPECT_EQ(out.storage[0][17], sourceSample(0, 17));
        EXPECT_EQ(out.storage[1][17], sourceSample(1, 17));
        // The bypass event waits for a buffer the unit can process.
        float value = 0.0f;
        uint32_t offset = 9;
        EXPECT_TRUE(unit_->getScheduledParameter(0, 0, 0, &value, &offset));
        EXPECT_EQ(value, 1.0f);
        EXPECT_EQ(offset, 0u);
        // Opening for writing lets the blocked reader continue, and the byte gives it something to
        // read.
        std::FILE* opener = std::fopen(gate.c_str(), "w");
        ASSERT_NE(opener, nullptr);
        std::fputc('x', opener);
        std::fclose(opener);
    }
    // Removed again so that plug-ins opened later do not wait at the gate.
    unsetenv("ZV_TEST_VST_OPEN_GATE");
    EXPECT_TRUE(changed);
    // The change is over, but no buffer has been processed since, so the event is still waiting.
    EXPECT_EQ(bypass(), 0.0f);
    CallerBuffers out(2, 256);
    unit_->render(0.0, 0, 256, out.list);
    EXPECT_EQ(bypass(), 1.0f);
    // Now the event is applied at frame 0, and the whole buffer is dry because of the bypass. The
    // earlier dry render did consume its input, hence the 256 added to the frame.
    EXPECT_EQ(out.storage[0][17], sourceSample(0, 256 + 17));
}

// The plug-in opens and has an effect address, so the exception belongs to processing. The caller
// still gets the complete input, checked at the start, middle and end of the buffer.
TEST_F(ZvAudioUnitVstHostTest, AThrowingPluginLeavesTheInputDry)
{
    ASSERT_TRUE(choose("zvthrows"));
    EXPECT_NE(effectAddress(), 0);
    CallerBuffers out(2, 512);
    unit_->render(0.0, 0, 512, out.list);
    for (uint32_t i : {0u, 200u, 511u}) {
        EXPECT_EQ(out.storage[0][i], sourceSample(0, i));
        EXPECT_EQ(out.storage[1][i], sourceSample(1, i));
    }
}

// zvgain works on two channels, so the caller's third buffer is zeroed. Once the input is removed,
// both buffers are silent although the plug-in is still chosen.
TEST_F(ZvAudioUnitVstHostTest, SurplusBuffersAndMissingInputAreSilenced)
{
    ASSERT_TRUE(choose("zvgain"));
    CallerBuffers three(3, 128);
    unit_->render(0.0, 0, 128, three.list);
    EXPECT_EQ(three.storage[0][5], 2.0f * sourceSample(0, 5));
    EXPECT_EQ(three.storage[1][5], 3.0f * sourceSample(1, 5));
    EXPECT_EQ(three.storage[2][5], 0.0f);
    unit_->setInput(0, 0, nullptr);
    CallerBuffers two(2, 128);
    unit_->render(0.0, 0, 128, two.list);
    EXPECT_EQ(two.storage[0][5], 0.0f);
    EXPECT_EQ(two.storage[1][127], 0.0f);
}

// The parameters travel as a dictionary keyed by index, "0" to "9", with an id and a value in each
// entry. What the property returns can be passed straight back to it.
TEST_F(ZvAudioUnitVstHostTest, ParametersPropertySavesAndRestores)
{
    ASSERT_TRUE(choose("zvparameters"));
    ZvObjectPtr<ZvObject> value;
    auto saved = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, VstHostProperty_Parameters, 0, 0));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->count(), 10u);

    auto changed = ZvMutableDictionary::dictionaryWithCapacity(10);
    for (int i = 0; i < 10; ++i) {
        auto key = utf8(std::to_string(i));
        auto entry = ZvMutableDictionary::dictionaryWithCapacity(2);
        entry->setObjectForKey(key.get(), utf8("PluginParamId").get());
        // Ten different values from 0.25 to 0.70, so that entries swapped or written to the wrong
        // index are noticed.
        entry->setObjectForKey(ZvNumber::numberWithFloat(0.25f + 0.05f * static_cast<float>(i), 2).get(),
                               utf8("PluginParamValue").get());
        changed->setObjectForKey(entry.get(), key.get());
    }
    PropertyLog log;
    unit_->addPropertyListener(VstHostProperty_Parameters, &log);
    EXPECT_TRUE(unit_->setProperty(VstHostProperty_Parameters, 0, 0, changed.get()));
    // One notification for the whole set, not one per parameter.
    EXPECT_EQ(log.calls.size(), 1u);
    unit_->removePropertyListener(VstHostProperty_Parameters, &log);
    auto restored = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, VstHostProperty_Parameters, 0, 0));
    ASSERT_TRUE(restored);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        auto* entry = dynamic_cast<ZvDictionary*>(restored->objectForKey(utf8(std::to_string(i)).get()));
        ASSERT_NE(entry, nullptr);
        auto* number = dynamic_cast<ZvNumber*>(entry->objectForKey(utf8("PluginParamValue").get()));
        ASSERT_NE(number, nullptr);
        EXPECT_FLOAT_EQ(number->floatValue(), 0.25f + 0.05f * static_cast<float>(i));
    }
    // Into a new instance of the plug-in, as a saved deck would be restored.
    ASSERT_TRUE(choose("None"));
    ASSERT_TRUE(choose("zvparameters"));
    EXPECT_TRUE(unit_->setProperty(VstHostProperty_Parameters, 0, 0, restored.get()));
    auto again = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, VstHostProperty_Parameters, 0, 0));
    EXPECT_TRUE(again->isEqualToDictionary(restored.get()));
}

// Bypass goes on at frame 128 and off at 640, so processed and bypassed slices are both measured,
// together with the silencing of a third buffer.
TEST_F(ZvAudioUnitVstHostTest, RenderAllocatesNothing)
{
    ASSERT_TRUE(choose("zvgain"));
    ZvAudioUnitParameterEvent events[2]{};
    events[0] = {0, 0, 0, kZvParameterEventImmediate, 128, {1.0f}, 0.0f, 0.0f};
    events[1] = {0, 0, 0, kZvParameterEventImmediate, 640, {0.0f}, 0.0f, 0.0f};
    unit_->scheduleParameters(events, 2);
    CallerBuffers out(3, 1024);
    // Room for the six calls expected below, so that the input's own log does not allocate inside
    // the measured block.
    input_.calls.reserve(64);
    {
        TestSupport::RenderAllocationScope scope;
        for (int i = 0; i < 4; ++i)
            unit_->render(0.0, 0, 1024, out.list);
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    // The first render is cut into 128, 512 and 384 frames, which makes three pulls; the other
    // three renders make one each.
    EXPECT_EQ(input_.calls.size(), 6u) << "events were applied in slices";
}

// Runs every kind of access to the unit against a continuous render. The audio thread counts bad
// samples, and the count is judged on the main thread after the join.
TEST_F(ZvAudioUnitVstHostTest, PluginChangesAndAccessorsWhileAnotherThreadRenders)
{
    input_.logging = false;
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::atomic<int> wrong{0};
    TestThread audio([&] {
        CallerBuffers out(2, 256);
        while (!stop.load()) {
            // Read on the audio thread, the one that advances it, so the expected dry sample
            // matches this very buffer even while the main thread is changing things.
            const uint32_t first = input_.produced;
            unit_->render(0.0, 0, 256, out.list);
            // Each sample is dry, or processed by one of the stereo plug-ins.
            const float dry = sourceSample(0, first + 7);
            const float got = out.storage[0][7];
            if (got != dry && got != 2.0f * dry)
                ++wrong;
            ++renders;
        }
    });
    // Includes an empty host and a plug-in that throws, so that changes into and out of these
    // states also happen during rendering.
    const char* names[] = {"zvgain", "zvaccumulate", "None", "zvthrows"};
    ZvObjectPtr<ZvObject> value;
    for (int round = 0; round < 40; ++round) {
        EXPECT_TRUE(choose(names[round % 4]));
        // Bypass follows a cycle of three and the plug-ins one of four, so over 12 rounds each
        // plug-in meets both settings. The event at frame 64 adds a split inside the buffer.
        unit_->setParameter(0, 0, 0, round % 3 == 0 ? 1.0f : 0.0f);
        unit_->setParameterAtOffset(0, 0, 0, round % 2 ? 1.0f : 0.0f, 64);
        float bypassed = 0.0f;
        EXPECT_TRUE(unit_->getParameter(0, 0, 0, &bypassed));
        // The answers are not checked; these calls are here to run alongside the render.
        unit_->getProperty(value, VstHostProperty_Effect, 0, 0);
        unit_->getProperty(value, VstHostProperty_Parameters, 0, 0);
        unit_->getProperty(value, VstHostProperty_PlugIn, 0, 0);
        // Waits for a further finished render before the next change. Otherwise the 40 rounds
        // could pass with hardly a buffer rendered between them.
        const int seen = renders.load();
        awaitState([&] { return renders.load() > seen; });
    }
    stop = true;
    audio.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
