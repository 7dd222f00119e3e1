// The deck's properties and its settings in the registry store.
#include "tests/app/DeckFixture.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"

#include <cmath>
#include "foundation/ZvPreferences.h"

using namespace DeckTest;

namespace {

// Changes a deck's properties and parameters, then checks what it reports, what it writes to the
// preferences store and what another deck reads back. Settings travel as one dictionary per deck,
// under a key made of "Player" and the deck's index. The store outlives the decks and is shared by
// the tests, so they clear the keys they depend on before using them. Parameters sent to a deck
// need a render before they are read or saved, while properties can be read back at once.
ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
}

// Gives null both when the key is absent and when it holds something other than a dictionary; the
// class check has to come before the cast.
ZvObjectPtr<ZvDictionary> stored(const char* key)
{
    ZvObjectPtr<ZvObject> object = preferences()->objectForKey(zv(key).get());
    return object && object->isKindOfClass(&ZvDictionary::classRecord)
               ? ZvObjectPtr<ZvDictionary>(static_cast<ZvDictionary*>(object.get()))
               : nullptr;
}

// A missing key gives NaN, which equals nothing, so a comparison with 0 fails instead of passing
// by accident. The dictionary must not be null and the value must be a number, as neither is
// checked.
float numberIn(ZvDictionary* dictionary, const char* key)
{
    auto* number = static_cast<ZvNumber*>(dictionary->objectForKey(zv(key).get()));
    return number ? number->floatValue() : NAN;
}

// The result of getProperty is left aside: a refused property leaves the value null and shows as
// NaN, which fails the caller's comparison.
float propertyNumber(ZvControllerPlayer* deck, uint32_t id)
{
    ZvObjectPtr<ZvObject> value;
    deck->getProperty(value, id, 0, 0);
    return value ? static_cast<ZvNumber*>(value.get())->floatValue() : NAN;
}

class DeckSettingsTest : public testing::Test
{
protected:
    // Runs after the engine and deck below are constructed. It clears what an earlier test, or the
    // destructor of its deck, left under this key.
    void SetUp() override { preferences()->setObjectForKey(nullptr, zv("Player0").get()); }
    DeckEngine engine{44100, 1};
    ZvControllerPlayer* deck = engine.deck(0);
};

// Records one notification name.
class Observer : public ZvNotificationObserver
{
public:
    explicit Observer(const char* name) : name_(zv(name))
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, name_.get(), nullptr);
    }
    // Unregisters while the object still exists, so a later notification cannot reach a destroyed
    // observer.
    ~Observer() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification*) override { ++count; }
    int count = 0;

private:
    // Keeps the name alive for as long as the observer is registered.
    ZvObjectPtr<ZvString> name_;
};

} // namespace

TEST_F(DeckSettingsTest, StepSizesAreClampedAndMarkTheSettingsChangedOnlyWhenTheyChange)
{
    struct Case
    {
        uint32_t id;
        float set;
        float stored;
        bool changed;
    } cases[] = {
        {PlayerProperty_BrakeStepSize, 0.5f, 0.5f, false},  // its start value
        {PlayerProperty_BrakeStepSize, 20.0f, 9.0f, true},
        {PlayerProperty_BrakeStepSize, 0.0f, 0.1f, true},
        {PlayerProperty_DragStepSize, 0.5f, 0.5f, true},    // stays set once set
    };
    // The rows run on one deck and their order matters: the first leaves the settings unchanged,
    // and once the second has marked them changed nothing here clears the mark. Steps are held to
    // 0.1 through 9, so 20 is stored as 9 and 0 as 0.1.
    for (const Case& c : cases) {
        // A value out of range is still accepted: success means that it was stored after clamping,
        // not that it was stored as given.
        ASSERT_TRUE(deck->setProperty(c.id, 0, 0, ZvNumber::numberWithFloat(c.set, 2).get()));
        EXPECT_FLOAT_EQ(propertyNumber(deck, c.id), c.stored) << c.set;
        EXPECT_EQ(deck->settingsChanged(), c.changed) << c.set;
    }
}

TEST_F(DeckSettingsTest, PropertiesWithoutATrackOrOutOfRangeAreRefused)
{
    Observer changes("ZvCueDatabaseChanged");
    ZvObjectPtr<ZvObject> value;
    // No track is loaded in this test, so there is no active cue to name.
    EXPECT_FALSE(deck->getProperty(value, PlayerProperty_ActiveCueName, 0, 0));
    EXPECT_FALSE(deck->setProperty(PlayerProperty_ActiveCueName, 0, 0, zv("x").get()));
    EXPECT_FALSE(deck->setProperty(PlayerProperty_VstPlugIn, 0, 2, zv("x").get()));
    EXPECT_FALSE(deck->setProperty(PlayerProperty_BeatLength, 0, 0, ZvNumber::numberWithInt(1).get()));
    EXPECT_FALSE(deck->setProperty(PlayerProperty_CueNames, 0, 0, nullptr));
    // A refused change must not announce anything, or listeners would react to a cue edit that
    // never happened.
    EXPECT_EQ(changes.count, 0);
    ASSERT_TRUE(deck->setProperty(PlayerProperty_AutoplayFadeOutLength, 0, 0, ZvNumber::numberWithInt(8).get()));
    deck->getProperty(value, PlayerProperty_AutoplayFadeOutLength, 0, 0);
    EXPECT_EQ(static_cast<ZvNumber*>(value.get())->intValue(), 8);
    // Running decks keep their rate.
    EXPECT_FALSE(deck->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0,
                                   ZvNumber::numberWithInt(48000).get()));
}

TEST_F(DeckSettingsTest, CueNamesAreRenamedSavedAndAnnounced)
{
    LibraryTrack track = engine.addTrack({{"first", 20000, 0, 0}, {"second", 30000, 0, 0}});
    engine.load(0, track);
    // Created after the load, so only the renaming below is counted.
    Observer changes("ZvCueDatabaseChanged");
    // The last index picks the cue, counted from zero: 1 is "second".
    ASSERT_TRUE(deck->setProperty(PlayerProperty_CueName, 0, 1, zv("renamed").get()));
    EXPECT_EQ(changes.count, 1);
    ZvObjectPtr<ZvObject> value;
    deck->getProperty(value, PlayerProperty_CueName, 0, 1);
    EXPECT_EQ(utf8(static_cast<ZvString*>(value.get())), "renamed");
    // Saved to the library: a new record of the track reads it.
    EXPECT_EQ(utf8(engine.record(track)->cues()->nameAt(1).get()), "renamed");
}

TEST_F(DeckSettingsTest, SettingsRoundTripThroughTheStore)
{
    deck->setParameterAtOffset(PlayerParameter_QuantizeDisabled, 0, 0, 1.0f, 0);
    deck->setParameterAtOffset(PlayerParameter_ScratchInertia, 0, 0, 0.75f, 0);
    deck->setProperty(PlayerProperty_BrakeStepSize, 0, 0, ZvNumber::numberWithFloat(3.0f, 2).get());
    deck->setParameterAtOffset(PlayerParameter_HL_PitchRange, 0, 0, 0.5f, 0);
    // Applies the parameters set above; saving before this render could store their old values.
    engine.render(512);
    ASSERT_TRUE(deck->saveSettingsForKey(zv("Player0").get()));
    // Saving clears the mark, so the deck has nothing left to save when it is destroyed.
    EXPECT_FALSE(deck->settingsChanged());
    ZvObjectPtr<ZvDictionary> saved = stored("Player0");
    ASSERT_TRUE(saved);
    // All the settings are written, not just the four changed here; the MIDI channel, for one, was
    // never touched.
    EXPECT_EQ(saved->count(), 11u);
    // The stored key has the opposite sense to the parameter: disabled 1 is saved as on 0, and the
    // restore below must turn it back to 1.
    EXPECT_EQ(numberIn(saved.get(), "Quantizeon"), 0.0f) << "quantize disabled saves Quantizeon false";
    EXPECT_EQ(numberIn(saved.get(), "MidiChannel"), 0.0f);
    EXPECT_FLOAT_EQ(numberIn(saved.get(), "Inertia"), 0.75f);
    EXPECT_FLOAT_EQ(numberIn(saved.get(), "BrakeStep"), 3.0f);
    EXPECT_FLOAT_EQ(numberIn(saved.get(), "HLPitchRange"), 0.5f);

    // A second engine with its own deck 0. The two share nothing but the store, so each value
    // found here must have come through the saved dictionary.
    DeckEngine other(44100, 1);
    ZvControllerPlayer* fresh = other.deck(0);
    fresh->restoreSettingsForKey(zv("Player0").get());
    other.render(512);
    EXPECT_EQ(other.get(0, PlayerParameter_QuantizeDisabled), 1.0f);
    EXPECT_FLOAT_EQ(other.get(0, PlayerParameter_ScratchInertia), 0.75f);
    EXPECT_FLOAT_EQ(fresh->brakeStepSize(), 3.0f);
    EXPECT_FLOAT_EQ(other.get(0, PlayerParameter_HL_PitchRange), 0.5f);
    EXPECT_EQ(other.get(0, PlayerParameter_SyncToMaster), 0.0f);
    // Restoring is not a change by the user. If it set the mark, a deck would write its settings
    // back on destruction without anyone having altered them.
    EXPECT_FALSE(fresh->settingsChanged());
}

TEST_F(DeckSettingsTest, RestoreClampsStepsAndRangesAndLeavesMissingKeys)
{
    ZvObjectPtr<ZvMutableDictionary> settings = ZvMutableDictionary::dictionaryWithCapacity(4);
    settings->setObjectForKey(ZvNumber::numberWithFloat(50.0f, 2).get(), zv("BrakeStep").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(0.0f, 2).get(), zv("DragStep").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(7.0f, 2).get(), zv("HLPitchRange").get());
    settings->setObjectForKey(ZvNumber::numberWithFloat(0.0f, 2).get(), zv("HLTempoRange").get());
    settings->setObjectForKey(ZvNumber::numberWithBool(true).get(), zv("Keylock").get());
    // Both start at 1, so the two outcomes differ: the Keylock entry must bring the first down to
    // 0, and the second, with no entry in the dictionary, must stay as it is.
    ASSERT_TRUE(deck->setParameter(PlayerParameter_KeyScratchDisabled, 0, 0, 1.0f));
    ASSERT_TRUE(deck->setParameter(PlayerParameter_ScratchMuteRev, 0, 0, 1.0f));
    deck->restoreSettings(settings.get());
    engine.render(512);
    // Steps go to the nearest limit, 50 to 9 and 0 to 0.1. The ranges have limits of their own: 7
    // becomes 1 and 0 becomes 0.04.
    EXPECT_FLOAT_EQ(deck->brakeStepSize(), 9.0f);
    EXPECT_FLOAT_EQ(deck->dragStepSize(), 0.1f);
    EXPECT_FLOAT_EQ(engine.get(0, PlayerParameter_HL_PitchRange), 1.0f);
    EXPECT_FLOAT_EQ(engine.get(0, PlayerParameter_HL_TempoRange), 0.04f);
    EXPECT_EQ(engine.get(0, PlayerParameter_KeyScratchDisabled), 0.0f) << "Keylock true";
    EXPECT_EQ(engine.get(0, PlayerParameter_ScratchMuteRev), 1.0f) << "no key: unchanged";
}

TEST_F(DeckSettingsTest, TheDestructorSavesChangedSettingsUnderTheDecksIndex)
{
    {
        // Lives only inside this block: its deck saves in the destructor, so the block has to end
        // before the store is read.
        DeckEngine own(44100, 1);
        own.deck(0)->setProperty(PlayerProperty_DragStepSize, 0, 0, ZvNumber::numberWithFloat(2.0f, 2).get());
        // This mark is what makes the destructor save; without it the check below would find no
        // dictionary.
        ASSERT_TRUE(own.deck(0)->settingsChanged());
    }
    ZvObjectPtr<ZvDictionary> saved = stored("Player0");
    ASSERT_TRUE(saved);
    EXPECT_FLOAT_EQ(numberIn(saved.get(), "DragStep"), 2.0f);
}

// The preferences page sets a deck's switches without saving them: each deck saves them when it
// goes (the program's exit) and has them back when the decks are made again.
TEST(DeckSettingsRestart, ThePreferencesPagesSwitchesComeBackOnTheirDeck)
{
    struct Case
    {
        const char* name;
        uint32_t id;
        float set;  // the value the ticked or unticked box sets
    } cases[] = {
        {"high quality time stretch ticked", PlayerParameter_HQTimeStretchEnabled, 1.0f},
        {"key scratch unticked", PlayerParameter_KeyScratchDisabled, 1.0f},
    };
    // Must match the key a deck saves itself under, for example "Player2" for the third deck.
    auto key = [](uint32_t deck) { return zv("Player" + std::to_string(deck)); };
    for (const Case& c : cases) {
        for (uint32_t deck = 0; deck < 3; ++deck) {
            SCOPED_TRACE(std::string(c.name) + " on deck " + std::to_string(deck));
            // All three keys are cleared, because decks of the previous round saved their settings
            // when they were destroyed.
            for (uint32_t other = 0; other < 3; ++other)
                preferences()->setObjectForKey(nullptr, key(other).get());
            // Kept outside the block because it is compared again after the first set of decks is
            // gone.
            float start = 0.0f;
            {
                DeckEngine before(44100, 3);
                start = before.get(deck, c.id);
                // The box must change the value, or its return after the restart would show
                // nothing.
                ASSERT_NE(start, c.set);
                before.deck(deck)->setParameterAtOffset(c.id, 0, 0, c.set, 0);
                // Brings the switch into force. No save is called: the end of this block destroys
                // the decks, and that alone has to store it.
                before.render(512);
                ASSERT_EQ(before.get(deck, c.id), c.set);
            }
            DeckEngine after(44100, 3);
            // Every deck restores, also those with nothing stored, which must keep their start
            // values.
            for (uint32_t other = 0; other < 3; ++other)
                after.deck(other)->restoreSettingsForKey(key(other).get());
            after.render(512);
            // Only the switched deck may differ. With deck 1 switched, decks 0 and 2 must show the
            // start value, which catches settings saved or restored under another deck's key.
            for (uint32_t other = 0; other < 3; ++other)
                EXPECT_EQ(after.get(other, c.id), other == deck ? c.set : start) << "deck " << other;
        }
    }
}
