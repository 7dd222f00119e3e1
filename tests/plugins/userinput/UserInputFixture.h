// The user-mapping plug-in's test fixture: the test thread as the GUI thread, in-memory MIDI and
// HID back ends, the fake host, a clean map folder in the test home and a driver; maps are
// written as text with a header and a body, and message boxes are recorded instead of shown.
#pragma once

#include "platform/PlatformHid.h"
#include "platform/PlatformMidi.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/plugins/kit/ZvUserMapText.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct lua_State;

namespace UserInputTest {

// The map file's header and text and the HID test device, shared with the module tests.
using Zelvora::PluginTestKit::MapHeader;
using Zelvora::PluginTestKit::mapText;
using Zelvora::PluginTestKit::hidDescriptor;

// A body that registers every entry point as a function that appends a line to the global
// table `calls` ("short 0 144 60 127", "idle 0", ...), then runs `extra`.
std::string recordingBody(const std::string& extra = "");

struct RecordedBox
{
    std::string caption;
    std::string text;
    bool isError;
};

class UserInputFixture : public ::testing::Test
{
protected:
    UserInputFixture();
    ~UserInputFixture() override;

    // Writes a file into the map folder (made when missing).
    void writeMap(const std::string& fileName, const std::string& content);
    // Writes a file into the system-script folder.
    void writeSystemFile(const std::string& fileName, const std::string& content);
    std::string readSystemFile(const std::string& fileName) const;

    // A present HID device; answers its node.
    std::string addHidDevice(uint16_t vendor, uint16_t product, const std::string& name,
                             std::vector<uint8_t> descriptor = hidDescriptor());

    // Starts the driver with the fake host.
    bool start();
    // A MIDI input and output named `name` and a map of it with the recording body and `extra`,
    // written as "<name>.lua"; nothing is started.
    void addPadMap(const std::string& name, const std::string& extra = "");
    // One pad "Test Pad" with its map, started; the map has said "start 0".
    void startPad(const std::string& extra = "");
    // The HID test device 1234:0001 "Hid Pad" with output reports of `outputBytes` and a map of
    // it (recording body and `extra`, repeats dropped when `ignoreRepeats`), started and read.
    // Answers the device's node.
    std::string startHidPad(const std::string& extra = "", bool ignoreRepeats = false, uint8_t outputBytes = 2);
    Zelvora::UserInput::ZvInputHardwareUser& instance(uint32_t index);

    // The value of the Lua expression in the instance's state, as tostring gives it; "<error: ...>"
    // when it fails, "<none>" for no value.
    std::string evaluate(uint32_t index, const std::string& expression);
    // Runs a Lua chunk; empty when it succeeded, else its error.
    std::string run(uint32_t index, const std::string& chunk);
    // The instance's `calls` table joined with "|"; waits until it holds `count` entries.
    std::string calls(uint32_t index, size_t count = 0);

    // Lets the GUI-thread work posted so far run until `condition` holds (20 s at most).
    bool drainUntil(const std::function<bool()>& condition);

    // The CPU-time clock of the instance's thread, read on that thread (0 when it did not run it).
    clockid_t threadCpuClock(Zelvora::UserInput::ZvInputHardwareUser& instance);
    // Waits until that thread has spent kStuckCallCpuSeconds from now (ZvThreadCpuTime).
    static bool theStuckCallRuns(clockid_t threadClock);

    std::vector<RecordedBox> boxes();

    Zelvora::PluginTestKit::ZvGuiThreadStandIn gui;
    std::shared_ptr<Platform::FakeMidiBackend> midi = std::make_shared<Platform::FakeMidiBackend>();
    Platform::HidFakeBackend hid;
    Zelvora::PluginTestKit::ZvFakeInputHost host;
    Zelvora::UserInput::ZvInputDriverUser* driver = nullptr;

private:
    Platform::AsioUnknown* driverObject_ = nullptr;
    std::mutex boxesMutex_;
    std::vector<RecordedBox> boxes_;
};

} // namespace UserInputTest
