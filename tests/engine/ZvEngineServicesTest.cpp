// The engine's part of the start-up and teardown chain: the layer steps handed to the
// foundation's chain make the statics of the layers above it and release them again, in a
// chain that may run more than once.
#include "audio/engine/ZvEngineServices.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvString.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

using namespace Zelvora;

namespace {

TEST(EngineServices, StepsFillEverySlot)
{
    const ZvServiceLayerSteps steps = ZvEngineServiceSteps();
    EXPECT_NE(steps.startBeforeThreads, nullptr);
    EXPECT_NE(steps.releaseAfterThreads, nullptr);
    EXPECT_NE(steps.startAfterMainThread, nullptr);
    EXPECT_NE(steps.releaseBeforeMainThread, nullptr);
}

TEST(EngineServices, ChainMakesAndReleasesTheLayersStatics)
{
    for (int round = 0; round < 2; ++round) {
        ZvStartServices(ZvEngineServiceSteps());
        EXPECT_NE(Accelerate::accelerate(), nullptr);
        EXPECT_NE(Codecs::ZvDecoderSampleRate, nullptr);
        ASSERT_NE(AudioUnit::AUInChannelsKey(), nullptr);
        EXPECT_EQ(units(AudioUnit::AUInChannelsKey()), u"ZvAudioUnitInChannels");
        ASSERT_NE(ZvPlayerLoadReadyNotification(), nullptr);
        ASSERT_NE(ZvStreamPlayerLoadReadyNotification(), nullptr);
        EXPECT_EQ(units(ZvPlayerLoadReadyNotification()), u"ZvPlayerLoadReady");
        EXPECT_EQ(units(ZvStreamPlayerLoadReadyNotification()), u"ZvStreamPlayerLoadReady");

        ZvStopServices(ZvEngineServiceSteps());
        EXPECT_EQ(Accelerate::accelerate(), nullptr) << round;
        EXPECT_EQ(Codecs::ZvDecoderSampleRate, nullptr) << round;
        EXPECT_EQ(AudioUnit::AUInChannelsKey(), nullptr) << round;
        EXPECT_EQ(ZvPlayerLoadReadyNotification(), nullptr) << round;
        EXPECT_EQ(ZvStreamPlayerLoadReadyNotification(), nullptr) << round;
    }
}

TEST(EngineServices, StartingTwiceKeepsWhatExists)
{
    ZvStartServices(ZvEngineServiceSteps());
    ZvString* name = ZvPlayerLoadReadyNotification();
    EXPECT_TRUE(ZvInitializePlayerNotificationNames());
    EXPECT_EQ(ZvPlayerLoadReadyNotification(), name);
    Soundcard::initializeSoundcardStatics();
    ZvStopServices(ZvEngineServiceSteps());
    // A second teardown finds everything cleared.
    ZvStopServices(ZvEngineServiceSteps());
    EXPECT_EQ(ZvPlayerLoadReadyNotification(), nullptr);
}

} // namespace
