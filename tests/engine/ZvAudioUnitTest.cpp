// The unit base: the common properties, the defaults of the other operations, the record
// layouts plug-ins rely on, and the decibel conversions.
#include "audio/engine/ZvAudioUnit.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// The base as every unit sees it; it only counts what reaches scheduleParameters.
class PlainUnit : public ZvAudioUnit
{
public:
    static ZvObjectPtr<PlainUnit> make() { return ZvObjectPtr<PlainUnit>::adopt(new PlainUnit); }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
};

class SchedulingUnit : public PlainUnit
{
public:
    static ZvObjectPtr<SchedulingUnit> make() { return ZvObjectPtr<SchedulingUnit>::adopt(new SchedulingUnit); }
    void scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            received.push_back(events[i]);
    }
    std::vector<ZvAudioUnitParameterEvent> received;
};

ZvObjectPtr<ZvString> utf8(const char* text) { return ZvString::stringWithUTF8String(text); }

TEST(ZvAudioUnit, CommonPropertiesOfTheBase)
{
    auto unit = PlainUnit::make();
    ZvObjectPtr<ZvObject> value;
    for (uint32_t id : {11u, 12u}) {
        auto number = ZvDynamicCast<ZvNumber>(unit->getProperty(value, id, 2, 0));
        ASSERT_TRUE(number) << id;
        EXPECT_EQ(number->intValue(), 0);
    }
    auto largest = ZvDynamicCast<ZvNumber>(unit->getProperty(value, 15, 0, 0));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->intValue(), 8192);
    auto rates = ZvDynamicCast<ZvArray>(unit->getProperty(value, 14, 1, 3));
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->count(), 1u);
    auto rate = dynamic_cast<ZvNumber*>(rates->objectAtIndex(0));
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->intValue(), 44100);
}

struct TextCase
{
    uint32_t id;
    uint32_t element;
    const char* text;
};

class BaseTextProperty : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(BaseTextProperty, AnswersTheText)
{
    auto unit = PlainUnit::make();
    ZvObjectPtr<ZvObject> value;
    auto text = ZvDynamicCast<ZvString>(unit->getProperty(value, GetParam().id, 2, GetParam().element));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isEqualToString(utf8(GetParam().text).get()));
}

INSTANTIATE_TEST_SUITE_P(Table, BaseTextProperty,
                         ::testing::Values(TextCase{30, 0, "Channel 1"}, TextCase{30, 4, "Channel 5"},
                                           TextCase{31, 7, "Channel"}, TextCase{32, 9, "10"},
                                           TextCase{32, 0, "1"}));

TEST(ZvAudioUnit, UnknownPropertiesAreNull)
{
    auto unit = PlainUnit::make();
    ZvObjectPtr<ZvObject> value = ZvNumber::numberWithInt(5);
    for (uint32_t id : {0u, 2u, 8u, 13u, 33u, 4001u})
        EXPECT_FALSE(unit->getProperty(value, id, 0, 0)) << id;
}

TEST(ZvAudioUnit, DefaultsOfTheOtherOperations)
{
    auto unit = PlainUnit::make();
    float value = 3.0f;
    uint32_t offset = 77;
    EXPECT_FALSE(unit->setProperty(2, 0, 0, nullptr));
    EXPECT_FALSE(unit->getParameter(0, 0, 0, &value));
    EXPECT_FALSE(unit->getScheduledParameter(0, 0, 0, &value, &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_FLOAT_EQ(value, 3.0f);
    EXPECT_FALSE(unit->setParameter(0, 0, 0, 1.0f));
    EXPECT_FALSE(unit->setInput(0, 0, unit.get()));
    EXPECT_FALSE(unit->setDelegate(nullptr));
    EXPECT_FALSE(unit->addRenderer(0, 0, unit.get()));
    EXPECT_TRUE(unit->removeRenderer(0, 0, unit.get()));
    EXPECT_TRUE(unit->start());
    EXPECT_TRUE(unit->stop());
    EXPECT_FALSE(unit->addPropertyListener(2, nullptr));
    EXPECT_FALSE(unit->removePropertyListener(2, nullptr));
    EXPECT_FALSE(unit->addParameterListener(2, nullptr));
    EXPECT_FALSE(unit->removeParameterListener(2, nullptr));
    uint32_t id = 0;
    EXPECT_FALSE(unit->getParameterInfo(0, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    unit->setParameterAtOffset(1, 2, 0, 0.5f, 64);  // the base's scheduleParameters: nothing happens
    EXPECT_FALSE(unit->getParameter(1, 2, 0, &value));
}

TEST(ZvAudioUnit, SetParameterAtOffsetGoesThroughScheduleParameters)
{
    auto unit = SchedulingUnit::make();
    unit->setParameterAtOffset(7, 2, 3, 0.5f, 100);
    ASSERT_EQ(unit->received.size(), 1u);
    const auto& e = unit->received[0];
    EXPECT_EQ(e.scope, 2u);
    EXPECT_EQ(e.element, 3u);
    EXPECT_EQ(e.parameter, 7u);
    EXPECT_EQ(e.eventType, kZvParameterEventImmediate);
    EXPECT_EQ(e.offset, 100);
    EXPECT_FLOAT_EQ(e.value, 0.5f);
}

TEST(ZvAudioUnit, KeyConstantsLiveBetweenInitializeAndRelease)
{
    initializeStatics();
    initializeStatics();  // a second call keeps the same keys
    ASSERT_NE(AUInChannelsKey(), nullptr);
    EXPECT_TRUE(AUInChannelsKey()->isEqualToString(utf8("ZvAudioUnitInChannels").get()));
    EXPECT_TRUE(AUOutChannelsKey()->isEqualToString(utf8("ZvAudioUnitOutChannels").get()));
    releaseStatics();
    EXPECT_EQ(AUInChannelsKey(), nullptr);
    EXPECT_EQ(AUOutChannelsKey(), nullptr);
}

struct DecibelCase
{
    float amplitude;
    float decibels;
};

class AmplitudeToDecibels : public ::testing::TestWithParam<DecibelCase>
{
};

TEST_P(AmplitudeToDecibels, ByTable)
{
    EXPECT_NEAR(amplitudeToDecibels(GetParam().amplitude), GetParam().decibels, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AmplitudeToDecibels,
    ::testing::Values(DecibelCase{1.0f, 0.0f}, DecibelCase{0.5f, 20.0f * (-1.0f + std::log10(5.0f))},
                      DecibelCase{2.0f, 20.0f * std::log10(2.0f)}, DecibelCase{-2.0f, 20.0f * std::log10(2.0f)},
                      DecibelCase{10.0f, 20.0f}, DecibelCase{0.25f, 20.0f * (-1.0f + std::log10(2.5f))},
                      // the table steps by 0.01 in the mantissa: 1.234 reads entry 23
                      DecibelCase{1.234f, 20.0f * std::log10(1.23f)}));

TEST(ZvAudioUnit, AmplitudeToDecibelsOfZeroIsAtTheFloor)
{
    EXPECT_LE(amplitudeToDecibels(0.0f), -128.0f);
    EXPECT_LE(amplitudeToDecibels(NAN), -128.0f);
}

TEST(ZvAudioUnit, GainToDecibelsFast)
{
    EXPECT_FLOAT_EQ(gainToDecibelsFast(0.0f), -90.0f);
    EXPECT_FLOAT_EQ(gainToDecibelsFast(1.999f), amplitudeToDecibels(1.99f));
    EXPECT_FLOAT_EQ(gainToDecibelsFast(5.0f), amplitudeToDecibels(2.0f));
    EXPECT_FLOAT_EQ(gainToDecibelsFast(2.0f), amplitudeToDecibels(2.0f));
    EXPECT_FLOAT_EQ(gainToDecibelsFast(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(gainToDecibelsFast(0.005f), -90.0f);  // index 0
}

} // namespace
