// The channel-configuration answer the units share: the numbers the unit gives under the two
// channel keys, whether or not the start-up chain has made the shared key constants.
#include "audio/engine/ZvChannelConfiguration.h"

#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvEnumerator.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

std::set<std::u16string> keyTexts(const ZvDictionary* dictionary)
{
    std::set<std::u16string> texts;
    auto keys = dictionary->keyEnumerator();
    while (ZvObject* key = keys->nextObject()) {
        auto* text = dynamic_cast<ZvString*>(key);
        texts.insert(text ? units(text) : u"<not a string>");
    }
    return texts;
}

const std::set<std::u16string> kChannelKeys{u"ZvAudioUnitInChannels", u"ZvAudioUnitOutChannels"};

class ZvChannelConfigurationTest : public ::testing::Test
{
protected:
    void TearDown() override { releaseStatics(); }
};

TEST_F(ZvChannelConfigurationTest, HoldsTheUnitsOwnNumbersUnderTheSharedKeys)
{
    initializeStatics();
    auto in = ZvNumber::numberWithUnsignedInt(0);
    auto out = ZvNumber::numberWithUnsignedInt(2);
    auto configuration = channelConfiguration(in.get(), out.get());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->count(), 2u);
    // The very number objects the unit made, so their kind (signed, unsigned) is the unit's.
    EXPECT_EQ(configuration->objectForKey(AUInChannelsKey()), in.get());
    EXPECT_EQ(configuration->objectForKey(AUOutChannelsKey()), out.get());
    EXPECT_EQ(configuration->objectForKey(str(u"ZvAudioUnitOutChannels").get()), out.get());
    EXPECT_EQ(keyTexts(configuration.get()), kChannelKeys);

    // The entries keep the shared key objects themselves.
    auto keys = configuration->keyEnumerator();
    while (ZvObject* key = keys->nextObject())
        EXPECT_TRUE(key == AUInChannelsKey() || key == AUOutChannelsKey());
}

TEST_F(ZvChannelConfigurationTest, BeforeTheSharedKeysExistEqualStringsServe)
{
    releaseStatics();
    ASSERT_EQ(AUInChannelsKey(), nullptr);
    auto anyCount = ZvNumber::numberWithInt(-1);
    auto configuration = channelConfiguration(anyCount.get(), anyCount.get());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(keyTexts(configuration.get()), kChannelKeys);
    EXPECT_EQ(configuration->objectForKey(str(u"ZvAudioUnitInChannels").get()), anyCount.get());
    EXPECT_EQ(configuration->objectForKey(str(u"ZvAudioUnitOutChannels").get()), anyCount.get());

    // Keys made later by the start-up chain find the same entries.
    initializeStatics();
    EXPECT_EQ(configuration->objectForKey(AUInChannelsKey()), anyCount.get());
    EXPECT_EQ(configuration->objectForKey(AUOutChannelsKey()), anyCount.get());
}

TEST_F(ZvChannelConfigurationTest, ANullNumberLeavesItsKeyOut)
{
    initializeStatics();
    auto one = ZvNumber::numberWithInt(1);
    auto configuration = channelConfiguration(nullptr, one.get());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->count(), 1u);
    EXPECT_EQ(configuration->objectForKey(AUInChannelsKey()), nullptr);
    EXPECT_EQ(configuration->objectForKey(AUOutChannelsKey()), one.get());
}

} // namespace
