// The silent back end: its fixed shape (rates, limits, buffers, formats), what its thread hands
// the delegate, and its own departures from the common contract (it reports every stop and
// restarts even for the current rate).
#include "audio/engine/ZvSoundcardNull.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Soundcard;

namespace {

using Events = std::vector<std::string>;

// The render callback runs on the card's thread, so it records problems in atomic flags that are
// raised and not lowered again, and the tests check them after stop(). Start, stop, rate and size
// events go into a list guarded by a mutex.
class Recorder : public ZvSoundcardDelegate
{
public:
    void soundcardBufferSizeChanged(ZvSoundcard* card) override { log("size", card); }
    void soundcardSampleRateChanged(ZvSoundcard* card) override { log("rate", card); }
    void soundcardDidStart(ZvSoundcard* card) override { log("start", card); }
    void soundcardDidStop(ZvSoundcard* card) override { log("stop", card); }
    void soundcardRender(Audio::ZvBufferList* inputs, double inputTime, Audio::ZvBufferList* outputs,
                         double outputTime, ZvSoundcard*) noexcept override
    {
        // Both times are expected to be the same value, so the comparison is exact.
        if (inputTime != outputTime)
            differentTimes.store(true);
        if (!inputs || !outputs || inputs->count != 2 || outputs->count != 2)
            badLists.store(true);
        else {
            // expectedBytes has to match the running buffer size: 1024 frames of one 4-byte float
            // give 4096 bytes per buffer.
            for (uint32_t i = 0; i < 2; ++i) {
                if (outputs->buffers[i].byteSize != expectedBytes.load() ||
                    inputs->buffers[i].byteSize != expectedBytes.load())
                    badSizes.store(true);
                // The inputs record nothing: they stay as they were made, silent.
                const auto* samples = static_cast<const float*>(inputs->buffers[i].data);
                for (uint32_t s = 0; s < inputs->buffers[i].byteSize / 4; ++s)
                    if (samples[s] != 0.0f)
                        noisyInput.store(true);
                // The delegate may fill every byte it was given.
                std::memset(outputs->buffers[i].data, 0x7f, outputs->buffers[i].byteSize);
            }
        }
        // callerThread is the thread that built the fixture, which is also the one that calls
        // start() and stop().
        if (std::this_thread::get_id() == callerThread)
            onCallerThread.store(true);
        // Counted last, so a test that has seen the new count also sees the flags this render
        // raised.
        renders.fetch_add(1);
    }

    // Empties the list as it reads it, so each check covers just the events since the previous
    // take().
    Events take()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(events_, {});
    }

    std::thread::id callerThread = std::this_thread::get_id();
    std::atomic<uint32_t> expectedBytes{1024 * 4};
    std::atomic<int> renders{0};
    std::atomic<bool> differentTimes{false};
    std::atomic<bool> badLists{false};
    std::atomic<bool> badSizes{false};
    std::atomic<bool> noisyInput{false};
    std::atomic<bool> onCallerThread{false};
    std::atomic<bool> wrongCard{false};
    // Set before the recorder becomes the delegate; while it is null, any event from a card would
    // raise wrongCard.
    ZvSoundcard* card = nullptr;

private:
    void log(const char* what, ZvSoundcard* from)
    {
        if (from != card)
            wrongCard.store(true);
        std::lock_guard guard(mutex_);
        events_.emplace_back(what);
    }
    std::mutex mutex_;
    Events events_;
};

// Gives each test a fresh card with the recorder as its delegate. recorder_ is declared after
// card_ and so is destroyed first, which is why TearDown stops the thread while the delegate still
// exists.
class SilentSoundcard : public testing::Test
{
protected:
    void SetUp() override
    {
        // No description is needed to open this back end.
        card_ = ZvSoundcardNull::soundcardWithDescription(nullptr, 0);
        ASSERT_TRUE(card_);
        recorder_.card = card_.get();
        card_->setDelegate(&recorder_);
    }
    void TearDown() override
    {
        if (card_)
            card_->stop();
    }

    // The target is relative to the current count, so renders from an earlier run don't satisfy
    // the wait: after 3 renders, awaitRenders(3) waits for 6.
    void awaitRenders(int more)
    {
        const int target = recorder_.renders.load() + more;
        awaitState([&] { return recorder_.renders.load() >= target; });
    }

    ZvObjectPtr<ZvSoundcard> card_;
    Recorder recorder_;
};

TEST_F(SilentSoundcard, StartsAt44100HzWith1024Frames)
{
    EXPECT_TRUE(card_->isKindOfClass(&ZvSoundcardNull::classRecord));
    EXPECT_TRUE(card_->isKindOfClass(&ZvSoundcard::classRecord));
    EXPECT_EQ(card_->sampleRate(), 44100u);
    EXPECT_EQ(card_->bufferFrames(), 1024u);
    EXPECT_EQ(card_->minimumBufferFrames(), 64u);
    EXPECT_EQ(card_->maximumBufferFrames(), 4096u);
    ZvObjectPtr<ZvArray> rates = card_->availableSampleRates();
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->count(), 2u);
    // The cast is unchecked and relies on the array holding ZvNumber objects; the order, lower
    // rate first, is part of what is checked.
    EXPECT_EQ(static_cast<ZvNumber*>(rates->objectAtIndex(0))->intValue(), 44100);
    EXPECT_EQ(static_cast<ZvNumber*>(rates->objectAtIndex(1))->intValue(), 48000);
}

TEST_F(SilentSoundcard, HasTwoMonoFloatOutputsAndInputsMadeForTheLargestBuffer)
{
    for (ZvObjectPtr<Audio::ZvAudioBuffers> buffers : {card_->outputBuffers(), card_->inputBuffers()}) {
        ASSERT_TRUE(buffers);
        const Audio::ZvBufferList* list = buffers->bufferList();
        ASSERT_EQ(list->count, 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(list->buffers[i].channels, 1u);
            // On a card that was never started the size states the capacity, 4096 frames * 4 bytes
            // = 16384, whereas a render sees the current frame count * 4.
            EXPECT_EQ(list->buffers[i].byteSize, 4096u * 4u);
            EXPECT_NE(list->buffers[i].data, nullptr);
        }
    }
    // The lists are the back end's own, the same every time they are asked for.
    EXPECT_EQ(card_->outputBuffers().get(), card_->outputBuffers().get());
}

TEST_F(SilentSoundcard, EachBufferIsOneChannelOfFloat)
{
    const Audio::ZvStreamDescription expected{
        44100, Audio::kZvFormatLinearPcm, 0x29, 4, 1, 4, 1, 32, 0,
    };
    for (uint32_t index : {0u, 1u}) {
        // Zeroed first, so a call that filled in nothing would not compare equal.
        Audio::ZvStreamDescription output{};
        Audio::ZvStreamDescription input{};
        card_->outputChannelFormat(index, &output);
        card_->inputChannelFormat(index, &input);
        EXPECT_EQ(output, expected);
        EXPECT_EQ(input, expected);
    }
    // The format follows the current rate instead of keeping the one the card was opened with.
    ASSERT_TRUE(card_->setSampleRate(48000));
    Audio::ZvStreamDescription output{};
    card_->outputChannelFormat(0, &output);
    EXPECT_EQ(output.sampleRate, 48000u);
}

TEST_F(SilentSoundcard, ListsItselfAsNoSound)
{
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcardNull::availableDevices(0, 0);
    ASSERT_EQ(devices->count(), 1u);
    auto* device = devices->objectForKey(str(u"No Sound").get());
    ASSERT_TRUE(device);
    // The listed entry must equal the opened card's own description, so a choice from the list can
    // be matched to a card.
    EXPECT_TRUE(device->isEqual(card_->deviceDictionary().get()));
}

TEST_F(SilentSoundcard, RendersOneBufferOfFramesPerCallOnItsOwnThread)
{
    struct Case
    {
        uint32_t frames;
        uint32_t rate;
    };
    // Includes the largest buffer, whose records then cover all of their memory.
    const Case cases[] = {{1024, 44100}, {64, 48000}, {4096, 44100}, {441, 48000}};
    // The cases expect 4096, 256, 16384 and 1764 bytes per buffer; 441 frames shows that the size
    // need not be a power of two.
    for (const Case& c : cases) {
        ASSERT_TRUE(card_->setBufferFrames(c.frames));
        ASSERT_TRUE(card_->setSampleRate(c.rate));
        // Stored while the card is stopped, because the new thread compares against it from its
        // first render.
        recorder_.expectedBytes.store(c.frames * 4);
        ASSERT_TRUE(card_->start());
        awaitRenders(3);
        card_->stop();
    }
    // Checked once after the last stop: a single bad render in any of the four runs leaves its
    // flag raised.
    EXPECT_FALSE(recorder_.badLists.load());
    EXPECT_FALSE(recorder_.badSizes.load());
    EXPECT_FALSE(recorder_.noisyInput.load());
    EXPECT_FALSE(recorder_.differentTimes.load());
    EXPECT_FALSE(recorder_.onCallerThread.load());
}

TEST_F(SilentSoundcard, StartReportsOnceTheThreadRuns)
{
    ASSERT_TRUE(card_->start());
    EXPECT_TRUE(card_->isRunning());
    // Read without waiting: the start event must already be logged when start() returns, and
    // likewise the stop event when stop() returns.
    EXPECT_EQ(recorder_.take(), Events{"start"});
    awaitRenders(1);
    card_->stop();
    EXPECT_FALSE(card_->isRunning());
    EXPECT_EQ(recorder_.take(), Events{"stop"});
    EXPECT_FALSE(recorder_.wrongCard.load());
}

TEST_F(SilentSoundcard, StopReportsEvenWhenStopped)
{
    card_->stop();
    card_->stop();
    // stop() does not depend on the running state, so two calls on a card that never started give
    // two events.
    EXPECT_EQ(recorder_.take(), (Events{"stop", "stop"}));
    EXPECT_FALSE(card_->isRunning());
}

TEST_F(SilentSoundcard, EveryAcceptedRateRunsTheWholeChangeSequence)
{
    // Stopped: only the announcement, for a new rate and for the same one alike.
    EXPECT_TRUE(card_->setSampleRate(48000));
    EXPECT_TRUE(card_->setSampleRate(48000));
    EXPECT_EQ(recorder_.take(), (Events{"rate", "rate"}));
    ASSERT_TRUE(card_->start());
    // Drops the start event so that the next list holds the rate changes alone.
    recorder_.take();
    EXPECT_TRUE(card_->setSampleRate(48000));
    EXPECT_TRUE(card_->setSampleRate(44100));
    // Three events per accepted call: the first call repeats the current 48000 and still stops and
    // restarts the thread.
    EXPECT_EQ(recorder_.take(), (Events{"stop", "rate", "start", "stop", "rate", "start"}));
    EXPECT_TRUE(card_->isRunning());
}

TEST_F(SilentSoundcard, RefusesRatesOtherThan44100And48000)
{
    // 44101 shows that a near miss is not rounded to a supported rate. A refusal leaves the rate
    // as it was and tells the delegate nothing.
    for (uint32_t rate : {0u, 8000u, 22050u, 32000u, 88200u, 96000u, 44101u}) {
        EXPECT_FALSE(card_->setSampleRate(rate)) << rate;
        EXPECT_EQ(card_->sampleRate(), 44100u);
    }
    EXPECT_EQ(recorder_.take(), Events{});
}

TEST_F(SilentSoundcard, BufferSizeChangeRestartsARunningDevice)
{
    ASSERT_TRUE(card_->start());
    recorder_.take();
    EXPECT_TRUE(card_->setBufferFrames(512));
    EXPECT_EQ(recorder_.take(), (Events{"stop", "size", "start"}));
    // Unlike the rate, an unchanged size is accepted without a restart or an event.
    EXPECT_TRUE(card_->setBufferFrames(512));
    EXPECT_EQ(recorder_.take(), Events{});
    // Clamped to a size it already has: nothing either.
    EXPECT_TRUE(card_->setBufferFrames(4096));
    recorder_.take();
    // 50000 is brought down to 4096, which is already set, and the call still returns true.
    EXPECT_TRUE(card_->setBufferFrames(50000));
    EXPECT_EQ(recorder_.take(), Events{});
    EXPECT_EQ(card_->bufferFrames(), 4096u);
    EXPECT_TRUE(card_->isRunning());
}

TEST_F(SilentSoundcard, ReleasingAStoppedDeviceEndsEverything)
{
    ASSERT_TRUE(card_->start());
    awaitRenders(2);
    card_->stop();
    // The thread held its own reference while it ran; after stop only ours is left.
    EXPECT_EQ(card_->retainCount(), 1);
    // Drops the last reference while the recorder is still the delegate; TearDown then finds no
    // card and skips its stop().
    card_ = nullptr;
}

TEST_F(SilentSoundcard, ShowControlPanelAndSetRunningDoNothing)
{
    card_->showControlPanel();
    // Only start() brings the thread up; this call leaves the card stopped and sends no event.
    card_->setRunning(true);
    EXPECT_FALSE(card_->isRunning());
    EXPECT_EQ(recorder_.take(), Events{});
}

} // namespace
