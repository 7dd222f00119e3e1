// The render chain soundcard ← master ← mixer: no allocation on the audio thread, and a
// plug-in-style thread changing parameters directly and queued while buffers render.
#include "contract/ZvMixerIds.h"
#include "tests/app/MixerFixture.h"

#include "app/ZvControllerMaster.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "tests/support/AllocationHook.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace MixerTesting;

namespace {

// Fixture for a mixer that plays through a master. Tests that need only the mixer skip chain() and
// leave master null.
class MixerRender : public MixerTest
{
protected:
    // Answers false at the first step that fails, so callers assert on it. makeMixer leaves the
    // soundcard running and connectMaster refuses in that state, hence the stop; the master is
    // started before the mixer, so both run once buffers are pulled.
    bool chain()
    {
        if (!makeMixer(2))
            return false;
        master = ZvControllerMaster::create();
        if (!master || !mixer->stop() || !mixer->connectMaster(master.get()))
            return false;
        master->start();
        return mixer->start();
    }
    // Rendering has to end before the master is released, since the connection was made with a
    // bare pointer. The mixer is null when a test failed before making one.
    void TearDown() override
    {
        if (mixer)
            mixer->stop();
        master = nullptr;
        MixerTest::TearDown();
    }
    ZvObjectPtr<ZvControllerMaster> master;
};

// Sits between the soundcard unit and the mixer and keeps the last value of each channel.
class Tap : public ZvAudioUnitRenderer
{
public:
    explicit Tap(ZvAudioUnitRenderer* mixer) : mixer_(mixer) {}
    // The mixer runs first and outside the lock, so the buffers hold the finished mix when the
    // last frame is copied, and the test thread waits only for the copy. Needs at least one frame,
    // since frames - 1 is the index.
    void render(double time, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override
    {
        mixer_->render(time, flags, frames, buffers);
        std::lock_guard guard(mutex);
        for (uint32_t c = 0; c < 2 && c < buffers->count; ++c)
            last[c] = static_cast<const float*>(buffers->buffers[c].data)[frames - 1];
        thread = std::this_thread::get_id();
        ++calls;
    }
    // Guards last, thread and calls, which the render thread writes and the test reads.
    std::mutex mutex;
    float last[2] = {0, 0};
    std::thread::id thread;
    int calls = 0;

private:
    ZvAudioUnitRenderer* mixer_;
};

} // namespace

TEST_F(MixerRender, RealSilentDevicePlaysTheMixOnItsOwnThread)
{
    // The program's own "card" unit on the stored "No Sound" device.
    ZvControllerMixer::setSoundcardFactory(nullptr);
    ASSERT_TRUE(ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get())
                    ->setObjectForKey(Soundcard::ZvSoundcardNull::silentDeviceDictionary().get(),
                                      ZvString::stringWithWideChars(u"SoundcardDriver").get()));
    mixer = ZvControllerMixer::create(1);
    ASSERT_TRUE(mixer);
    LevelSource tone(0.5f);
    ASSERT_TRUE(mixer->setInput(1, 0, &tone));
    // With input 0 on side A the crossfader's centre gain shows in the level: 0.5 x 0.8 = 0.4.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeA, 1, 0, 1.0f));
    ZvObjectPtr<ZvObject> card;
    mixer->getProperty(card, MixerProperty_CurrentSoundcardDevice, 0, 0);
    auto* unit = dynamic_cast<ZvAudioUnit*>(card.get());
    ASSERT_TRUE(unit);
    Tap tap(mixer.get());
    ASSERT_TRUE(unit->setInput(1, 0, &tap));
    ASSERT_TRUE(mixer->start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            // Released before the sleep; held across it, the lock would stall Tap::render on the
            // device's thread.
            std::lock_guard guard(tap.mutex);
            if (tap.calls >= 20)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the silent device stopped calling";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(mixer->stop());
    // The tap is a local of this test, so the unit is pointed back at the mixer before the tap
    // goes out of scope.
    unit->setInput(1, 0, mixer.get());
    std::lock_guard guard(tap.mutex);
    EXPECT_NE(tap.thread, std::this_thread::get_id());
    EXPECT_NEAR(tap.last[0], 0.5f * 0.8f, 1e-4f) << "side A at the centre";
    EXPECT_NEAR(tap.last[1], 0.5f * 0.8f, 1e-4f);
}

TEST_F(MixerRender, ConnectingTheMasterNeedsAStoppedSoundcard)
{
    ASSERT_TRUE(makeMixer(2));
    auto other = ZvControllerMaster::create();
    ASSERT_TRUE(other);
    EXPECT_FALSE(mixer->connectMaster(other.get()));
}

TEST_F(MixerRender, BothRendersAllocateNothing)
{
    ASSERT_TRUE(chain());
    sources[0].level = 0.25f;
    cycles(2);
    // Queued before the counting scope opens, so the counts cover applying the changes at frames
    // 100, 200 and 300 but not queueing them.
    mixer->setParameterAtOffset(MixerParameter_InputVolume, 1, 0, -6.0f, 100);
    mixer->setParameterAtOffset(MixerParameter_Crossfade, 0, 0, 30.0f, 300);
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, 128.0f, 200);
    {
        TestSupport::RenderAllocationScope scope;
        cycles(4);
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    float bpm = 0;
    ASSERT_TRUE(master->getParameter(MasterParameter_Bpm, 0, 0, &bpm));
    EXPECT_EQ(bpm, 128.0f);
    // -6 dB is a gain of about 0.501, so about 0.125 comes out; the expected level has no factor
    // for the crossfade at 30.
    EXPECT_NEAR(out(0), 0.25f * 0.501f, 1e-3f) << "the mix went through the master's clock";
}

TEST_F(MixerRender, PlugInThreadChangesParametersWhileBuffersRender)
{
    ASSERT_TRUE(chain());
    sources[0].level = 0.5f;
    std::atomic<bool> done{false};
    std::thread plugIn([&] {
        for (int i = 0; !done.load(); ++i) {
            // Runs from 0 down to -39 dB and starts again. The output gets half of it, and the
            // crossfade sweeps from -100 to 99.
            const float volume = float(-(i % 40));
            mixer->setParameter(MixerParameter_InputVolume, 1, 0, volume);
            mixer->setParameter(MixerParameter_OutputVolume, 1, 0, volume / 2);
            mixer->setParameterAtOffset(MixerParameter_Crossfade, 0, 0, float(i % 200 - 100), uint32_t(i % 512));
            mixer->setParameterAtOffset(MixerParameter_AssignCrossFadeA, 1, 0, float(i % 2), 0);
            float value = 0;
            mixer->getParameter(MixerParameter_Crossfade, 0, 0, &value);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i)
        card->cycle();
    // The join comes before the settling below, or the other thread could overwrite the known
    // values.
    done.store(true);
    plugIn.join();
    // Apply what is still queued, then settle on known values.
    cycles(2);
    // 0 dB on both stages is a gain of 1, and with side A off the leftover crossfade has no
    // effect, so the source's 0.5 comes out unchanged.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputVolume, 1, 0, 0.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_OutputVolume, 1, 0, 0.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeA, 1, 0, 0.0f));
    cycles(12);
    EXPECT_NEAR(out(0), 0.5f, 1e-4f);
}
