// Engine changes a map raises itself: its SetProperty makes the deck tell its listeners on the
// map's own thread, as the program's decks do. The map's change handler runs once the map's code
// has returned, in the order the changes came, never inside the deck: a handler stuck in a
// library call holds no deck, so the stop gives that map up while the other maps and the
// program's own listeners come off the deck as usual. Every call that could hang runs under a
// watchdog.
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/kit/ZvHostileMaps.h"
#include "tests/plugins/kit/ZvWaitUntil.h"
#include "tests/plugins/userinput/UserInputFixture.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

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

// Both maps listen to deck 1's plug-in slot property; the stuck one sets it from its MIDI
// callback and hangs in its change handler, after it sent 90 02 01.
const std::string kListen = "InputLib.AddListenEvent(3, 1, 66001, 0, 0)\n";
const std::string kStuckMap = kListen + R"(function OnShortMidiFromController() InputLib.SetProperty(1, 66001, 0, 0, 1) end
function OnPropertyChange()
  InputLib.SendMidi(0x90, 2, 1)
  )" + kEndlessCall + "\nend\n";

// The stuck call burns a core while every other thread here waits; the steps between the
// handler's send and that call take microseconds. Once the process has spent this much CPU time
// since the send was seen, the map is inside the call, where no abort reaches it: a stop sent
// earlier would end the map as usual, however the threads were scheduled.
constexpr double kStuckCpuSeconds = 0.2;

double processCpuSeconds()
{
    timespec spent{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return double(spent.tv_sec) + double(spent.tv_nsec) * 1e-9;
}

bool theStuckCallRuns()
{
    const double start = processCpuSeconds();
    return waitUntil([&] { return processCpuSeconds() - start >= kStuckCpuSeconds; }, kHangBound);
}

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
};

TEST_F(UserInputOwnChangesTest, AMapStuckInTheHandlerOfItsOwnChangeHoldsUpNoOtherMapsStop)
{
    addPadMap("Pad A", kStuckMap);
    addPadMap("Pad B", kListen);
    ASSERT_TRUE(start());
    const ZvObjectPtr<ZvInputHardwareUser> stuck = instanceNamed("Pad A");
    const ZvObjectPtr<ZvInputHardwareUser> other = instanceNamed("Pad B");
    ASSERT_TRUE(stuck && other);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0, 0x90, 2)) << "A's change handler runs";
    ASSERT_TRUE(theStuckCallRuns());
    uint32_t otherIndex = 0;
    while (driver->instanceAtIndex(otherIndex) != other) ++otherIndex;
    const std::string id = std::to_string(other->instanceIndex());
    EXPECT_EQ(calls(otherIndex, 2), "start " + id + "|property " + id + " 1 66001 0 0") << "B heard the change";

    const double taken = boundedSecondsOf("the driver's stop", [&] { driver->stop(&host); });
    EXPECT_LT(taken, kAbortGrace + kSlack);
    EXPECT_TRUE(stuck->isGivenUp());
    EXPECT_FALSE(stuck->hasThreadEnded());
    EXPECT_TRUE(other->hasThreadEnded());
    EXPECT_FALSE(other->isGivenUp());
    // The given-up map's listener came off the deck at once, not when its thread ends.
    EXPECT_EQ(host.controller(kDeck).listenerCount(), 0);
}

// The program's own listeners of the deck come and go while the map is stuck: at exit the
// program takes its listeners off every unit.
TEST_F(UserInputOwnChangesTest, WhileAMapIsStuckInItsHandlerTheDecksOtherListenersComeAndGo)
{
    ProgramListener program;
    host.controller(kDeck).addPropertyListener(66016, &program);
    startPad(kStuckMap);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    ASSERT_TRUE(outputReached(0, 0x90, 2)) << "the change handler runs";
    ASSERT_TRUE(theStuckCallRuns());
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

} // namespace
