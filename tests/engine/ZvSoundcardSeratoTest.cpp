// The SL1 back end over a fake transport: device names and listing, buffer lengths in whole
// milliseconds, the pipe set-up sequence and its failures, the one-sample stretch and squeeze,
// and a running I/O thread that turns input transfers into renders and output transfers of the
// same packet sizes. The libusb transport is checked to find nothing it can drive.
#include "audio/engine/ZvSoundcardSerato.h"

#include "audio/engine/ZvSoundcardBackEnds.h"
#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformUsbSL1.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Soundcard;
using Audio::ZvBufferList;

namespace {

using Bytes = std::vector<uint8_t>;

// A transport whose devices, answers and transfers the test sets. Input transfers for pipes 0
// and 1 are queued by the test; a read finds the next one or waits its timeout for it.
class FakeTransport : public Platform::SL1Transport
{
public:
    // The block is copied, so it can be compared after the caller's buffer is gone.
    struct Request
    {
        int32_t pipe;
        uint32_t code;
        Bytes block;
    };

    // An index below zero or past the list gives no path, and that is what makes opening "-1" or
    // "003" fail.
    std::optional<std::string> devicePathForIndex(int32_t index) override
    {
        if (index < 0 || size_t(index) >= devices.size())
            return std::nullopt;
        return devices[size_t(index)];
    }
    // The reason is written only on refusal and only if the caller passed a string for it.
    bool isSupported(std::string* reason) override
    {
        if (!supported && reason)
            *reason = "not here";
        return supported;
    }
    // Attempts are logged before the failure check, so opened also holds refused ones, while open
    // holds just the pipes that succeeded. Since closePipe erases from it, an empty open set means
    // that nothing was left open.
    bool openPipe(int32_t pipe, const std::string& path, bool forWriting) override
    {
        std::lock_guard lock(mutex);
        opened.push_back(path + (forWriting ? " w" : " r"));
        if (failOpen.count(pipe))
            return false;
        open.insert(pipe);
        return true;
    }
    void closePipe(int32_t pipe) override
    {
        std::lock_guard lock(mutex);
        open.erase(pipe);
    }
    // A waiting read is not woken by this; it ends when a transfer arrives or its timeout runs
    // out.
    void cancelPipe(int32_t) override {}
    bool controlRequest(int32_t pipe, uint32_t code, const uint8_t* block, uint32_t length, uint32_t) override
    {
        std::lock_guard lock(mutex);
        requests.push_back({pipe, code, Bytes(block, block + length)});
        // The request is recorded before its result is decided, so a failure at number 5 leaves
        // five entries. The default of -1 matches no count.
        return int32_t(requests.size()) != failRequest;
    }
    // Each write reports full success. Pipe 6 is kept as commands, pipes 3 and 4 become output
    // streams 0 and 1, and empty writes to those two are left out so that outputCount counts real
    // transfers.
    int32_t write(int32_t pipe, const uint8_t* data, uint32_t length, uint32_t) override
    {
        std::lock_guard lock(mutex);
        if (pipe == 6)
            commands.emplace_back(data, data + length);
        if ((pipe == 3 || pipe == 4) && length > 0)
            outputs[pipe - 3].emplace_back(data, data + length);
        changed.notify_all();
        return int32_t(length);
    }
    int32_t read(int32_t pipe, uint8_t* data, uint32_t capacity, uint32_t timeoutMs) override
    {
        std::unique_lock lock(mutex);
        if (pipe == 0 || pipe == 1) {
            std::deque<Bytes>& queue = inputs[pipe];
            // The wait gives up the mutex, so the test can queue input and other pipes can be used
            // meanwhile. The condition is needed because write() signals the same variable without
            // adding any input.
            if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue.empty(); }))
                return -1;
            Bytes transfer = std::move(queue.front());
            queue.pop_front();
            // Whatever exceeds the caller's capacity is dropped with the transfer, not kept for
            // the next read.
            size_t count = std::min<size_t>(transfer.size(), capacity);
            std::copy(transfer.begin(), transfer.begin() + long(count), data);
            return int32_t(count);
        }
        return 0;
    }

    void queueInput(int32_t pipe, const Bytes& transfer)
    {
        std::lock_guard lock(mutex);
        inputs[pipe].push_back(transfer);
        changed.notify_all();
    }
    // Locked because it is polled while the I/O thread is appending; the tests read the lists
    // directly only when the card is not running.
    size_t outputCount(int32_t stream)
    {
        std::lock_guard lock(mutex);
        return outputs[stream].size();
    }

    // Three devices, so the last two digits of an id may be 00 to 02.
    std::vector<std::string> devices{"\\\\?\\usb#sl1#0", "\\\\?\\usb#sl1#1", "\\\\?\\usb#sl1#2"};
    bool supported = true;
    std::set<int32_t> failOpen;
    int32_t failRequest = -1;   // 1-based number of the request that times out

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> opened;
    std::set<int32_t> open;
    std::vector<Request> requests;
    std::vector<Bytes> commands;
    std::deque<Bytes> inputs[2];
    std::vector<Bytes> outputs[2];
};

// The two arrays hold raw pointers and own nothing; the smart pointers above them keep the values
// and keys alive while the dictionary is built.
ZvObjectPtr<ZvDictionary> deviceWithId(const std::u16string& id)
{
    ZvObjectPtr<ZvString> text = str(id);
    ZvObjectPtr<ZvNumber> type = ZvNumber::numberWithInt(1024);
    ZvObjectPtr<ZvString> idKey = str(u"DriverID"), typeKey = str(u"DriverType");
    ZvObject* objects[] = {text.get(), type.get()};
    ZvObject* keys[] = {idKey.get(), typeKey.get()};
    return ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 2);
}

// A missing key gives a visible marker, so a comparison fails with readable text instead of
// following a null pointer.
std::u16string stringValue(const ZvDictionary* dictionary, const char16_t* key)
{
    auto* value = static_cast<ZvString*>(dictionary->objectForKey(str(key).get()));
    return value ? units(value) : u"<missing>";
}

// Lays out each value as four bytes, lowest first, on any host: words({5, 0}) is 05 00 00 00 00 00
// 00 00.
Bytes words(std::initializer_list<uint32_t> values)
{
    Bytes bytes;
    for (uint32_t value : values) {
        for (int b = 0; b < 4; ++b)
            bytes.push_back(uint8_t(value >> (8 * b)));
    }
    return bytes;
}

// The crossfade as the device's driver defines it, written out independently.
std::vector<float> window(uint32_t n)
{
    std::vector<float> w(n);
    const float twoN = float(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        // The rounding to float at each step matters, because the results are compared with
        // makeWindow's for exact equality.
        const float q = float((double(i) * 6.2831854820251465) / double(twoN));
        const float c = float(std::cos(double(q)));
        // Half a period is spread over n entries, so the window rises from 0.004 at i = 0 to about
        // 1 at n - 1. Entry i and its mirror n - 1 - i sum to slightly more than 1 and at most
        // about 1.004.
        w[i] = float(0.5019999742507935 - 0.49799999594688416 * double(c));
    }
    return w;
}

// Limits first and then cuts the fraction toward zero: 1204.8 becomes 1204 and 40000 becomes
// 32767. The lower limit is -32767, so -32768 does not occur.
int16_t clamp16(double value)
{
    value = std::max(-32767.0, std::min(32767.0, value));
    return int16_t(value);
}

// Counts the notifications, keeps the inputs of the first render and fills the outputs with a
// known pattern. The counters are atomic because renders come from the I/O thread while the test
// reads them.
class CountingDelegate : public ZvSoundcardDelegate
{
public:
    void soundcardBufferSizeChanged(ZvSoundcard*) override { ++bufferSizeChanges; }
    void soundcardDidStart(ZvSoundcard*) override { ++starts; }
    void soundcardDidStop(ZvSoundcard*) override { ++stops; }
    void soundcardRender(ZvBufferList* inputs, double, ZvBufferList* outputs, double, ZvSoundcard*) noexcept override
    {
        const int call = renders.load();
        // Only the first render is kept, since it belongs to the first queued transfer on each
        // pipe. One sample beyond the block is copied as well.
        if (call == 0) {
            for (uint32_t r = 0; r < 5; ++r) {
                const auto* in = static_cast<const int16_t*>(inputs->buffers[r].data);
                firstInputs[r].assign(in, in + frames + 1);
            }
        }
        for (uint32_t r = 0; r < outputs->count; ++r) {
            auto* out = static_cast<int16_t*>(outputs->buffers[r].data);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = int16_t(int(r) * 1000 + int(i));
            // Squeezing a block reads one sample past its end, so that sample needs a known value.
            out[frames] = 0;
        }
        renders.fetch_add(1);
    }

    // Has to fit the card's block length, as it decides how much is read and written per record;
    // 441 is the length a card opens with.
    uint32_t frames = 441;
    std::atomic<int> bufferSizeChanges{0}, starts{0}, stops{0}, renders{0};
    // Plain vectors without a lock: written by the first render and read by the test only after
    // stop().
    std::vector<int16_t> firstInputs[5];
};

// Puts the fake in place of the real transport for the length of a test. It must be installed
// before a card is opened and removed before the fixture goes, or the global pointer would outlive
// the fake.
class SoundcardSL1Test : public testing::Test
{
protected:
    void SetUp() override
    {
        Platform::useSL1Transport(&transport);
        for (auto& inputs : delegate.firstInputs)
            inputs.reserve(1000);
    }
    void TearDown() override { Platform::useSL1Transport(nullptr); }

    ZvObjectPtr<ZvSoundcardSerato> open(const std::u16string& id)
    {
        // Goes through the general factory and narrows the result; a card that could not be opened
        // comes back null for the test to check.
        return ZvDynamicCast<ZvSoundcardSerato>(seratoSoundcardWithDescription(deviceWithId(id).get(), 0));
    }

    FakeTransport transport;
    CountingDelegate delegate;
};

} // namespace

TEST_F(SoundcardSL1Test, DevicesAreNamedAfterTheirInputNumber)
{
    struct Case
    {
        const char16_t* id;
        const char16_t* name;
    };
    // The id is a number: the hundreds choose cd (0) or phono (1) and the rest is the device
    // index. 102 is therefore the phono input of index 2, shown as "(3)"; index 0 gets no suffix.
    const Case cases[] = {
        {u"000", u"Serato SL1[cd inputs]"},     {u"100", u"Serato SL1[phono inputs]"},
        {u"001", u"Serato SL1[cd inputs](2)"},  {u"101", u"Serato SL1[phono inputs](2)"},
        {u"102", u"Serato SL1[phono inputs](3)"}, {u"2", u"Serato SL1[cd inputs](3)"},
    };
    for (const Case& c : cases) {
        ZvObjectPtr<ZvSoundcardSerato> card = open(c.id);
        ASSERT_TRUE(card) << std::string(c.id, c.id + 3);
        ZvObjectPtr<ZvDictionary> dictionary = card->deviceDictionary();
        ASSERT_TRUE(dictionary);
        EXPECT_EQ(stringValue(dictionary.get(), u"DriverName"), c.name);
        const int32_t input = str(c.id)->intValue();
        // The stored id is padded to three digits, so a card opened with "2" reports "002".
        EXPECT_EQ(stringValue(dictionary.get(), u"DriverID"), units(ZvString::stringWithFormat(u"%03d", input).get()));
        EXPECT_EQ(static_cast<ZvNumber*>(dictionary->objectForKey(str(u"DriverType").get()))->intValue(), 1024);
    }
}

TEST_F(SoundcardSL1Test, TheListingHasALineAndAPhonoEntryPerDevice)
{
    transport.devices.resize(2);
    ZvObjectPtr<ZvDictionary> devices = seratoAvailableDevices(0, 2);
    ASSERT_TRUE(devices);
    // Two devices with two inputs each give four entries, keyed by the display name.
    EXPECT_EQ(devices->count(), 4u);
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        {u"Serato SL1[cd inputs]", u"000"},
        {u"Serato SL1[phono inputs]", u"100"},
        {u"Serato SL1[cd inputs](2)", u"001"},
        {u"Serato SL1[phono inputs](2)", u"101"},
    };
    for (const auto& [name, id] : expected) {
        auto* device = static_cast<ZvDictionary*>(devices->objectForKey(str(name).get()));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(stringValue(device, u"DriverID"), id);
        EXPECT_EQ(stringValue(device, u"DriverName"), name);
    }
    transport.devices.clear();
    // With no device the result is an empty dictionary and not null, since count() is called on it
    // directly.
    EXPECT_EQ(seratoAvailableDevices(0, 2)->count(), 0u);
}

TEST_F(SoundcardSL1Test, OpeningNeedsADictionaryAndADevice)
{
    EXPECT_FALSE(ZvSoundcardSerato::soundcardWithDescription(nullptr));
    EXPECT_FALSE(open(u"003")) << "only three devices";
    EXPECT_FALSE(open(u"-1"));
    ZvObjectPtr<ZvSoundcardSerato> card = open(u"102");
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isRunning());
    EXPECT_EQ(card->sampleRate(), 44100u);
    // 44100 is the only rate, so another one is refused outright.
    EXPECT_FALSE(card->setSampleRate(48000));
    EXPECT_EQ(card->availableSampleRates()->count(), 1u);
    // The limits are 2 ms and 20 ms at 44.1 frames per ms (88.2 and 882), and the default of 441
    // is 10 ms.
    EXPECT_EQ(card->minimumBufferFrames(), 88u);
    EXPECT_EQ(card->maximumBufferFrames(), 882u);
    EXPECT_EQ(card->bufferFrames(), 441u);
    ASSERT_TRUE(card->inputBuffers());
    ASSERT_TRUE(card->outputBuffers());
    EXPECT_EQ(card->inputBuffers()->bufferList()->count, 5u);
    EXPECT_EQ(card->outputBuffers()->bufferList()->count, 4u);
    // This is capacity, not block length: 32768 bytes hold 16384 samples of 16 bits, far above the
    // 882-frame maximum.
    EXPECT_EQ(card->outputBuffers()->bufferList()->buffers[3].byteSize, 32768u);
    Audio::ZvStreamDescription format{};
    card->inputChannelFormat(4, &format);
    EXPECT_EQ(format, (Audio::ZvStreamDescription{44100, Audio::kZvFormatLinearPcm, 0x2C, 2, 1, 2, 1, 16, 0}));
    card->outputChannelFormat(0, &format);
    EXPECT_EQ(format, (Audio::ZvStreamDescription{44100, Audio::kZvFormatLinearPcm, 0x2C, 2, 1, 2, 1, 16, 0}));
}

TEST_F(SoundcardSL1Test, BufferLengthsAreWholeMilliseconds)
{
    struct Case
    {
        uint32_t asked;
        uint32_t frames;
        int notifications;
    };
    // The request is rounded to the nearest millisecond, limited to 2 to 20, and turned back into
    // rounded frames. 600 is 13.6 ms, so 14 ms, 617.4 and finally 617; 300 is 6.8 ms, so 7 ms,
    // 308.7 and 309; 1000 is cut to 20 ms and 10 is raised to 2 ms.
    const Case cases[] = {{441, 441, 0}, {600, 617, 1}, {1000, 882, 1}, {10, 88, 1}, {882, 882, 1}, {300, 309, 1}};
    for (const Case& c : cases) {
        // A new card per case, so each starts from 441 and only a different result may notify.
        ZvObjectPtr<ZvSoundcardSerato> card = open(u"000");
        ASSERT_TRUE(card);
        CountingDelegate heard;
        card->setDelegate(&heard);
        EXPECT_TRUE(card->setBufferFrames(c.asked));
        EXPECT_EQ(card->bufferFrames(), c.frames) << c.asked;
        EXPECT_EQ(heard.bufferSizeChanges, c.notifications) << c.asked;
        EXPECT_EQ(heard.starts + heard.stops, 0) << "a stopped device is not started";
    }
}

TEST_F(SoundcardSL1Test, StartConfiguresThePipesInOrder)
{
    struct Case
    {
        const char16_t* id;
        uint8_t inputSelect;
    };
    // The select byte runs opposite to the hundreds digit: cd (0) sends 1 and phono (1) sends 0.
    // Both ids name device index 1.
    for (const Case& c : {Case{u"001", 1}, Case{u"101", 0}}) {
        // The transport is shared by both rounds, so its logs are emptied to compare each start by
        // itself.
        transport.requests.clear();
        transport.commands.clear();
        transport.opened.clear();
        ZvObjectPtr<ZvSoundcardSerato> card = open(c.id);
        ASSERT_TRUE(card);
        card->setDelegate(&delegate);
        ASSERT_TRUE(card->setBufferFrames(600));   // m = 14
        ASSERT_TRUE(card->start());
        EXPECT_TRUE(card->isRunning());
        card->stop();
        EXPECT_FALSE(card->isRunning());
        EXPECT_TRUE(transport.open.empty()) << "every pipe is closed again";

        const std::string device = "\\\\?\\usb#sl1#1";
        // Opens are compared in order, including the path ending in 7\0, which is opened a second
        // time at the end. In the same way, pipe 2's two requests appear twice in the request
        // list.
        const std::vector<std::string> opened = {
            device + "\\IsochronousPipe\\2\\0 r", device + "\\IsochronousPipe\\5\\0 r",
            device + "\\IsochronousPipe\\7\\0 r", device + "\\IsochronousPipe\\1\\0 w",
            device + "\\IsochronousPipe\\4\\0 w", device + "\\InterruptPipe\\8\\0 r",
            device + "\\InterruptPipe\\8\\1 w",   device + "\\IsochronousPipe\\7\\0 r",
        };
        EXPECT_EQ(transport.opened, opened);

        // The 14 ms chosen above appears in block1 as 14 and 28 and in block3 as 14 twice; block4
        // and block5, which go to pipe 2, carry 50 instead.
        const Bytes block1 = words({14, 5, 28, 0}), block2 = words({5, 0}), block3 = words({14, 14}),
                    block4 = words({50, 5, 250, 0}), block5 = words({50, 50});
        const std::vector<std::tuple<int32_t, uint32_t, Bytes>> expected = {
            {0, 2244612, block1}, {3, 2261000, block2}, {0, 2244620, block3}, {1, 2244612, block1},
            {4, 2261000, block2}, {1, 2244620, block3}, {2, 2244612, block4}, {2, 2244620, block5},
            {2, 2244612, block4}, {2, 2244620, block5},
        };
        // A fatal check, because the loop indexes the recorded requests by the expected count.
        ASSERT_EQ(transport.requests.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(transport.requests[i].pipe, std::get<0>(expected[i])) << i;
            EXPECT_EQ(transport.requests[i].code, std::get<1>(expected[i])) << i;
            EXPECT_EQ(transport.requests[i].block, std::get<2>(expected[i])) << i;
        }
        // Taken after stop(), so this is the full list of commands written to pipe 6 during the
        // run, in order.
        const std::vector<Bytes> commands = {{0}, {7, c.inputSelect}, {6}};
        EXPECT_EQ(transport.commands, commands);
    }
    // One delegate serves both rounds, so each round adds one start and one stop.
    EXPECT_EQ(delegate.starts, 2);
    EXPECT_EQ(delegate.stops, 2);
}

TEST_F(SoundcardSL1Test, AStartThatCannotConfigureFailsAndClosesThePipes)
{
    struct Case
    {
        const char* what;
        std::set<int32_t> failOpen;
        int32_t failRequest;
        bool supported;
        size_t requestsMade;
    };
    // requestsMade includes the request that failed, as the fake records before it answers. The
    // set-up has ten requests, so number 10 tests a failure at the very last step, with the pipes
    // already open.
    const Case cases[] = {
        {"the command pipe does not open", {6}, -1, true, 0},
        {"the first request times out", {}, 1, true, 1},
        {"the fifth request times out", {}, 5, true, 5},
        {"the final request times out", {}, 10, true, 10},
        {"the transport cannot drive the device", {}, -1, false, 0},
    };
    for (const Case& c : cases) {
        transport.requests.clear();
        transport.failOpen = c.failOpen;
        transport.failRequest = c.failRequest;
        transport.supported = c.supported;
        ZvObjectPtr<ZvSoundcardSerato> card = open(u"000");
        // Opening succeeds even when the transport cannot drive the device; the refusal comes from
        // start().
        ASSERT_TRUE(card);
        CountingDelegate heard;
        card->setDelegate(&heard);
        // The reason is reported through the console log, so logging is switched on just around
        // the start whose output is captured.
        ZvConsoleLogEnabled.store(true);
        StdoutCapture capture;
        EXPECT_FALSE(card->start()) << c.what;
        const std::string text = capture.text();
        ZvConsoleLogEnabled.store(false);
        EXPECT_FALSE(card->isRunning()) << c.what;
        EXPECT_EQ(heard.starts, 0) << c.what;
        EXPECT_EQ(transport.requests.size(), c.requestsMade) << c.what;
        EXPECT_TRUE(transport.open.empty()) << c.what;
        // Checked both ways: the message must appear for the unsupported transport and must be
        // absent for the other failures.
        EXPECT_EQ(text.find("Error SL1: not here") != std::string::npos, !c.supported) << text;
    }
}

TEST_F(SoundcardSL1Test, StopAlwaysTellsTheDelegate)
{
    ZvObjectPtr<ZvSoundcardSerato> card = open(u"000");
    ASSERT_TRUE(card);
    card->setDelegate(&delegate);
    card->stop();
    card->stop();
    // A stop is reported even though the card never ran, so a delegate can't assume that each stop
    // follows a start.
    EXPECT_EQ(delegate.stops, 2);
    EXPECT_EQ(delegate.starts, 0);
}

TEST(SoundcardSL1BlockTest, OneSampleIsInsertedOrDroppedAcrossTheBlock)
{
    const uint32_t n = 441;
    // Sized for the longest block, though only the first n entries are filled and used here.
    std::vector<float> w(ZvSoundcardSerato::kMaximumFrames);
    ZvSoundcardSerato::makeWindow(w.data(), n);
    const std::vector<float> reference = window(n);
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(w[i], reference[i]) << i;
    EXPECT_NEAR(w[0], 0.004f, 1e-6f);
    EXPECT_NEAR(w[n - 1], 1.0f, 1e-3f);

    // The window's halves sum to a little over 1 (about 1.004): a constant keeps its level
    // within that gain either way; d = 0 changes nothing.
    std::vector<int16_t> flat(n + 1, 1200);
    // The block has n + 1 samples: a stretch writes indexes 1 to n, and a squeeze reads index n.
    ZvSoundcardSerato::adjustBlockByOneSample(flat.data(), 1, n, w.data());
    for (uint32_t i = 0; i <= n; ++i) {
        EXPECT_GE(flat[i], 1200) << i;
        EXPECT_LE(flat[i], 1206) << i;
    }
    std::vector<int16_t> ramp(n + 1);
    for (uint32_t i = 0; i <= n; ++i)
        ramp[i] = int16_t(10 * i);
    std::vector<int16_t> same = ramp;
    ZvSoundcardSerato::adjustBlockByOneSample(same.data(), 0, n, w.data());
    EXPECT_EQ(same, ramp);

    // Only the sign of d counts; the block drifts by one sample from start to end.
    for (int32_t d : {1, 7, -1, -7}) {
        std::vector<int16_t> block = ramp;
        std::vector<int16_t> expected = ramp;
        if (d > 0) {
            // The order matters because the block is changed in place. A stretch takes each sample
            // from itself and the one before, so it runs from the end; going forward would mix in
            // samples already changed. A squeeze looks one ahead and so runs from the start.
            for (uint32_t i = n; i-- > 0;)
                expected[i + 1] = clamp16(w[n - 1 - i] * float(expected[i + 1]) + w[i] * float(expected[i]));
        } else {
            for (uint32_t i = 0; i < n; ++i)
                expected[i] = clamp16(w[n - 1 - i] * float(expected[i]) + w[i] * float(expected[i + 1]));
        }
        ZvSoundcardSerato::adjustBlockByOneSample(block.data(), d, n, w.data());
        EXPECT_EQ(block, expected) << d;
        // Stretched, the last sample is (with the window's gain) the ramp's one before; squeezed,
        // the last sample of the block is the ramp's next one.
        const uint32_t last = d > 0 ? n : n - 1;
        // With a stretch, the last sample is 0.004 * 4410 + about 1 * 4400, which is 4417, close
        // to 1.004 * 4400 and away from 1.004 * 4410 = 4427. With a squeeze, index 440 lands near
        // 4427 instead of 4417.
        const double target = 1.004 * ramp[d > 0 ? last - 1 : last + 1];
        const double unmoved = 1.004 * ramp[last];
        EXPECT_LT(std::abs(block[last] - target), std::abs(block[last] - unmoved)) << d;
        if (d > 0) {
            EXPECT_EQ(block[0], ramp[0]) << "a stretch keeps the first sample";
        }
    }

    // Results are held to the 16-bit range without wrapping.
    std::vector<int16_t> loud(n + 1, 32767);
    loud[n] = -32767;
    // The gain lifts 32767 to as much as 32898 before limiting, so much of the block relies on the
    // clamp. The negative last sample pulls index 440 to about -32636.
    ZvSoundcardSerato::adjustBlockByOneSample(loud.data(), -1, n, w.data());
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_LE(std::abs(int(loud[i])), 32767);
}

TEST_F(SoundcardSL1Test, TheIoThreadTurnsShortTransfersIntoFullBlocksAndBack)
{
    // 440 frames in ten packets, one of them of odd length; channel values name the frame.
    auto transferFor = [](int16_t scale) {
        Bytes transfer;
        int frame = 0;
        for (int p = 0; p < 10; ++p) {
            // 177 / 4 and 176 / 4 both give 44 frames, so the odd packet leaves the total at 440.
            // Its payload is also 176 bytes, since the length is halved and doubled again.
            const int16_t length = p == 3 ? 177 : 176;
            const size_t at = transfer.size();
            // Each packet is a 4-byte header, with the length in its first two bytes, lowest
            // first, followed by the frames as pairs of 16-bit samples.
            transfer.resize(at + 4 + 2 * size_t(length / 2), 0);
            transfer[at] = uint8_t(length);
            transfer[at + 1] = uint8_t(length >> 8);
            transfer[at + 2] = 0x55;   // ignored
            for (int f = 0; f < length / 4; ++f, ++frame) {
                // The second channel is the negated first, so swapped channels would show; the
                // largest value, 20 * 439 = 8780, fits in 16 bits.
                const int16_t first = int16_t(scale * frame), second = int16_t(-scale * frame);
                std::memcpy(&transfer[at + 4 + 4 * size_t(f)], &first, 2);
                std::memcpy(&transfer[at + 4 + 4 * size_t(f) + 2], &second, 2);
            }
        }
        transfer.resize(transfer.size() + 4, 0);   // a closing packet of length 0
        return transfer;
    };
    const Bytes transferA = transferFor(10), transferB = transferFor(20);
    // Queued before the start, so the first reads find data at once. Three transfers per pipe are
    // enough for the three outputs awaited on each stream.
    for (int k = 0; k < 3; ++k) {
        transport.queueInput(0, transferA);
        transport.queueInput(1, transferB);
    }
    ZvObjectPtr<ZvSoundcardSerato> card = open(u"000");
    ASSERT_TRUE(card);
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    awaitState([&] { return transport.outputCount(0) >= 3 && transport.outputCount(1) >= 3; });
    // Must come before the checks below, which read the delegate's inputs and the transport's
    // outputs without a lock.
    card->stop();
    EXPECT_GE(delegate.renders, 3);

    const uint32_t n = 441;
    const std::vector<float> w = window(n);
    // Inputs: 440 frames stretched to 441 with the inserted sample spread over the block.
    for (int record = 0; record < 4; ++record) {
        // Records 0 and 1 are the two channels of pipe 0, with scales 10 and -10; records 2 and 3
        // are those of pipe 1, with 20 and -20.
        const int scale = (record < 2 ? 10 : 20) * (record % 2 == 0 ? 1 : -1);
        std::vector<int16_t> expected(n + 1);
        for (uint32_t i = 0; i < 440; ++i)
            expected[i] = int16_t(scale * int(i));
        expected[440] = 0;   // never written: the record was zero
        for (uint32_t i = n; i-- > 0;)
            expected[i + 1] = clamp16(w[n - 1 - i] * float(expected[i + 1]) + w[i] * float(expected[i]));
        const std::vector<int16_t>& seen = delegate.firstInputs[record];
        ASSERT_EQ(seen.size(), n + 1);
        // Compares the 441 frames of the block and leaves out the extra sample at index 441.
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(seen[i], expected[i]) << "record " << record << " frame " << i;
    }
    EXPECT_EQ(delegate.firstInputs[4], std::vector<int16_t>(n + 1, 0)) << "the fifth input stays silent";

    // Outputs: the rendered 441 frames squeezed into the input's 440, packet by packet.
    for (int stream = 0; stream < 2; ++stream) {
        const Bytes& input = stream == 0 ? transferA : transferB;
        // The first output belongs to the first render, whose block was made from the first input
        // transfer.
        const Bytes output = transport.outputs[stream].front();
        // Equal sizes let one offset walk both transfers, and also account for the closing packet,
        // which the loop doesn't visit.
        ASSERT_EQ(output.size(), input.size());
        std::vector<int16_t> records[2];
        for (int r = 0; r < 2; ++r) {
            records[r].resize(n + 1);
            for (uint32_t i = 0; i < n; ++i)
                records[r][i] = int16_t((2 * stream + r) * 1000 + int(i));
            records[r][n] = 0;
            // One frame too many for the input's 440, so the block is squeezed. The result at
            // index 440 is computed here but not sent.
            for (uint32_t i = 0; i < n; ++i)
                records[r][i] = clamp16(w[n - 1 - i] * float(records[r][i]) + w[i] * float(records[r][i + 1]));
        }
        size_t at = 0;
        uint32_t frame = 0;
        for (int p = 0; p < 10; ++p) {
            int16_t inLength, outLength, zero;
            std::memcpy(&inLength, &input[at], 2);
            std::memcpy(&outLength, &output[at], 2);
            std::memcpy(&zero, &output[at + 2], 2);
            // The reply uses the even length, so the 177 of packet 3 comes back as 176. The second
            // header field is zero and doesn't echo the input's 0x55.
            EXPECT_EQ(outLength, int16_t(inLength & ~1)) << p;
            EXPECT_EQ(zero, 0);
            for (int f = 0; f < inLength / 4; ++f, ++frame) {
                int16_t first, second;
                std::memcpy(&first, &output[at + 4 + 4 * size_t(f)], 2);
                std::memcpy(&second, &output[at + 4 + 4 * size_t(f) + 2], 2);
                ASSERT_EQ(first, records[0][frame]) << "stream " << stream << " frame " << frame;
                ASSERT_EQ(second, records[1][frame]) << "stream " << stream << " frame " << frame;
            }
            // Advances by the stored payload: 4 + 2 * 88 = 180 bytes for 177 and 176 alike.
            at += 4 + 2 * size_t(inLength / 2);
        }
        EXPECT_EQ(frame, 440u);
    }
}

TEST(SoundcardSL1UsbTest, TheLibusbTransportFindsButCannotDriveTheDevice)
{
    // Null selects the built-in transport; this test has no fixture to do it.
    Platform::useSL1Transport(nullptr);
    Platform::SL1Transport& usb = Platform::sl1Transport();
    std::string reason;
    EXPECT_FALSE(usb.isSupported(&reason));
    EXPECT_NE(reason.find("Windows driver"), std::string::npos) << reason;
    EXPECT_FALSE(usb.openPipe(6, "\\\\?\\usb#vid_13e5&pid_0001#1.2#x\\InterruptPipe\\8\\1", true));
    // The calls must fail by their return value even with null buffers and zero lengths: false for
    // a request, -1 for a read or write.
    EXPECT_FALSE(usb.controlRequest(0, 2244612, nullptr, 0, 10));
    EXPECT_EQ(usb.read(0, nullptr, 0, 10), -1);
    EXPECT_EQ(usb.write(3, nullptr, 0, 10), -1);
    // Whatever is attached, a found device's path has the device-interface form.
    if (std::optional<std::string> path = usb.devicePathForIndex(0)) {
        EXPECT_EQ(path->rfind("\\\\?\\usb#vid_13e5&pid_0001#", 0), 0u) << *path;
    }
    EXPECT_FALSE(usb.devicePathForIndex(-1).has_value());
}
