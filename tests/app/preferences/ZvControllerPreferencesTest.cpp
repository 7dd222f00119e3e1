// The preferences controller over the engine's mixer on the test device, with a recording view.
#include "contract/ZvMixerIds.h"
#include "tests/app/preferences/PreferencesFixture.h"

#include "app/preferences/ZvControllerPreferencesView.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "audio/engine/ZvAudioUnitEventListener.h"

#include <map>

#include <algorithm>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace PreferencesTesting;

namespace {

// Checks the traffic between the preferences controller, the mixer and library behind it, and the
// view in front. A test creates the controller over the view, usually fills the lists with
// reloadDeviceLists(), then makes a choice or changes the mixer directly and compares what the
// view recorded. Choices are looked up in the lists of the last reload, so the reload has to come
// first. Changes made on the mixer itself reach the view through queued messages, which the test
// must process before checking.
std::string number(const ZvNumber* value) { return value ? std::to_string(value->intValue()) : "none"; }

// Selections, switches and values become lines of text in calls, while offered names and rates go
// to vectors of their own. An empty calls therefore says nothing about the lists, and receiving
// the controller is not logged either.
class RecordingView : public ZvControllerPreferencesView
{
public:
    void setController(ZvControllerPreferences* c) override { controller = c; }
    // The index comes before the state, so switch 2 turned on reads "option 2 1".
    void setGeneralOption(bool on, int32_t which) override { log("option " + std::to_string(which) + " " + (on ? "1" : "0")); }
    void setGeneralValue(int32_t value, int32_t which) override
    {
        log("value " + std::to_string(which) + " " + std::to_string(value));
    }
    void addDriverName(const ZvString* name) override { drivers.push_back(utf8(name)); }
    void clearDriverNames() override { drivers.clear(); }
    void selectDriver(const ZvString* name, int32_t type) override
    {
        log("driver " + utf8(name) + " " + std::to_string(type));
    }
    void addSampleRate(const ZvNumber* rate) override { rates.push_back(number(rate)); }
    void clearSampleRates() override { rates.clear(); }
    void selectSampleRate(const ZvNumber* rate) override { log("rate " + number(rate)); }
    void setBufferSize(const ZvNumber* frames, const ZvNumber* rate) override
    {
        log("buffer " + number(frames) + " " + number(rate));
    }
    void setBufferSizeRange(uint32_t minimum, uint32_t maximum, uint32_t step) override
    {
        log("range " + std::to_string(minimum) + " " + std::to_string(maximum) + " " + std::to_string(step));
    }
    void clearConnectionNames() override { connections.clear(); }
    void addConnectionName(const ZvString* name) override { connections.push_back(utf8(name)); }
    void selectConnection(const ZvString* name, int32_t bus) override
    {
        log("connection " + std::to_string(bus) + " " + utf8(name));
    }
    void setExternalMixer(bool on) override { log(std::string("external ") + (on ? "1" : "0")); }
    void clearPluginNames() override { plugins.clear(); }
    void addPluginName(const ZvString* name) override { plugins.push_back(utf8(name)); }
    void selectPlugin(const ZvString* name, int32_t slot) override { log("plugin " + std::to_string(slot) + " " + utf8(name)); }
    void setPluginBypass(bool on, int32_t slot) override
    {
        log("bypass " + std::to_string(slot) + " " + (on ? "1" : "0"));
    }

    void log(const std::string& call) { calls.push_back(call); }
    bool saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    // Counts only calls that start with the prefix. Callers end it with a space so that "plugin 5
    // " cannot also match a longer number such as 50.
    int count(const std::string& prefix) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    ZvControllerPreferences* controller = nullptr;
    std::vector<std::string> calls, drivers, rates, connections, plugins;
};

// Keeps the order in which the dictionary lists its keys and does not sort, because the tests
// compare the view's lists with exactly that order.
std::vector<std::string> keysOf(const ZvDictionary* dictionary)
{
    std::vector<std::string> keys;
    auto all = dictionary->allKeys();
    for (uint32_t i = 0; i < all->count(); ++i)
        keys.push_back(utf8(dynamic_cast<ZvString*>(all->objectAtIndex(i))));
    return keys;
}

class ControllerPreferencesTest : public PreferencesTest
{
protected:
    // Asks the mixer afresh on each call, so it shows the current assignment. A value that is
    // missing or is not a dictionary gives an empty pointer, which busName() turns into an empty
    // string.
    ZvObjectPtr<ZvDictionary> busEntry(uint32_t output)
    {
        ZvObjectPtr<ZvObject> value;
        mixer->getProperty(value, MixerProperty_BusAssignment, 1, output);
        return ZvObjectPtr<ZvDictionary>(dynamic_cast<ZvDictionary*>(value.get()));
    }
    std::string busName(uint32_t output)
    {
        auto entry = busEntry(output);
        return entry ? utf8(dynamic_cast<ZvString*>(entry->objectForKey(zv("OutputName").get()))) : "";
    }
    // As a fixture member it outlives the controller, which each test holds in a local variable
    // and which is given the view's address.
    RecordingView view;
};

TEST_F(ControllerPreferencesTest, CreationHandsTheViewItsController)
{
    auto controller = ZvControllerPreferences::create(&view);
    ASSERT_TRUE(controller);
    EXPECT_EQ(view.controller, controller.get());
    EXPECT_TRUE(view.calls.empty()) << "nothing is filled before the first reload";
}

TEST_F(ControllerPreferencesTest, ReloadFillsEveryControlFromTheControllers)
{
    offerDevices({{"Card A", 2}, {"Card B", 1}, {"Card C", 128}});
    // These are stored before the reload because the reload is what reads them; the 12 comes back
    // below as "value 2 12".
    library->setProperty(67040, 0, 0, ZvNumber::numberWithInt(12).get());
    library->setProperty(67043, 0, 0, ZvNumber::numberWithInt(1).get());
    auto controller = ZvControllerPreferences::create(&view);
    controller->reloadDeviceLists();

    // The devices are offered in the reverse order of the listing's keys.
    auto listed = ZvDictionary::dictionary();
    std::vector<std::string> expected;
    {
        // A dictionary with the same three names supplies the key order, so the test does not
        // depend on how the dictionary arranges its keys.
        auto list = ZvMutableDictionary::dictionaryWithCapacity(3);
        for (const char* name : {"Card A", "Card B", "Card C"})
            list->setObjectForKey(device(name, 2).get(), zv(name).get());
        expected = keysOf(list.get());
        std::reverse(expected.begin(), expected.end());
    }
    EXPECT_EQ(view.drivers, expected);
    EXPECT_TRUE(view.saw("driver Card A 2"));
    EXPECT_EQ(view.rates, std::vector<std::string>{"44100"});
    EXPECT_TRUE(view.saw("rate 44100"));
    EXPECT_TRUE(view.saw("range 64 4096 64")) << "the card's smallest and largest size, in steps of 64";
    EXPECT_TRUE(view.saw("buffer 512 44100"));

    ZvObjectPtr<ZvObject> connections;
    mixer->getProperty(connections, MixerProperty_AvailableBusAssignments, 1, 0);
    // Unlike the drivers, connections and plug-ins are expected in the dictionary's own order, not
    // reversed.
    EXPECT_EQ(view.connections, keysOf(dynamic_cast<ZvDictionary*>(connections.get()))) << "in key order";
    EXPECT_EQ(view.plugins, keysOf(ZvVstHost::availablePlugins().get()));
    // The expected name is read back from the mixer for each of the five outputs, so the test
    // needs no fixed default assignment.
    for (uint32_t output = 0; output < 5; ++output)
        EXPECT_TRUE(view.saw("connection " + std::to_string(output) + " " + busName(output))) << output;
    EXPECT_EQ(view.count("plugin "), 8);
    EXPECT_TRUE(view.saw("external 0"));

    // The general switches 0-8 and the autoplay values 1-4, read from the controllers.
    EXPECT_EQ(view.count("option "), 9);
    // Switch 0 is compared with the library and switch 2 with the mixer, each by its current
    // state, so changed defaults do not break the test.
    EXPECT_TRUE(view.saw(std::string("option 0 ") + (library->autoScan() ? "1" : "0")));
    EXPECT_TRUE(view.saw(std::string("option 2 ") + (mixer->useReplayGain() ? "1" : "0")));
    EXPECT_TRUE(view.saw("option 6 1"));
    EXPECT_TRUE(view.saw("value 2 12"));
    EXPECT_EQ(view.count("value "), 4);
    EXPECT_EQ(view.count("value 0 "), 0) << "no value 0";
}

// Counts the changes of one property of the units it listens to.
class PropertyCounter : public ZvAudioUnitEventDelegate
{
public:
    PropertyCounter() : listener_(ZvAudioUnitEventListener::create()->init(true), ZvAdopt) {}
    // The listener is given this object as its delegate, so the registrations are removed before
    // the counter goes away.
    ~PropertyCounter() override { listener_->removeAllEventTypes(); }
    void listen(ZvAudioUnit* unit, uint32_t id)
    {
        const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, unit, id, 0, 0, 0.0f};
        listener_->addEventType(&type, this);
    }
    // Units serve only as keys. Looking up one that never reported creates an entry of 0, which
    // lets the tests check for no change directly.
    void audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t) override { ++changes[event->unit]; }
    std::map<ZvAudioUnit*, int> changes;

private:
    ZvObjectPtr<ZvAudioUnitEventListener> listener_;
};

TEST_F(ControllerPreferencesTest, TheBufferSizeGoesToEveryDeck)
{
    PropertyCounter counter;
    // Listening starts before the controller exists so that changes made during the reload are
    // counted too.
    for (auto& deck : decks)
        counter.listen(deck.get(), kZvAudioUnitPropertyMaximumFrames);
    auto controller = ZvControllerPreferences::create(&view);
    controller->reloadDeviceLists();
    for (auto& deck : decks)
        EXPECT_GE(counter.changes[deck.get()], 1);

    // Without a size from the mixer the decks keep theirs, and the view still hears of it.
    engine->setController(ZvEngine::kElementPlayer2, nullptr);
    // Both records are cleared after player 2 has left the engine, so what follows comes from
    // applyBufferSizeToPlayers() alone. The fixture still holds that deck and the counter still
    // listens to it, which gives the expected 0 its meaning.
    counter.changes.clear();
    view.calls.clear();
    controller->applyBufferSizeToPlayers();
    EXPECT_EQ(counter.changes[decks[1].get()], 0) << "a deck the engine lacks is skipped";
    EXPECT_EQ(counter.changes[decks[0].get()], 1);
    EXPECT_TRUE(view.saw("buffer 512 44100"));
}

TEST_F(ControllerPreferencesTest, NamesNotInTheListsChangeNothing)
{
    auto controller = ZvControllerPreferences::create(&view);
    // Before the first reload every list is empty.
    const int stops = harness->stops;
    // With empty lists even this name cannot be found, and the unchanged stop count shows that no
    // switch of device was begun.
    controller->selectSoundcardDriver(zv("Card B").get());
    EXPECT_EQ(harness->stops, stops);

    controller->reloadDeviceLists();
    const std::string before = busName(0);
    // The number of calls is noted after the reload, so any refresh caused by the rejected names
    // below would show as growth.
    const size_t calls = view.calls.size();
    controller->selectSoundcardDriver(zv("No such card").get());
    controller->selectSoundcardDriver(nullptr);
    controller->selectBusAssignment(zv("No such output").get(), 0);
    controller->selectOutputPlugin(zv("No such plug-in").get(), 0);
    EXPECT_EQ(harness->stops, stops) << "the soundcard was not touched";
    EXPECT_EQ(utf8(dynamic_cast<ZvString*>(harness->device->objectForKey(zv("DriverName").get()))), "Card A");
    EXPECT_EQ(busName(0), before);
    EXPECT_EQ(view.calls.size(), calls) << "nothing refreshed";
}

TEST_F(ControllerPreferencesTest, ChoicesReachTheMixer)
{
    auto controller = ZvControllerPreferences::create(&view);
    controller->reloadDeviceLists();
    controller->selectSoundcardDriver(zv("Card C").get());
    // Read from the test device itself, so the choice must have passed through the mixer and not
    // just changed the view.
    EXPECT_EQ(utf8(dynamic_cast<ZvString*>(harness->device->objectForKey(zv("DriverName").get()))), "Card C");
    EXPECT_TRUE(view.saw("driver Card C 2")) << "the refresh shows what the mixer reports";

    ASSERT_GE(view.connections.size(), 2u);
    // Picks a connection that output 1 does not already have; otherwise the check would pass even
    // if nothing was assigned. This is why at least two names are required above.
    const std::string other = view.connections[1] == busName(1) ? view.connections[0] : view.connections[1];
    controller->selectBusAssignment(zv(other).get(), 1);
    EXPECT_EQ(busName(1), other);

    // Bypass is switched on and then off, because one of the two states could simply be the one
    // the slot started with.
    controller->setOutputPluginBypass(3, true);
    float bypass = 0.0f;
    ASSERT_TRUE(mixer->getParameter(MixerParameter_VstByPass, 1, 3, &bypass));
    EXPECT_EQ(bypass, 1.0f);
    controller->setOutputPluginBypass(3, false);
    ASSERT_TRUE(mixer->getParameter(MixerParameter_VstByPass, 1, 3, &bypass));
    EXPECT_EQ(bypass, 0.0f);

    view.calls.clear();
    controller->setUseExternalMixer(true);
    ZvObjectPtr<ZvObject> kept;
    mixer->getProperty(kept, MixerProperty_ExternalMixer, 0, 0);
    auto* flag = dynamic_cast<ZvNumber*>(kept.get());
    ASSERT_TRUE(flag);
    // The expected text is built from the property the mixer holds after the call, not from the
    // true passed in, so the test holds whichever mode the mixer settles on. Comparing the whole
    // list also rules out further calls.
    EXPECT_EQ(view.calls, std::vector<std::string>{std::string("external ") + (flag->boolValue() ? "1" : "0")})
        << "the box shows the mode the mixer kept";
}

TEST_F(ControllerPreferencesTest, MixerChangesMadeElsewhereReachTheView)
{
    auto controller = ZvControllerPreferences::create(&view);
    controller->reloadDeviceLists();

    // The soundcard reports a rate change of its own.
    view.calls.clear();
    const ZvAudioUnitEvent changed{kZvAudioUnitEventPropertyChange, harness.get(), kZvAudioUnitPropertySampleRate,
                                   0, 0, 0.0f};
    // The event names the test device as its source and is handed straight to the mixer. The
    // device's rate has not really changed, so the view is told 44100 again.
    mixer->audioUnitEvent(&changed, 0);
    Threads::ZvThread::processPendingMessages();
    EXPECT_TRUE(view.saw("rate 44100"));
    EXPECT_TRUE(view.saw("buffer 512 44100"));

    view.calls.clear();
    auto plugins = ZvVstHost::availablePlugins();
    // This is a plain pointer into the dictionary, so plugins has to stay alive for as long as
    // none is used.
    auto* none = plugins->objectForKey(zv("None").get());
    ASSERT_TRUE(none);
    mixer->setProperty(MixerProperty_VstPlugIn, 1, 5, none);
    Threads::ZvThread::processPendingMessages();
    EXPECT_EQ(view.count("plugin 5 "), 1);
    EXPECT_EQ(view.count("plugin "), 1) << "only the slot that changed";

    // Once the controller is gone nothing reaches the view.
    controller = nullptr;
    view.calls.clear();
    // Repeats the change that reached the view a moment ago, so silence now can be put down to the
    // released controller. The messages are still processed, since an undelivered one would also
    // leave calls empty.
    mixer->setProperty(MixerProperty_VstPlugIn, 1, 5, none);
    Threads::ZvThread::processPendingMessages();
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(ControllerPreferencesTest, WithoutAMixerNothingChanges)
{
    // The mixer is removed before the controller is created, so the controller never finds one.
    engine->setController(ZvEngine::kElementMixer, nullptr);
    auto controller = ZvControllerPreferences::create(&view);
    controller->reloadDeviceLists();
    EXPECT_EQ(view.drivers.size(), 3u) << "the device list still shows";
    // Not even the switches and values that a reload normally shows are sent; only the device
    // names arrive, and those are not logged in calls.
    EXPECT_TRUE(view.calls.empty());
    // Each of these requests needs the mixer, and none may answer by refreshing the view.
    controller->setSampleRate(48000);
    controller->setUseExternalMixer(true);
    controller->applyBufferSizeToPlayers();
    EXPECT_TRUE(view.calls.empty());
}

} // namespace
