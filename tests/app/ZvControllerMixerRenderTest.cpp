// The render chain soundcard ← master ← mixer: no allocation on the audio thread, and a
// plug-in-style thread changing parameters directly and queued while buffers render.
#include "tests/app/MixerFixture.h"

#include "app/ZvControllerMaster.h"
#include "tests/support/AllocationHook.h"

#include <atomic>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace MixerTesting;

namespace {

class MixerRender : public MixerTest
{
protected:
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
    void TearDown() override
    {
        if (mixer)
            mixer->stop();
        master = nullptr;
        MixerTest::TearDown();
    }
    ZvObjectPtr<ZvControllerMaster> master;
};

} // namespace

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
    mixer->setParameterAtOffset(ZvControllerMixer::kInputVolume, 1, 0, -6.0f, 100);
    mixer->setParameterAtOffset(ZvControllerMixer::kCrossfade, 0, 0, 30.0f, 300);
    master->setParameterAtOffset(ZvControllerMaster::kBpm, 0, 0, 128.0f, 200);
    {
        TestSupport::RenderAllocationScope scope;
        cycles(4);
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    float bpm = 0;
    ASSERT_TRUE(master->getParameter(ZvControllerMaster::kBpm, 0, 0, &bpm));
    EXPECT_EQ(bpm, 128.0f);
    EXPECT_NEAR(out(0), 0.25f * 0.501f, 1e-3f) << "the mix went through the master's clock";
}

TEST_F(MixerRender, PlugInThreadChangesParametersWhileBuffersRender)
{
    ASSERT_TRUE(chain());
    sources[0].level = 0.5f;
    std::atomic<bool> done{false};
    std::thread plugIn([&] {
        for (int i = 0; !done.load(); ++i) {
            const float volume = float(-(i % 40));
            mixer->setParameter(ZvControllerMixer::kInputVolume, 1, 0, volume);
            mixer->setParameter(ZvControllerMixer::kOutputVolume, 1, 0, volume / 2);
            mixer->setParameterAtOffset(ZvControllerMixer::kCrossfade, 0, 0, float(i % 200 - 100), uint32_t(i % 512));
            mixer->setParameterAtOffset(ZvControllerMixer::kAssignCrossFadeA, 1, 0, float(i % 2), 0);
            float value = 0;
            mixer->getParameter(ZvControllerMixer::kCrossfade, 0, 0, &value);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i)
        card->cycle();
    done.store(true);
    plugIn.join();
    // Apply what is still queued, then settle on known values.
    cycles(2);
    ASSERT_TRUE(mixer->setParameter(ZvControllerMixer::kInputVolume, 1, 0, 0.0f));
    ASSERT_TRUE(mixer->setParameter(ZvControllerMixer::kOutputVolume, 1, 0, 0.0f));
    ASSERT_TRUE(mixer->setParameter(ZvControllerMixer::kAssignCrossFadeA, 1, 0, 0.0f));
    cycles(12);
    EXPECT_NEAR(out(0), 0.5f, 1e-4f);
}
