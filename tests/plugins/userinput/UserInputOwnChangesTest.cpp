// Engine changes told on a map's own thread: its SetProperty makes the deck tell its listeners
// there, as the program's decks do, and so does the program's code that runs on that thread
// between the map's calls. The map's change handler runs once the code on the thread has
// returned, in the order the changes came, never inside the deck: a handler stuck in a library
// call holds no deck, so the stop gives that map up while the other maps and the program's own
// listeners come off the deck as usual. A handler that sets what it listens to hears its echo
// for a bounded number of rounds, and the map's next input reaches it. Every call that could
// hang runs under a watchdog.
#include "foundation/ZvThread.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/kit/ZvHostileMaps.h"
#include "tests/plugins/kit/ZvWaitUntil.h"
#include "tests/plugins/userinput/UserInputFixture.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;
using Zelvora::PluginTestKit::kEndlessCall;
using Zelvora::PluginTestKit::waitUntil;

namespace {

// Only a hang comes near it; the watchdog then ends the test at once.
constexpr double kHangBound = 90.0;
// What a loaded machine may add to a bound.
constexpr double kSlack = 10.0;
constexpr uint32_t kDeck = 1;

// Both maps listen to deck 1's plug-in slot property and to its Run; the stuck one sets the
// property from its MIDI callback and hangs in its change handlers, after it sent 90 02 01.
const std::string kListen = "InputLib.AddListenEvent(3, 1, 66001, 0, 0)\nInputLib.AddListenEvent(0, 1, 64000, 0, 0)\n";
const std::string kStuckMap = kListen + R"(function OnShortMidiFromController() InputLib.SetProperty(1, 66001, 0, 0, 1) end
function OnPropertyChange()
  InputLib.SendMidi(0x90, 2, 1)
  )" + kEndlessCall + "\nend\nOnParameterChange = OnPropertyChange\n";

double boundedSecondsOf(const char* what, const std::function<void()>& work)
{
    TestWatchdog watchdog(what, kHangBound);
    const auto before = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
}

// A listener of the program's own on the deck.
class ProgramListener final : public AudioUnit::ZvAudioUnitPropertyListener
{
public:
    void propertyChanged(AudioUnit::ZvAudioUnit*, uint32_t, uint32_t, uint32_t) override {}
};

class UserInputOwnChangesTest : public UserInputFixture
{
protected:
    UserInputOwnChangesTest() { host.controller(kDeck).notifyPropertySets(true); }

    // Waits until the output of pad `port` got a message starting with status, data1.
    bool outputReached(uint32_t port, uint8_t status, uint8_t data1)
    {
        return waitUntil([&] {
            for (const std::vector<uint8_t>& message : midi->written(port))
                if (message.size() >= 2 && message[0] == status && message[1] == data1) return true;
            return false;
        });
    }

    ZvObjectPtr<ZvInputHardwareUser> instanceNamed(const char* name)
    {
        for (uint32_t index = 0; index < driver->instanceCount(); ++index) {
            ZvObjectPtr<ZvInputHardwareUser> found = driver->instanceAtIndex(index);
            if (found && utf8Of(found->name()) == name) return found;
        }
        return nullptr;
    }

    // Pad A with the stuck map and Pad B with a map that only listens, started.
    void startStuckAndListeningMaps()
    {
        addPadMap("Pad A", kStuckMap);
        addPadMap("Pad B", kListen);
        ASSERT_TRUE(start());
        stuck = instanceNamed("Pad A");
        other = instanceNamed("Pad B");
        ASSERT_TRUE(stuck && other);
        stuckThread = threadCpuClock(*stuck);
    }

    // A's handler was seen to start: once it is inside its endless call, B has heard the change
    // (its handler's kind and, after B's instance id, the values), and the stop gives A up within
    // its bound while B ends as usual; no listener of either is left on the deck.
    void expectTheStopGivesTheStuckMapUp(const std::string& kind, const std::string& values)
    {
        ASSERT_TRUE(theStuckCallRuns(stuckThread));
        uint32_t otherIndex = 0;
        while (driver->instanceAtIndex(otherIndex) != other) ++otherIndex;
        const std::string id = std::to_string(other->instanceIndex());
        EXPECT_EQ(calls(otherIndex, 2), "start " + id + "|" + kind + " " + id + " " + values) << "B heard the change";

        const double taken = boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
        EXPECT_LT(taken, kAbortGrace + kSlack);
        EXPECT_TRUE(stuck->isGivenUp());
        EXPECT_FALSE(stuck->hasThreadEnded());
        EXPECT_TRUE(other->hasThreadEnded());
        EXPECT_FALSE(other->isGivenUp());
        // The given-up map's listener came off the deck at once, not when its thread ends.
        EXPECT_EQ(host.controller(kDeck).listenerCount(), 0);
    }

    ZvObjectPtr<ZvInputHardwareUser> stuck;
    ZvObjectPtr<ZvInputHardwareUser> other;
    clockid_t stuckThread = 0;
};

TEST_F(UserInputOwnChangesTest, AMapStuckInTheHandlerOfItsOwnChangeHoldsUpNoOtherMapsStop)
{
    startStuckAndListeningMaps();
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0, 0x90, 2)) << "A's change handler runs";
    expectTheStopGivesTheStuckMapUp("property", "1 66001 0 0");
}

// The program's code on the map's thread, between the map's calls, tells a change of the deck:
// how, and what the other map's handler heard of it.
struct ProgramChange
{
    const char* name;
    std::function<void(PluginTestKit::ZvFakeControllerUnit&)> tell;
    const char* kind;
    const char* values;
};

const ProgramChange kProgramChanges[] = {
    {"a property", [](PluginTestKit::ZvFakeControllerUnit& deck) { deck.raiseProperty(66001, 0, 0); }, "property",
     "1 66001 0 0"},
    {"a parameter", [](PluginTestKit::ZvFakeControllerUnit& deck) { deck.raiseParameter(64000, 0, 0, 0.5f); },
     "parameter", "1 64000 0 0 0.5"},
};

class UserInputProgramChangeTest : public UserInputOwnChangesTest, public ::testing::WithParamInterface<ProgramChange>
{
};

// No handler runs inside the deck's notify, whatever told the change there: the program's call
// on the map's thread comes back at once, and the handler runs from the map's loop.
TEST_P(UserInputProgramChangeTest, AMapStuckInTheHandlerHoldsUpNoOtherMapNorTheStop)
{
    startStuckAndListeningMaps();
    // A handler run inside the deck would keep this call from coming back.
    EXPECT_TRUE(stuck->runOnInstanceThread([&](lua_State*) { GetParam().tell(host.controller(kDeck)); }))
        << "the deck's notify came back";
    ASSERT_TRUE(outputReached(0, 0x90, 2)) << "A's change handler runs";
    expectTheStopGivesTheStuckMapUp(GetParam().kind, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputProgramChangeTest, ::testing::ValuesIn(kProgramChanges),
                         [](const ::testing::TestParamInfo<ProgramChange>& info) {
                             return PluginTestKit::testNameOf(info.param.name);
                         });

// The program's own listeners of the deck come and go while the map is stuck: at exit the
// program takes its listeners off every unit.
TEST_F(UserInputOwnChangesTest, WhileAMapIsStuckInItsHandlerTheDecksOtherListenersComeAndGo)
{
    ProgramListener program;
    host.controller(kDeck).addPropertyListener(66016, &program);
    startPad(kStuckMap);
    stuckThread = threadCpuClock(instance(0));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0, 0x90, 2)) << "the change handler runs";
    ASSERT_TRUE(theStuckCallRuns(stuckThread));
    boundedSecondsOf("the removal of the program's listener", [&] {
        host.controller(kDeck).removePropertyListener(66016, &program);
        host.controller(kDeck).addPropertyListener(66017, &program);
        host.controller(kDeck).removePropertyListener(66017, &program);
    });
    const ZvObjectPtr<ZvInputHardwareUser> stuck = driver->instanceAtIndex(0);
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_TRUE(stuck->isGivenUp());
    EXPECT_EQ(host.controller(kDeck).listenerCount(), 0);
}

// The handler runs after the callback that made the change, once for each change in the order
// they came; a change made by a handler comes after those already waiting.
TEST_F(UserInputOwnChangesTest, ChangesAMapMakesReachItsHandlerAfterItsCodeInOrder)
{
    startPad(R"(
for _, property in ipairs({66001, 66003, 66004}) do InputLib.AddListenEvent(3, 1, property, 0, 0) end
function OnShortMidiFromController(id, ts, status, d1)
  InputLib.SetProperty(1, 66001, 0, 0, d1)
  InputLib.SetProperty(1, 66003, 0, 0, d1)
  InputLib.SetProperty(1, 66001, 0, 0, d1 + 1)
  calls[#calls + 1] = "set " .. d1
end
local record = OnPropertyChange
function OnPropertyChange(id, element, property, scope, index)
  record(id, element, property, scope, index)
  if property == 66003 then InputLib.SetProperty(1, 66004, 0, 0, 1) end
end)");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3D90, 0));
    EXPECT_EQ(calls(0, 11), "start 0|set 60|property 0 1 66001 0 0|property 0 1 66003 0 0|property 0 1 66001 0 0|"
                            "property 0 1 66004 0 0|set 61|property 0 1 66001 0 0|property 0 1 66003 0 0|"
                            "property 0 1 66001 0 0|property 0 1 66004 0 0");
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
}

// A change that reaches the map's thread before a controller message is handled before that
// message's callback: a map keeps deck state from its change handler and acts on it in its MIDI
// callback. The first note's callback is held in a library call that the test thread answers,
// so that the change and the second note both wait on the map's thread behind it.
TEST_F(UserInputOwnChangesTest, AChangeThatCameBeforeANoteReachesTheMapBeforeIt)
{
    host.controller(3).answerOnThread(Threads::ZvThread::currentThread(), nullptr);
    startPad(R"(
InputLib.AddListenEvent(0, 1, 64000, 0, 0)
function OnShortMidiFromController(id, ts, status, d1)
  calls[#calls + 1] = "note " .. d1
  InputLib.SetProperty(0, 66999, 0, 0, d1)
  if d1 == 60 then InputLib.GetProperty(3, 67023, 0, 0) end
end
function OnParameterChange(id, element, parameter, scope, index, value) calls[#calls + 1] = "change " .. value end)");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(waitUntil([&] { return !host.controller(0).propertySets().empty(); }));
    // The first note's callback waits for this thread now.
    host.controller(kDeck).raiseParameter(64000, 0, 0, 1.0f);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3D90, 0));
    {
        TestWatchdog watchdog("the first note's library read", kHangBound);
        ASSERT_TRUE(drainUntil([&] { return host.controller(0).propertySets().size() >= 2; }));
    }
    EXPECT_EQ(calls(0, 4), "start 0|note 60|change 1|note 61");
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
}

// A map that sets what it listens to in its change handler (a handler that re-asserts a value:
// the decks tell every set, also of an unchanged value), on notes from its callback too: the
// properties it listens to and sets.
struct EchoCase
{
    const char* name;
    const char* listened; // a Lua list
    size_t count;
};

const EchoCase kEchoCases[] = {
    {"one listened property", "{66001}", 1},
    {"two listened properties", "{66001, 66003}", 2},
};

class UserInputEchoTest : public UserInputOwnChangesTest, public ::testing::WithParamInterface<EchoCase>
{
};

// The echo ends after a bounded number of rounds: the next note reaches the map, the changes
// waiting for the handler never outnumber the properties it listens to, and nothing is handled
// once the chain ended.
TEST_P(UserInputEchoTest, TheEchoOfItsOwnChangeEndsAndTheNextNoteReachesTheMap)
{
    startPad(std::string("listened = ") + GetParam().listened + R"(
for _, property in ipairs(listened) do InputLib.AddListenEvent(3, 1, property, 0, 0) end
echoes = 0
local record = OnShortMidiFromController
function OnShortMidiFromController(...)
  record(...)
  InputLib.SetProperty(1, 66001, 0, 0, 1)
end
function OnPropertyChange()
  echoes = echoes + 1
  for _, property in ipairs(listened) do InputLib.SetProperty(1, property, 0, 0, 1) end
end)");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3D90, 0));
    // The second note's callback runs after the first note's echo ended.
    ASSERT_EQ(calls(0, 3), "start 0|short 0 144 60 127|short 0 144 61 127");
    const std::string echoes = evaluate(0, "echoes");
    const size_t handled = std::stoul(echoes);
    EXPECT_GE(handled, 2u) << "each note's change reached the handler";
    EXPECT_LE(handled, 2 * GetParam().count * size_t(kOwnChangeRounds + 1));
    EXPECT_LE(instance(0).mostPendingEvents(), GetParam().count);
    EXPECT_EQ(evaluate(0, "echoes"), echoes) << "the handler ran on after the chain";
    boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputEchoTest, ::testing::ValuesIn(kEchoCases),
                         [](const ::testing::TestParamInfo<EchoCase>& info) {
                             return PluginTestKit::testNameOf(info.param.name);
                         });

} // namespace
