// The ASIO back end over the fake driver (a deterministic clock the test turns by hand) and over
// the JACK driver against a private `jackd -d dummy` server: opening and its failures, the
// per-channel formats, buffer switches that re-point the lists at the driver's halves, start
// and stop with their notifications, the driver's messages, the console lines of running
// switches, and teardown.
#include "audio/engine/ZvSoundcardAsio.h"

#include "audio/engine/ZvAsioHost.h"
#include "audio/engine/ZvSoundcardBackEnds.h"
#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformAsioClassTable.h"
#include "platform/PlatformAsioFakeDriver.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp gets this environment, so a child process sees the JACK variables that
// DummyJackServer has set in this one.
extern char** environ;

using namespace Zelvora;
using namespace Zelvora::Soundcard;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;
using Platform::AsioFakeDevice;

namespace {

// Must not be zero: opening with a window of 0 is refused before the driver is loaded, which two
// tests below rely on.
constexpr int64_t kWindow = 0x5150;
// The fake is registered and unregistered under this one id, so SetUp and TearDown have to use the
// same value.
const Platform::ClassId kFakeClass{{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F}};

// Builds the three-entry description that the opening call takes. The same text serves as name and
// id, so a test picks a driver with one string; a text no driver is registered under ends in
// "Could not load driver".
ZvObjectPtr<ZvDictionary> deviceNamed(const std::u16string& id)
{
    ZvObjectPtr<ZvString> text = str(id);
    ZvObjectPtr<ZvNumber> type = ZvNumber::numberWithInt(128);
    // The arrays below hold raw pointers borrowed from these smart pointers, so the keys and
    // values need names that live until the dictionary has been made.
    ZvObjectPtr<ZvString> nameKey = str(u"DriverName"), idKey = str(u"DriverID"), typeKey = str(u"DriverType");
    ZvObject* objects[] = {text.get(), text.get(), type.get()};
    ZvObject* keys[] = {nameKey.get(), idKey.get(), typeKey.get()};
    return ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 3);
}

// A missing key gives a visible marker instead of a null pointer, so a comparison fails with
// readable text. The cast is unchecked: use it only for keys whose value is a string.
std::u16string stringValue(const ZvDictionary* dictionary, const char16_t* key)
{
    auto* value = static_cast<ZvString*>(dictionary->objectForKey(str(key).get()));
    return value ? units(value) : u"<missing>";
}

// Hears everything a back end tells its delegate. Render copies what it sees into storage made
// beforehand and writes a ramp (or a tone) into every float output.
class RecordingDelegate : public ZvSoundcardDelegate
{
public:
    // The frame count has to equal the card's buffer size, because each render reads and writes
    // that many frames per channel. The capture is sized here so that rendering never has to grow
    // it; with the default of 0 nothing is captured.
    explicit RecordingDelegate(uint32_t frames, size_t captureFrames = 0) : frames_(frames)
    {
        captured.assign(captureFrames, 0.0f);
    }

    void soundcardBufferSizeChanged(ZvSoundcard*) override { ++bufferSizeChanges; }
    void soundcardSampleRateChanged(ZvSoundcard*) override { ++rateChanges; }
    void soundcardDidStart(ZvSoundcard* card) override
    {
        ++starts;
        // Records the running state as seen from inside the notification. The field starts out
        // true, so finding it false proves that the notification came and that the card did not
        // yet count as running.
        runningAtStart = card->isRunning();
    }
    void soundcardDidStop(ZvSoundcard*) override { ++stops; }

    void soundcardRender(ZvBufferList* inputs, double, ZvBufferList* outputs, double, ZvSoundcard*) noexcept override
    {
        // The number of renders finished before this one, so the first call is number 0. It
        // selects the ramp's values and the slot in firstInputs.
        const int call = renders.load();
        if (!inputs)
            ++nullInputs;
        lastInputs = inputs;
        lastOutputs = outputs;
        // Only the first input channel is read, and it is read as floats, so a test that looks at
        // captured or firstInputs has to give the fake a float input there.
        if (inputs && inputs->count > 0 && inputs->buffers[0].data) {
            const auto* in = static_cast<const float*>(inputs->buffers[0].data);
            // The sample is stored before the count that lets the test thread read it.
            size_t at = capturedFrames.load(std::memory_order_relaxed);
            // The loop ends quietly when the capture is full; later samples are dropped while
            // rendering and counting go on.
            for (uint32_t i = 0; i < frames_ && at < captured.size(); ++i, ++at) {
                captured[at] = in[i];
                capturedFrames.store(at + 1, std::memory_order_release);
            }
            // Keeps the first sample of each of the last four calls; call 5 would overwrite the
            // slot of call 1.
            firstInputs[call % 4] = in[0];
        }
        for (uint32_t b = 0; outputs && b < outputs->count; ++b) {
            auto* out = static_cast<float*>(outputs->buffers[b].data);
            // Channels too small for float samples are left untouched. A 16-bit channel of 300
            // frames has 600 bytes, less than the 1200 needed, and a channel of unknown type has a
            // byte size of 0.
            if (!out || outputs->buffers[b].byteSize < frames_ * 4)
                continue;
            // The ramp encodes its own origin: call 2, channel 1, frame 5 gives 21005, so a sample
            // from the wrong half, channel or switch shows at once. The tone counts from toneFrame
            // instead, which keeps its phase continuous from one buffer to the next.
            for (uint32_t i = 0; i < frames_; ++i) {
                if (toneOmega > 0.0)
                    out[i] = 0.5f * float(std::sin(toneOmega * double(toneFrame + i)));
                else
                    out[i] = float(call * 10000 + int(b) * 1000 + int(i));
            }
        }
        // Advanced after the channel loop, so that all channels of one call carry the same phase.
        toneFrame += frames_;
        // Counted last: whoever sees the new count can take the rest of this call as done.
        renders.fetch_add(1);
    }

    // Atomic because a real driver calls from its own thread while the test thread reads. The
    // plain fields further down are read by the fake-driver tests after runBufferSwitches has
    // returned.
    std::atomic<int> bufferSizeChanges{0}, rateChanges{0}, starts{0}, stops{0}, renders{0}, nullInputs{0};
    bool runningAtStart = true;
    ZvBufferList* lastInputs = nullptr;
    ZvBufferList* lastOutputs = nullptr;
    float firstInputs[4] = {};
    // Never resized after construction. While rendering goes on, only the samples below
    // capturedFrames may be read.
    std::vector<float> captured;
    std::atomic<size_t> capturedFrames{0};
    // Radians per frame; 0 selects the ramp. Set it before the card starts, since render reads it
    // without any synchronisation.
    double toneOmega = 0.0;
    uint64_t toneFrame = 0;

private:
    uint32_t frames_;
};

// Gives each test a fresh fake device with two float outputs and one float input. Tests edit
// device->setup before opening, because the driver's answers during opening come from it.
class SoundcardAsioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        device = std::make_shared<AsioFakeDevice>();
        device->setup.name = "Fake Card";
        device->setup.outputTypes = {Platform::kAsioFloat32Lsb, Platform::kAsioFloat32Lsb};
        device->setup.inputTypes = {Platform::kAsioFloat32Lsb};
        ASSERT_TRUE(Platform::registerAsioFakeDriver(kFakeClass, u"Fake Card", device));
        // The order matters: the fake is registered first, then a driver list left from before is
        // dropped, so that what is initialised next can find the new class.
        ZvAsioHost::destroyDriverList();
        asioInitializeStatics();
    }
    void TearDown() override
    {
        // The log switch is global, so a test that turned it on must not leave it on for the next
        // one.
        ZvConsoleLogEnabled.store(false);
        // Runs before the class is unregistered. Some tests have already released the statics
        // themselves, so a repeated release has to be harmless.
        asioReleaseStatics();
        Platform::unregisterAsioClass(kFakeClass);
    }

    // Gives null when opening fails, and also when the result is not a ZvSoundcardAsio; callers
    // therefore assert on the pointer before using it.
    ZvObjectPtr<ZvSoundcardAsio> open(int64_t window = kWindow)
    {
        ZvObjectPtr<ZvSoundcard> card = asioSoundcardWithDescription(deviceNamed(u"Fake Card").get(), window);
        return ZvDynamicCast<ZvSoundcardAsio>(card);
    }

    std::shared_ptr<AsioFakeDevice> device;
};

} // namespace

TEST_F(SoundcardAsioTest, OpensWithTheDriversLayoutAndName)
{
    // Two sample types of different width, so that the byte sizes checked below can come right
    // only if each channel is measured by its own format.
    device->setup.outputTypes = {Platform::kAsioFloat32Lsb, Platform::kAsioInt16Lsb};
    device->setup.inputTypes = {};
    device->setup.minimumFrames = 48;
    device->setup.maximumFrames = 3000;
    device->setup.preferredFrames = 300;
    // The fraction tells truncating from rounding: 48000.75 must become 48000, where rounding
    // would give 48001.
    device->setup.sampleRate = 48000.75;
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isRunning());
    EXPECT_EQ(device->systemReference(), kWindow);
    EXPECT_EQ(card->bufferFrames(), 300u);
    EXPECT_EQ(card->minimumBufferFrames(), 48u);
    EXPECT_EQ(card->maximumBufferFrames(), 3000u);
    EXPECT_EQ(card->sampleRate(), 48000u) << "the driver's rate, truncated";
    ZvObjectPtr<ZvArray> rates = card->availableSampleRates();
    ASSERT_EQ(rates->count(), 1u);
    EXPECT_EQ(static_cast<ZvNumber*>(rates->objectAtIndex(0))->intValue(), 48000);
    EXPECT_FALSE(card->inputBuffers()) << "no input channels, no input list";

    ZvObjectPtr<Audio::ZvAudioBuffers> outputs = card->outputBuffers();
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->bufferList()->count, 2u);
    // 300 frames take 1200 bytes as 32-bit floats here and 600 bytes as 16-bit integers in the
    // next channel.
    EXPECT_EQ(outputs->bufferList()->buffers[0].byteSize, 300u * 4);
    EXPECT_EQ(outputs->bufferList()->buffers[1].byteSize, 300u * 2);

    ZvObjectPtr<ZvDictionary> dictionary = card->deviceDictionary();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(stringValue(dictionary.get(), u"DriverName"), u"Fake Card");
    EXPECT_EQ(stringValue(dictionary.get(), u"DriverID"), u"Fake Card");
    EXPECT_EQ(static_cast<ZvNumber*>(dictionary->objectForKey(str(u"DriverType").get()))->intValue(), 128);

    // The rate and the size belong to the driver.
    RecordingDelegate delegate(300);
    // Set before the two refused changes, so that a notification sent by mistake would be counted.
    card->setDelegate(&delegate);
    EXPECT_FALSE(card->setSampleRate(44100));
    EXPECT_FALSE(card->setBufferFrames(512));
    EXPECT_EQ(card->sampleRate(), 48000u);
    EXPECT_EQ(card->bufferFrames(), 300u);
    EXPECT_EQ(delegate.bufferSizeChanges + delegate.rateChanges, 0);

    const std::vector<std::string> calls = device->calls();
    const std::vector<std::string> opening = {"init", "driverName", "driverVersion", "bufferSize", "channels",
                                              "createBuffers", "channelInfo", "channelInfo", "sampleRate",
                                              "setSampleRate", "future(2)"};
    // The length is asserted first because the next line builds a range of that many entries. Only
    // the beginning of the call list is compared; calls after the opening sequence are not
    // restricted. channelInfo stands there twice, once for each of the two outputs.
    ASSERT_GE(calls.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + long(opening.size())), opening);
}

// Each case breaks one step of the opening and expects three things: a null card, the line of that
// step, and no "init OK". The texts are compared as substrings, so other lines may stand around
// them.
TEST_F(SoundcardAsioTest, EachOpeningFailureLogsItsLineAndGivesNull)
{
    struct Case
    {
        const char* expected;
        std::function<void(AsioFakeDevice::Setup&)> change;
        // Defaults for the cases that fail inside the driver; only the first two cases need
        // another window or id.
        const char16_t* id = u"Fake Card";
        int64_t window = kWindow;
    };
    // Result codes are printed as 32-bit hexadecimal in two's complement: -999 appears as FFFFFC19
    // and -994 as FFFFFC1E. Giving the steps different codes shows that the line carries the code
    // of the call that failed.
    const Case cases[] = {
        {"Error Asio: DriverId or lpSysRef missing", [](auto&) {}, u"Fake Card", 0},
        {"Error Asio: Could not load driver", [](auto&) {}, u"No Such Card"},
        {"Error Asio: Could not load driver", [](auto& s) { s.factoryMakesDriver = false; }},
        {"Error Asio: Could not init driver id:(FFFFFC18)", [](auto& s) { s.initSucceeds = false; }},
        {"Error Asio: Error Asio: Could not get buffersize:(FFFFFC19)", [](auto& s) { s.bufferSizeResult = -999; }},
        {"Error Asio: Could not get num in/out channels:(FFFFFC1A)", [](auto& s) { s.channelsResult = -998; }},
        {"Error Asio: Zero in and out channels", [](auto& s) { s.outputTypes.clear(); s.inputTypes.clear(); }},
        {"Error Asio: Could not create driver buffers:(FFFFFC1E)", [](auto& s) { s.createBuffersResult = -994; }},
        {"Error Asio: Could not get channel info:0(FFFFFC1B)", [](auto& s) { s.channelInfoResult = -997; }},
        {"Error Asio: Could not get samplerate:(FFFFFC1D)", [](auto& s) { s.sampleRateResult = -995; }},
        {"Error Asio: Could not set samplerate:(FFFFFC1D)", [](auto& s) { s.setSampleRateResult = -995; }},
    };
    ZvConsoleLogEnabled.store(true);
    // Restored before each case, as otherwise the failure set up by an earlier case would stop the
    // opening first and hide the later step.
    const AsioFakeDevice::Setup original = device->setup;
    for (const Case& c : cases) {
        device->setup = original;
        c.change(device->setup);
        // One capture per case keeps a line from an earlier case from satisfying a later one.
        StdoutCapture capture;
        ZvObjectPtr<ZvSoundcard> card = asioSoundcardWithDescription(deviceNamed(c.id).get(), c.window);
        const std::string text = capture.text();
        EXPECT_FALSE(card) << c.expected;
        EXPECT_NE(text.find("Initialising ASIO..."), std::string::npos) << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << "expected " << c.expected << " in:\n" << text;
        EXPECT_EQ(text.find("ASIO init OK."), std::string::npos);
    }
    // A failed back end leaves no driver object behind once the list goes.
    asioReleaseStatics();
    EXPECT_EQ(device->liveDrivers(), 0);

    {
        StdoutCapture capture;
        EXPECT_FALSE(asioSoundcardWithDescription(deviceNamed(u"Fake Card").get(), kWindow));
        EXPECT_NE(capture.text().find("Error Asio: Initialize has never been called"), std::string::npos);
    }
    {
        // Statics are needed again here, or the lookup would end at the "never been called" line
        // above instead of reaching the check for the driver id.
        asioInitializeStatics();
        StdoutCapture capture;
        EXPECT_FALSE(asioSoundcardWithDescription(ZvDictionary::dictionary().get(), kWindow));
        EXPECT_NE(capture.text().find("Error Asio: Could not find driver id"), std::string::npos);
    }
    ZvConsoleLogEnabled.store(false);
    EXPECT_FALSE(asioSoundcardWithDescription(nullptr, kWindow));
}

// channelFormat is static and takes its base description as an argument, so this table runs
// without the fixture or a driver.
TEST(SoundcardAsioFormatTest, EachSampleTypeGivesItsChannelLayout)
{
    // The base has six channels, so the expected channel count of 1 shows that the function
    // replaces it, while rate, format id and the 0x20 flag must come through unchanged.
    const ZvStreamDescription base{44100, Audio::kZvFormatLinearPcm, 0x20, 0, 1, 0, 6, 0, 0};
    struct Case
    {
        int32_t type;
        uint32_t flags;   // added to the base's 0x20
        uint32_t bytes;
        uint32_t bits;
    };
    // Type 25, for example, must give flags 0x20 | 0x14 = 0x34, 4 bytes and 18 bits: the byte size
    // is that of the container and the bits are those in use. The last four rows are types without
    // a layout; they keep the base flags and get sizes of zero.
    const Case cases[] = {
        {0, 0x0E, 2, 16},  {1, 0x0E, 3, 24},  {2, 0x0E, 4, 32},  {3, 0x0B, 4, 32},  {8, 0x06, 4, 16},
        {9, 0x06, 4, 18},  {10, 0x06, 4, 20}, {11, 0x06, 4, 24}, {16, 0x0C, 2, 16}, {17, 0x0C, 3, 24},
        {18, 0x0C, 4, 32}, {19, 0x09, 4, 32}, {24, 0x14, 4, 16}, {25, 0x14, 4, 18}, {26, 0x14, 4, 20},
        {27, 0x14, 4, 24}, {4, 0, 0, 0},      {20, 0, 0, 0},     {5, 0, 0, 0},      {-1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ZvStreamDescription description{};
        ZvSoundcardAsio::channelFormat(base, c.type, &description);
        EXPECT_EQ(description.sampleRate, 44100u) << c.type;
        EXPECT_EQ(description.formatId, Audio::kZvFormatLinearPcm) << c.type;
        EXPECT_EQ(description.channelsPerFrame, 1u) << c.type;
        EXPECT_EQ(description.framesPerPacket, 1u) << c.type;
        EXPECT_EQ(description.formatFlags, 0x20u | c.flags) << c.type;
        EXPECT_EQ(description.bytesPerPacket, c.bytes) << c.type;
        EXPECT_EQ(description.bytesPerFrame, c.bytes) << c.type;
        EXPECT_EQ(description.bitsPerChannel, c.bits) << c.type;
    }
}

TEST_F(SoundcardAsioTest, ChannelFormatsFollowEachChannelInItsDirection)
{
    device->setup.outputTypes = {Platform::kAsioInt16Lsb, Platform::kAsioInt24Msb};
    // The last type has no layout. Opening must still succeed: the type is logged as 00000014,
    // which is 20 in decimal, and the channel gets a buffer size of 0.
    device->setup.inputTypes = {Platform::kAsioInt32Lsb24, Platform::kAsioFloat32Msb, Platform::kAsioFloat64Lsb};
    ZvConsoleLogEnabled.store(true);
    StdoutCapture capture;
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    const std::string text = capture.text();
    ASSERT_TRUE(card) << text;
    EXPECT_NE(text.find("Error Asio: Unknown sample type:(00000014)"), std::string::npos) << text;
    EXPECT_NE(text.find("ASIO init OK."), std::string::npos);

    struct Case
    {
        bool input;
        uint32_t index;
        uint32_t bytes;
        uint32_t bits;
        // The length of the whole list in that direction, two outputs or three inputs, while each
        // single channel's description must say 1.
        uint32_t channelsOfBase;
    };
    const Case cases[] = {{false, 0, 2, 16, 2}, {false, 1, 3, 24, 2}, {true, 0, 4, 24, 3}, {true, 1, 4, 32, 3},
                          {true, 2, 0, 0, 3}};
    for (const Case& c : cases) {
        ZvStreamDescription description{};
        if (c.input)
            card->inputChannelFormat(c.index, &description);
        else
            card->outputChannelFormat(c.index, &description);
        EXPECT_EQ(description.bytesPerPacket, c.bytes) << c.input << c.index;
        EXPECT_EQ(description.bitsPerChannel, c.bits) << c.input << c.index;
        EXPECT_EQ(description.channelsPerFrame, 1u);
        ZvBufferList* list = c.input ? card->inputBuffers()->bufferList() : card->outputBuffers()->bufferList();
        ASSERT_EQ(list->count, c.channelsOfBase);
        EXPECT_EQ(list->buffers[c.index].byteSize, c.bytes * card->bufferFrames()) << c.input << c.index;
    }
    // Past the last channel the record is left as it was.
    ZvStreamDescription untouched{};
    untouched.sampleRate = 7;
    card->inputChannelFormat(3, &untouched);
    EXPECT_EQ(untouched.sampleRate, 7u);
}

// The parameter becomes useTimeInfo, so the same test runs through both of the driver's switch
// callbacks and must see the same result.
class SoundcardAsioSwitchTest : public SoundcardAsioTest, public testing::WithParamInterface<bool>
{
};

TEST_P(SoundcardAsioSwitchTest, SwitchesHandTheDriversHalvesToTheDelegate)
{
    device->setup.useTimeInfo = GetParam();
    device->setup.preferredFrames = 64;
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    // Room for exactly the four switches of 64 frames made below.
    RecordingDelegate delegate(card->bufferFrames(), 64 * 4);
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    EXPECT_TRUE(card->isRunning());
    EXPECT_EQ(delegate.starts, 1);
    EXPECT_FALSE(delegate.runningAtStart) << "no render before soundcardDidStart has returned";
    // Taken after the start, so that calls made while opening or starting are not mistaken for
    // calls made by a switch.
    const int32_t readyBefore = device->outputReadyCalls();

    for (int32_t n = 0; n < 4; ++n) {
        // Opened anew for each switch and read straight after it, so the counts cover the switch
        // together with the delegate's render, which is why the delegate has its storage made
        // beforehand.
        TestSupport::RenderAllocationScope scope;
        ASSERT_EQ(device->runBufferSwitches(1), 1);
        EXPECT_EQ(scope.allocations() + scope.frees(), 0) << "the switch path allocates nothing";
        const int32_t half = device->lastHalf();
        // The halves alternate from 0: switches 0, 1, 2 and 3 use halves 0, 1, 0 and 1.
        EXPECT_EQ(half, n % 2);
        ASSERT_NE(delegate.lastOutputs, nullptr);
        ASSERT_NE(delegate.lastInputs, nullptr);
        for (int32_t channel = 0; channel < 2; ++channel) {
            void* driverHalf = device->buffer(false, channel, half);
            // Comparing addresses, not contents, shows that the list was pointed at the half now
            // being filled.
            EXPECT_EQ(delegate.lastOutputs->buffers[channel].data, driverHalf);
            // What the delegate wrote is in the driver's own buffer: nothing was copied.
            const auto* written = static_cast<const float*>(driverHalf);
            // For the last switch and the second channel the expected value is 3 * 10000 + 1 *
            // 1000 + 5 = 31005.
            EXPECT_EQ(written[5], float(n * 10000 + channel * 1000 + 5));
        }
        EXPECT_EQ(delegate.lastInputs->buffers[0].data, device->buffer(true, 0, half));
        // The fake's input depends on channel, position of the buffer and frame within it, so
        // switch n has to deliver the buffer that begins at frame n * 64.
        EXPECT_EQ(delegate.firstInputs[n % 4], AsioFakeDevice::inputSample(0, int64_t(n) * 64, 0));
    }
    EXPECT_EQ(delegate.renders, 4);
    // Checks each frame of the four buffers: captured frame 130 belongs to the buffer at position
    // 128, as its frame 2.
    for (size_t i = 0; i < delegate.capturedFrames; ++i)
        ASSERT_EQ(delegate.captured[i], AsioFakeDevice::inputSample(0, int64_t(i / 64) * 64, int32_t(i % 64))) << i;
    EXPECT_EQ(device->outputReadyCalls() - readyBefore, 4) << "output ready after every switch";

    // A second start is a no-op; stop once tells once; switches after stop render nothing.
    EXPECT_TRUE(card->start());
    EXPECT_EQ(delegate.starts, 1);
    card->stop();
    card->stop();
    EXPECT_FALSE(card->isRunning());
    EXPECT_EQ(delegate.stops, 1);
    // Calls the static entry directly, without the fake's clock, to show that the callback itself
    // refuses to render while the card is stopped.
    ZvSoundcardAsio::bufferSwitch(0, 1);
    EXPECT_EQ(delegate.renders, 4);
}

INSTANTIATE_TEST_SUITE_P(BothSwitchCalls, SoundcardAsioSwitchTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Replaces the numeric suffix of the two test names with the callback
                             // that is under test.
                             return info.param ? std::string("TimeInfo") : std::string("Plain");
                         });

TEST_F(SoundcardAsioTest, OutputsOnlyGiveANullInputList)
{
    device->setup.inputTypes = {};
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    EXPECT_EQ(device->runBufferSwitches(3), 3);
    EXPECT_EQ(delegate.renders, 3);
    EXPECT_EQ(delegate.nullInputs, 3);
    // The delegate is declared after the card and so is destroyed before it. Releasing a running
    // card still calls soundcardDidStop, so the card has to be stopped while the delegate exists.
    card->stop();
}

TEST_F(SoundcardAsioTest, ADriverRefusingOutputReadyIsNotAskedAgain)
{
    // The refusal must be in place before opening, because the count taken after the start already
    // has to be final.
    device->setup.outputReadyResult = Platform::kAsioNotPresent;
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    const int32_t before = device->outputReadyCalls();
    device->runBufferSwitches(5);
    EXPECT_EQ(device->outputReadyCalls(), before);
    EXPECT_EQ(delegate.renders, 5);
    card->stop();
}

TEST_F(SoundcardAsioTest, AStartTheDriverRefusesLeavesTheBackEndStopped)
{
    device->setup.startResult = Platform::kAsioHardwareFault;
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    EXPECT_FALSE(card->start());
    EXPECT_FALSE(card->isRunning());
    EXPECT_EQ(delegate.starts, 0);
    card->setRunning(false);
    EXPECT_EQ(delegate.stops, 0) << "stopping a stopped back end says nothing";
}

TEST_F(SoundcardAsioTest, SetRunningAndTheControlPanelGoToTheDriver)
{
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    card->setRunning(true);
    EXPECT_TRUE(device->isRunning());
    card->setRunning(false);
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(delegate.starts, 1);
    EXPECT_EQ(delegate.stops, 1);
    // The driver's refusal must not disturb the caller: showControlPanel returns nothing, so the
    // recorded call is the only sign that the request arrived.
    device->setup.controlPanelResult = Platform::kAsioNotPresent;
    card->showControlPanel();
    const std::vector<std::string> calls = device->calls();
    EXPECT_EQ(calls.back(), "controlPanel");
}

TEST_F(SoundcardAsioTest, DriverMessagesAreAnsweredAndForwarded)
{
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    struct Case
    {
        int32_t selector;
        int32_t value;
        int32_t answer;
    };
    // For selector 1 the answer depends on the value: 1, 3 and 8 give 0, while 2 and 4 to 7 give
    // 1. Selector 3 is nevertheless answered with 1 when it is sent itself. Unknown selectors such
    // as 99 give 0.
    const Case cases[] = {
        {1, 1, 0}, {1, 2, 1}, {1, 3, 0}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}, {1, 8, 0},
        {2, 0, 2}, {3, 0, 1}, {5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 0}, {0, 0, 0}, {99, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device->sendMessage(c.selector, c.value), c.answer) << c.selector << "," << c.value;
    EXPECT_EQ(delegate.bufferSizeChanges, 0);
    // Selector 4 is kept out of the table because it reaches the delegate; the zero checked just
    // before shows that none of the others did.
    EXPECT_EQ(device->sendMessage(4, 512), 1);
    EXPECT_EQ(delegate.bufferSizeChanges, 1);
    device->announceSampleRate(44100.0);
    EXPECT_EQ(delegate.rateChanges, 1);
    EXPECT_EQ(card->sampleRate(), 48000u) << "the stored rate is not read again";
}

TEST_F(SoundcardAsioTest, RunningSwitchesAreLoggedOncePerThousand)
{
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    // The closing parenthesis matters: "(BufferSwitch)" does not match inside
    // "(BufferSwitchTimeInfo)", so the first line is counted apart from the others.
    const char* lines[] = {"ASIO running OK:(BufferSwitch)", "ASIO running OK (pass 1):(BufferSwitchTimeInfo)",
                           "ASIO running OK (pass 2):(BufferSwitchTimeInfo)",
                           "ASIO running OK (pass 3):(BufferSwitchTimeInfo)",
                           "ASIO running OK (pass 5):(BufferSwitchTimeInfo)",
                           "ASIO running OK (pass 6):(BufferSwitchTimeInfo)"};
    // Counts occurrences instead of merely finding one, since the test is about how often a line
    // is written: 2000 logged switches must give each line twice.
    auto count = [](const std::string& text, const char* line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };

    std::string text;
    {
        ZvConsoleLogEnabled.store(true);
        StdoutCapture capture;
        // Logging off counts nothing; then two thousand switches with it on.
        ZvConsoleLogEnabled.store(false);
        device->runBufferSwitches(1500);
        ZvConsoleLogEnabled.store(true);
        device->runBufferSwitches(2000);
        card->stop();   // writes what is still pending
        text = capture.text();
    }
    for (const char* line : lines)
        EXPECT_EQ(count(text, line), 2u) << line << " in:\n" << text;
    EXPECT_EQ(count(text, "pass 4"), 0u) << "the fake does not process directly";
    EXPECT_EQ(count(text, "ASIO Error 1"), 0u);
    EXPECT_EQ(count(text, "Stop asio."), 1u);
    // Rendering does not depend on the log switch: the 1500 silent and the 2000 logged switches
    // all reach the delegate.
    EXPECT_EQ(delegate.renders, 3500);
}

TEST_F(SoundcardAsioTest, ASamplePositionFailureIsLoggedAsAnError)
{
    device->setup.samplePositionResult = Platform::kAsioNotAdvancing;
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    std::string text;
    {
        ZvConsoleLogEnabled.store(true);
        StdoutCapture capture;
        // One full thousand, enough for the error lines to fall due once; stopping inside the
        // capture brings out what is still pending.
        device->runBufferSwitches(1000);
        card->stop();
        text = capture.text();
    }
    EXPECT_NE(text.find("ASIO Error 1: BufferSwitchTimeInfo"), std::string::npos) << text;
    EXPECT_NE(text.find("Error Asio:BufferSwitch,ASIOGetSamplePosition failed:(FFFFFC1C)"), std::string::npos)
        << text;
    EXPECT_EQ(delegate.renders, 1000) << "a switch without a time still renders";
}

TEST_F(SoundcardAsioTest, ReleasingStopsDisposesAndUnloadsTheDriver)
{
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    EXPECT_EQ(ZvSoundcardAsio::current(), card.get());
    // Forgets the calls of opening and starting, so the list compared below holds teardown alone:
    // first stop, then disposeBuffers.
    device->clearCalls();
    // Drops the only reference while the card is running and the delegate is still alive to hear
    // about the stop.
    card = nullptr;
    EXPECT_EQ(delegate.stops, 1);
    EXPECT_EQ(device->liveDrivers(), 0);
    EXPECT_EQ(ZvSoundcardAsio::current(), nullptr);
    const std::vector<std::string> expected = {"stop", "disposeBuffers"};
    EXPECT_EQ(device->calls(), expected);
    EXPECT_EQ(ZvAsioHost::currentDriver(), nullptr);
}

TEST_F(SoundcardAsioTest, AFailedSecondBackEndLeavesTheRunningOneAlone)
{
    ZvObjectPtr<ZvSoundcardAsio> card = open();
    ASSERT_TRUE(card);
    RecordingDelegate delegate(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    // No window: refused before it touches the driver.
    EXPECT_FALSE(open(0));
    // The current back end is shared static state, and the switch callbacks are static too; a
    // failed opening that replaced or cleared it would cut off the running card.
    EXPECT_EQ(ZvSoundcardAsio::current(), card.get());
    EXPECT_EQ(device->runBufferSwitches(2), 2);
    EXPECT_EQ(delegate.renders, 2);
    card->stop();
}

TEST_F(SoundcardAsioTest, TheListingNamesEveryDriver)
{
    ZvObjectPtr<ZvDictionary> devices = asioAvailableDevices(kWindow, 2);
    ASSERT_TRUE(devices);
    auto* fake = static_cast<ZvDictionary*>(devices->objectForKey(str(u"Fake Card").get()));
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(stringValue(fake, u"DriverName"), u"Fake Card");
    EXPECT_EQ(stringValue(fake, u"DriverID"), u"Fake Card");
    EXPECT_EQ(static_cast<ZvNumber*>(fake->objectForKey(str(u"DriverType").get()))->intValue(), 128);
    // The JACK driver is listed beside the fake although this test starts no server; listing a
    // driver does not require that it can be opened.
    EXPECT_NE(devices->objectForKey(str(u"JACK").get()), nullptr);

    asioReleaseStatics();
    ZvObjectPtr<ZvDictionary> none = asioAvailableDevices(kWindow, 2);
    // Once the statics are released the listing is an empty dictionary, not null, so callers can
    // read it without a check.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
}

// ---- JACK --------------------------------------------------------------------------------

namespace {

// Walks PATH by hand, so that an absent tool gives a clear message before any process is started.
// With "/usr/bin:/bin" the first pass ends at index 8 and the second starts at 9. Empty entries
// are skipped.
bool commandExists(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Runs a program with arguments; its process id, or -1.
pid_t spawn(const std::vector<std::string>& arguments)
{
    // The pointers borrow the characters of the strings in arguments, which the caller keeps alive
    // during the call; the closing null is what ends an argument list.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Returns the exit code, or -1 when the program could not be started or was ended by a signal.
// Callers therefore compare with 0 and need not tell the failures apart.
int runAndWait(const std::vector<std::string>& arguments)
{
    pid_t pid = spawn(arguments);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A JACK server of our own with the dummy back end, under a private name, for the test's life.
// JACK names a client's socket in /dev/shm after the client alone, whatever its server, so the
// "wait" and "Torvex" clients of two test servers opening at once take each other's sockets:
// test servers on the machine take turns, through a lock beside those sockets.
class DummyJackServer
{
public:
    // O_CLOEXEC keeps the lock out of the child processes: a flock lasts until all copies of the
    // descriptor are closed, so a copy inherited by a child could hold the turn after this object
    // is gone. The process id in the name keeps servers of different test runs apart.
    DummyJackServer()
        : turn_(::open("/dev/shm/torvex-jack-tests.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)),
          name_("torvex-test-" + std::to_string(::getpid()))
    {
        // Blocks until another test server has given up its turn. If the lock file could not be
        // opened, the server starts without taking turns.
        if (turn_ >= 0)
            ::flock(turn_, LOCK_EX);
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // Rate, period and channel counts are what the test expects from the card: 48000, 256
        // frames and two outputs. The environment is set before this, so the tools started here
        // and the driver inside this process find the same server.
        pid_ = spawn({"jackd", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256", "-C", "2", "-P", "2"});
        if (pid_ > 0)
            ready_ = runAndWait({"jack_wait", "-s", name_, "-w", "-t", "20"}) == 0;
    }
    // The order is terminate, wait, then unlock. Closing the lock before the server has exited
    // would let the next one start while this one's sockets may still exist.
    ~DummyJackServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::unsetenv("JACK_DEFAULT_SERVER");
        if (turn_ >= 0)
            ::close(turn_);  // the server has gone: the next one may start
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }

private:
    // Declared before name_ because members are initialised in this order, which puts taking the
    // lock file first.
    int turn_;
    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace

TEST_F(SoundcardAsioTest, TheJackDriverPlaysAToneThroughADummyServer)
{
    // The server is a program of ours to start, not a device: without it the test fails.
    ASSERT_TRUE(commandExists("jackd") && commandExists("jack_wait") && commandExists("jack_connect"))
        << "jackd, jack_wait or jack_connect is missing: install package jackd2 (scripts/install-deps.sh)";
    // Declared before the card, so that on each way out of the test the card is destroyed before
    // its server is.
    DummyJackServer server;
    ASSERT_TRUE(server.ready()) << "jackd -d dummy did not come up";

    ZvObjectPtr<ZvSoundcard> card = asioSoundcardWithDescription(deviceNamed(u"JACK").get(), kWindow);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->sampleRate(), 48000u);
    EXPECT_EQ(card->bufferFrames(), 256u);
    ZvStreamDescription format{};
    card->outputChannelFormat(0, &format);
    // 0x29 is the base flag 0x20 together with the 0x09 that the format table above expects for
    // type 19.
    EXPECT_EQ(format.formatFlags, 0x29u) << "float samples, one channel per buffer";
    ASSERT_TRUE(card->outputBuffers());
    ASSERT_TRUE(card->inputBuffers());
    EXPECT_EQ(card->outputBuffers()->bufferList()->count, 2u);

    // Our first output feeds our first input, so what we play comes back a period later.
    const uint32_t frames = card->bufferFrames();
    // A second of capture at least; on a loaded machine it goes on until a clean stretch came.
    constexpr size_t kLeast = 48000;
    // Room for 30 seconds at 48000 frames a second. This is the upper bound of the wait: a full
    // capture ends it even without a clean stretch.
    RecordingDelegate delegate(frames, 30 * kLeast);
    // A 440 Hz tone, about 0.0576 radians per frame, set before the start because the render
    // thread reads it from then on.
    delegate.toneOmega = 2.0 * M_PI * 440.0 / 48000.0;
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    EXPECT_EQ(delegate.starts, 1);
    // Connected only now because JACK connects the ports of active clients, and the client becomes
    // active with the start. The capture therefore begins with frames from before the connection.
    ASSERT_EQ(runAndWait({"jack_connect", "-s", server.name(), "Torvex:out_1", "Torvex:in_1"}), 0);
    // Half a second on, the capture is well after the connection: it must be the tone. On a
    // loaded machine the dummy server may run a cycle before our client finished (an xrun, a gap
    // in the capture); a clean tenth of a second proves the path, so the capture goes on until
    // one has come (or the capture is full).
    const std::vector<float>& x = delegate.captured;
    // 24000 frames, half a second; what was captured before that is not judged.
    const size_t settled = kLeast / 2;
    const size_t window = 4800;
    double cleanest = 0.0;
    size_t from = settled;
    size_t have = 0;
    // The position and the best value live outside the lambda, so each call goes on where the last
    // one ended. Only windows lying wholly below the published count are read, which keeps the
    // test away from samples still being written.
    awaitState([&] {
        have = delegate.capturedFrames.load();
        // Windows of 4800 frames advance by 1200 and so overlap; a clean stretch of 6000 frames is
        // sure to contain a whole one. The search stops at the first window below -60 dB.
        for (; from + window <= have && cleanest >= -60.0; from += window / 4)
            cleanest = std::min(cleanest, residualDb(x, from, window, delegate.toneOmega));
        return (have >= kLeast && cleanest < -60.0) || have == x.size();
    });
    card->stop();
    EXPECT_EQ(delegate.stops, 1);
    const int renders = delegate.renders.load();
    // 48000 / 256 is 187.5, so the integer division asks for at least 187 renders.
    EXPECT_GE(renders, int(kLeast / 256));

    float peak = 0.0f;
    for (size_t i = settled; i < have; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    // The residual alone says nothing about loudness; the peak shows that the tone came back at
    // the amplitude of 0.5 it was written with.
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    EXPECT_LT(cleanest, -60.0);
    // Released here, while the delegate and the server both still exist.
    card = nullptr;
}
