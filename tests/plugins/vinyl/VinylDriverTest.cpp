/*
 * Tests the vinyl input driver through its public calls: name and device matching, start and stop,
 * the settings array, the preference store and the built module. DriverRig puts a fake soundcard
 * into the fake host's mixer, and the tests then start the driver and read or change its decks
 * through hardware(). Saved values pass from one driver to the next through a preference domain
 * that the tests share, so what one run leaves there is what a later start loads.
 */
#include "VinylDeckFixture.h"

#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Zelvora;
using namespace Zelvora::Vinyl;
using VinylTest::FakeHost;
using VinylTest::FakeSoundcard;

namespace {

ZvObjectPtr<ZvString> text(const char* utf8) { return ZvString::stringWithUTF8String(utf8); }

// A null string gives an empty one, so a comparison fails with a readable message and does not
// crash. The cast is needed because UTF8String() is called on a non-const object.
std::string utf8(const ZvString* string) { return string ? const_cast<ZvString*>(string)->UTF8String() : ""; }

// Owns one driver for the length of a scope. The destructor stops it before releasing it, while
// the host and card members are still alive, since members are destroyed after the destructor body
// has run.
struct DriverRig
{
    FakeHost host;
    ZvObjectPtr<FakeSoundcard> card = FakeSoundcard::make(4, 44100, 512);
    ZvInputDriverVinyl* driver = new ZvInputDriverVinyl;

    DriverRig()
    {
        // Must be in place before start(): without a current soundcard in the mixer the driver
        // refuses to start.
        host.controllers[kMixerElement]->properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(card.get());
    }
    ~DriverRig()
    {
        driver->stop(&host);
        static_cast<ZvInputDriver*>(driver)->release();
    }
};

// Writes a deck's dictionary straight into the store, without the hardware's setters, so that a
// test can plant values outside the allowed ranges. A failing ASSERT here leaves only this helper;
// the calling test goes on.
void storeDeck(int32_t deck, std::initializer_list<std::pair<const char*, ZvObjectPtr<ZvNumber>>> values)
{
    auto settings = ZvMutableDictionary::dictionaryWithCapacity(9);
    for (const auto& [key, value] : values)
        settings->setObjectForKey(value.get(), text(key).get());
    auto preferences = ZvPreferences::preferencesForDomain(text("com.zelvora.inputvinyl").get());
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(preferences->setObjectForKey(settings.get(), text(("VinylInput" + std::to_string(deck)).c_str()).get()));
}

TEST(VinylDriver, NameTitleAndDeviceMatching)
{
    DriverRig rig;
    ZvObjectPtr<ZvString> name;
    EXPECT_EQ(utf8(rig.driver->name(&name)->get()), "Torvex Vinyl input");
    EXPECT_EQ(utf8(rig.driver->menuTitle(&name)->get()), "Vinyl timecode...");
    struct Case
    {
        const char* id;
        // Matching ignores case and accepts text after the name, but a mere part of the name such
        // as "Torvex" does not match, nor does an empty id.
        bool matches;
    } cases[] = {{"torvex vinyl input (x)", true}, {"TORVEX VINYL INPUT", true}, {"Torvex", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(rig.driver->matchesDevice(text(c.id).get()), c.matches) << c.id;
    EXPECT_FALSE(rig.driver->matchesDevice(nullptr));
}

TEST(VinylDriver, StartStopAndTheSettingsArray)
{
    DriverRig rig;
    ZvObjectPtr<ZvArray> settings;
    // settings() returns a pointer to the caller's variable, so the star reads the object pointer,
    // which is null until the driver runs.
    EXPECT_FALSE(*rig.driver->settings(&settings));
    EXPECT_FALSE(rig.driver->stop(&rig.host));
    ASSERT_TRUE(rig.driver->start(&rig.host));
    EXPECT_TRUE(rig.driver->isRunning());
    rig.driver->hardware()->setTimecodeOn(1, true);
    ASSERT_TRUE(*rig.driver->settings(&settings));
    ASSERT_EQ(settings->count(), 12u);
    // The array alternates names and values: name i is at 2 * i and its value at 2 * i + 1. Three
    // decks with two switches each give 3 * 2 * 2 = 12 entries, and index 5 is the value of
    // TimeCodeOnOff1, switched on above.
    const char* names[] = {"TimeCodeOnOff0", "TimeCodeAbsOnOff0", "TimeCodeOnOff1", "TimeCodeAbsOnOff1",
                           "TimeCodeOnOff2", "TimeCodeAbsOnOff2"};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(utf8(static_cast<ZvString*>(settings->objectAtIndex(2 * i))), names[i]);
    EXPECT_TRUE(static_cast<ZvNumber*>(settings->objectAtIndex(5))->boolValue());
    EXPECT_FALSE(static_cast<ZvNumber*>(settings->objectAtIndex(1))->boolValue());
    EXPECT_TRUE(rig.driver->stop(&rig.host));
    EXPECT_FALSE(rig.driver->isRunning());
    EXPECT_TRUE(rig.host.controllers[kMixerElement]->renderers.empty());
}

TEST(VinylDriver, StartFailsWithoutSoundcard)
{
    FakeHost host;
    auto* driver = new ZvInputDriverVinyl;
    EXPECT_FALSE(driver->start(&host));
    EXPECT_FALSE(driver->isRunning());
    static_cast<ZvInputDriver*>(driver)->release();
}

TEST(VinylDriver, SetSettingsSwitchesDecksButNotRelativeFormatsAbsolute)
{
    DriverRig rig;
    ASSERT_TRUE(rig.driver->start(&rig.host));
    ZvInputHardwareVinyl& hardware = *rig.driver->hardware();
    // The same array is sent twice. Under format 41 the absolute switch is ignored; under format 0
    // it takes effect, which shows that the format decides and not the array.
    hardware.setFormat(41);
    auto absName = text("TimeCodeAbsOnOff1");
    auto on = ZvNumber::numberWithBool(true);
    ZvObject* pairs[] = {absName.get(), on.get()};
    auto absoluteOnly = ZvArray::arrayWithObjects(pairs, 2);
    rig.driver->setSettings(absoluteOnly.get());
    EXPECT_FALSE(hardware.deck(1).absoluteMode.load());
    hardware.setFormat(0);
    rig.driver->setSettings(absoluteOnly.get());
    EXPECT_TRUE(hardware.deck(1).absoluteMode.load());
    auto onName = text("TimeCodeOnOff2");
    auto off = ZvNumber::numberWithBool(false);
    ZvObject* offPairs[] = {onName.get(), off.get()};
    rig.driver->setSettings(ZvArray::arrayWithObjects(offPairs, 2).get());
    EXPECT_FALSE(hardware.deck(2).timecodeOn.load());
    EXPECT_EQ(hardware.pitchResetCountdown(2), kPitchResetTicks);
    // A null array has to be accepted; the check is only that the call returns.
    rig.driver->setSettings(nullptr);
}

TEST(VinylDriver, PreferencesRoundTripAndAreClampedOnLoad)
{
    {
        // The inner scope destroys the first driver before the second starts, so the values
        // checked below can have come only from the store.
        DriverRig rig;
        ASSERT_TRUE(rig.driver->start(&rig.host));
        ZvInputHardwareVinyl& hardware = *rig.driver->hardware();
        ASSERT_TRUE(hardware.setDeckInput(1, 2));
        hardware.setFormat(30);
        hardware.setGainDb(1, 6.0f);
        hardware.setBalance(1, -0.25f);
        hardware.setPreAmp(1, true);
        hardware.setThreshold(1, -50.0f);
        hardware.setTurntableSpeed(1, 45.0f);
        hardware.setStartOffset(1, 12);
        hardware.saveDeckPreferences(1);
    }
    {
        DriverRig rig;
        ASSERT_TRUE(rig.driver->start(&rig.host));
        ZvInputHardwareVinyl& hardware = *rig.driver->hardware();
        ZvVinylDecoder& deck = hardware.deck(1);
        EXPECT_EQ(hardware.deckInput(1), 2);
        EXPECT_EQ(deck.format, 30);
        EXPECT_NEAR(hardware.gainDb(1), 6.0f, 0.01f);
        EXPECT_NEAR(deck.balance, -0.25f, 1e-6);
        EXPECT_FLOAT_EQ(deck.preAmp, kPreAmpBoost);
        EXPECT_NEAR(deck.thresholdDb, -50.0f, 1e-4);
        EXPECT_NEAR(deck.turntableSpeed, 45.0f, 1e-4);
        EXPECT_EQ(deck.startOffsetSeconds, 12);
        // Decks without a dictionary keep the defaults.
        EXPECT_EQ(hardware.deckInput(0), -1);
        EXPECT_EQ(hardware.deck(0).startOffsetSeconds, 0);
    }
    // Out-of-range values are brought inside; a missing start offset gives one second.
    storeDeck(2, {{"VinylSpeed", ZvNumber::numberWithFloat(0.0f, 2)},
                  {"Gain", ZvNumber::numberWithFloat(40.0f, 2)},
                  {"AudioInput", ZvNumber::numberWithInt(-5)},
                  {"ThresHold", ZvNumber::numberWithFloat(0.0f, 2)}});
    DriverRig rig;
    ASSERT_TRUE(rig.driver->start(&rig.host));
    ZvInputHardwareVinyl& hardware = *rig.driver->hardware();
    EXPECT_NEAR(hardware.deck(2).turntableSpeed, 8.3f, 1e-4);
    // A stored speed of 0 is raised to 8.3 on load, and the factor derived from it has to remain a
    // finite number.
    EXPECT_TRUE(std::isfinite(hardware.deck(2).speedFactor()));
    EXPECT_NEAR(hardware.gainDb(2), 12.0f, 0.01f);
    EXPECT_NEAR(hardware.deck(2).thresholdDb, -30.0f, 1e-4);
    EXPECT_EQ(hardware.deckInput(2), -1);
    EXPECT_EQ(hardware.deck(2).startOffsetSeconds, 1);
    // After a reset every deck starts at its defaults.
    rig.driver->stop(&rig.host);
    // Reset between stop and start, because start is what loads the decks from the store.
    rig.driver->resetSettings();
    ASSERT_TRUE(rig.driver->start(&rig.host));
    for (int32_t d = 0; d < kVinylDeckCount; ++d) {
        EXPECT_EQ(rig.driver->hardware()->deckInput(d), -1);
        EXPECT_EQ(rig.driver->hardware()->deck(d).startOffsetSeconds, 0);
        EXPECT_EQ(rig.driver->hardware()->deck(d).format, kVinylFormatDefault);
    }
}

TEST(VinylDriver, TheModuleExportsItsDriver)
{
    VinylTest::LoadedModule module(VINYL_MODULE_PATH);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ASSERT_NE(module.driver, nullptr);
    EXPECT_FALSE(module.driver->isRunning());
    EXPECT_FALSE(module.driver->matchesDevice(nullptr));
}

} // namespace
