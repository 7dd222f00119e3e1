// The unit factory over every code: each known code makes its own unit class holding one
// reference, the same letters in capitals and unknown codes make nothing, and "card" opens the
// device its description names (its default device when there is none).
#include "audio/engine/ZvAudioUnit.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/engine/ZvSoundcard.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

class Services : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZvFoundationInitialize());
        Accelerate::initializeAccelerate();
        ASSERT_TRUE(Threads::ZvThread::initializeThreadSupport());
        ASSERT_TRUE(Codecs::initializeCodecStatics());
        initializeStatics();
    }
};
[[maybe_unused]] testing::Environment* const gServices = testing::AddGlobalTestEnvironment(new Services);

// Four characters packed big-endian, written out here so the test does not share the
// factory's own packing.
uint32_t code(const std::string& text)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

struct Case
{
    const char* code;
    const char* className;  // null: no unit
};

const Case kCases[] = {
    {"djfl", "ZvAudioUnitDjFilter"},
    {"drnd", "ZvAudioUnitDeferredRender"},
    {"mast", "ZvAudioUnitClock"},
    {"matx", "ZvAudioUnitMatrixMixer"},
    {"play", "ZvAudioUnitPlayer"},
    {"stpl", "ZvAudioUnitStreamPlayer"},
    {"vhst", "ZvAudioUnitVstHost"},
    {"volu", "ZvAudioUnitVolume"},
    // Codes compare exactly: capitals, near misses and other codes name nothing.
    {"PLAY", nullptr},
    {"Play", nullptr},
    {"STPL", nullptr},
    {"VOLU", nullptr},
    {"ply ", nullptr},
    {"dspf", nullptr},
    {"    ", nullptr},
};

TEST(ZvAudioUnitFactoryTest, EveryCodeMakesItsUnitOrNothing)
{
    for (const Case& c : kCases) {
        const std::string text = c.code;
        ZvObjectPtr<ZvAudioUnit> unit = ZvAudioUnit::audioUnitWithType(code(text), 0, nullptr);
        if (!c.className) {
            EXPECT_FALSE(unit) << text;
            continue;
        }
        ASSERT_TRUE(unit) << text;
        EXPECT_STREQ(unit->classInfo()->className, c.className) << text;
        EXPECT_TRUE(unit->isKindOfClass(&ZvAudioUnit::classRecord)) << text;
        EXPECT_EQ(unit->retainCount(), 1) << text << " holds exactly the caller's reference";
    }
}

TEST(ZvAudioUnitFactoryTest, SoundcardOpensTheDescribedDevice)
{
    auto silent = ZvMutableDictionary::dictionaryWithCapacity(1);
    silent->setObjectForKey(ZvNumber::numberWithInt(1).get(), ZvString::stringWithUTF8String("DriverType").get());
    auto card = ZvAudioUnit::audioUnitWithType(code("card"), 0, silent.get());
    ASSERT_TRUE(card);
    EXPECT_STREQ(card->classInfo()->className, "ZvAudioUnitSoundcard");
    EXPECT_EQ(card->retainCount(), 1);
    card = nullptr;

    // Anything but a device dictionary describes no device.
    auto notADictionary = ZvObjectPtr<ZvObject>::adopt(ZvObject::alloc());
    EXPECT_FALSE(ZvAudioUnit::audioUnitWithType(code("card"), 0, notADictionary.get()));
    // A type no back end has opens nothing.
    auto unknown = ZvMutableDictionary::dictionaryWithCapacity(1);
    unknown->setObjectForKey(ZvNumber::numberWithInt(4096).get(), ZvString::stringWithUTF8String("DriverType").get());
    EXPECT_FALSE(ZvAudioUnit::audioUnitWithType(code("card"), 0, unknown.get()));
}

TEST(ZvAudioUnitFactoryTest, SoundcardWithoutDescriptionOpensTheDefaultDevice)
{
    // Whatever this machine has: no description behaves exactly as the default device's
    // description, a unit on it or nothing when it cannot be opened.
    ZvObjectPtr<ZvDictionary> standard = Soundcard::ZvSoundcard::defaultDeviceDescription();
    ASSERT_TRUE(standard);
    for (int32_t argument : {0, 3}) {
        ZvObjectPtr<ZvAudioUnit> byDefault = ZvAudioUnit::audioUnitWithType(code("card"), argument, nullptr);
        const bool opened = bool(byDefault);
        if (byDefault) {
            EXPECT_STREQ(byDefault->classInfo()->className, "ZvAudioUnitSoundcard");
            EXPECT_EQ(byDefault->retainCount(), 1);
        }
        byDefault = nullptr;
        EXPECT_EQ(bool(ZvAudioUnit::audioUnitWithType(code("card"), argument, standard.get())), opened)
            << "argument " << argument;
    }
}

TEST(ZvAudioUnitFactoryTest, CodesArePackedBigEndian)
{
    EXPECT_EQ(code("play"), 0x706C6179u);
    auto player = ZvAudioUnit::audioUnitWithType(0x706C6179u, 0, nullptr);
    ASSERT_TRUE(player);
    EXPECT_STREQ(player->classInfo()->className, "ZvAudioUnitPlayer");
    // The same bytes in the other order name nothing.
    EXPECT_FALSE(ZvAudioUnit::audioUnitWithType(0x79616C70u, 0, nullptr));
    EXPECT_FALSE(ZvAudioUnit::audioUnitWithType(0, 0, nullptr));
    EXPECT_FALSE(ZvAudioUnit::audioUnitWithType(0xFFFFFFFFu, 0, nullptr));
}

TEST(ZvAudioUnitFactoryTest, ArgumentAndDescriptionAreIgnoredByOtherUnits)
{
    auto description = ZvObjectPtr<ZvObject>::adopt(ZvObject::alloc());
    auto volume = ZvAudioUnit::audioUnitWithType(code("volu"), 7, description.get());
    ASSERT_TRUE(volume);
    EXPECT_STREQ(volume->classInfo()->className, "ZvAudioUnitVolume");
    EXPECT_EQ(description->retainCount(), 1) << "not kept by a unit that has no use for it";
}

TEST(ZvAudioUnitFactoryTest, TheCallersPointerIsReplacedOnlyByItsOwnAssignment)
{
    ZvObjectPtr<ZvAudioUnit> kept = ZvAudioUnit::audioUnitWithType(code("volu"), 0, nullptr);
    ASSERT_TRUE(kept);
    ZvAudioUnit* before = kept.get();
    ZvObjectPtr<ZvAudioUnit> made = ZvAudioUnit::audioUnitWithType(code("none"), 0, nullptr);
    EXPECT_FALSE(made);
    EXPECT_EQ(kept.get(), before);
    EXPECT_EQ(kept->retainCount(), 1);
}

} // namespace
