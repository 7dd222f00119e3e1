/*
 * Sets up and tears down the surroundings of each user-mapping test and gives the tests their way
 * into a running map. The constructor puts the fakes and recorders in place before it creates the
 * driver, and the destructor stops the driver before it takes them away. Between the two, a test
 * adds devices and writes maps, then starts the driver, which loads them into instances. Each
 * instance runs its Lua state on a thread of its own, so the helpers that look into a map hand
 * their work to that thread and copy the outcome back as text. The map's global table `calls` is
 * the record most checks read.
 */
#include "tests/plugins/userinput/UserInputFixture.h"

#include "foundation/ZvPreferences.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/kit/ZvThreadCpuTime.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace Zelvora;
using namespace Zelvora::UserInput;

namespace UserInputTest {

std::string recordingBody(const std::string& extra)
{
    // Callbacks are registered by name and `extra` comes after Init, so a function of the same
    // name in `extra` takes the recorder's place. Timestamps are left out to keep the lines
    // reproducible, and OnIdle only counts in `idles`, or its timing would change what `calls`
    // holds. The extra parentheses around select cut its results to one value.
    return R"(calls = {}
local function note(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  calls[#calls + 1] = table.concat(parts, " ")
end
function OnShortMidiFromController(id, ts, status, d1, d2) note("short", id, status, d1, d2) end
function OnSysexMidiFromController(id, ts, maker, count, ...) note("sysex", id, maker, count, ...) end
function OnHidDataFromController(id, cookie, count, ...) note("hid", id, cookie, count, ...) end
function OnAppStart(id) note("start", id) end
function OnAppShutDown(id) note("shutdown", id) end
function OnParameterChange(id, element, parameter, scope, index, value) note("parameter", id, element, parameter, scope, index, value) end
function OnPropertyChange(id, element, property, scope, index) note("property", id, element, property, scope, index) end
function OnIdle(id, time) idles = (idles or 0) + 1 end
function OnUserEvent(id, name, value) note("user", id, name, value) return "answer" end
InputLib.Init({[zvx.OnShortMidiFromController] = "OnShortMidiFromController",
  [zvx.OnSysexMidiFromController] = "OnSysexMidiFromController",
  [zvx.OnHidDataFromController] = "OnHidDataFromController",
  [zvx.OnAppStart] = "OnAppStart", [zvx.OnAppShutDown] = "OnAppShutDown",
  [zvx.OnParameterChange] = "OnParameterChange", [zvx.OnPropertyChange] = "OnPropertyChange",
  [zvx.OnIdle] = "OnIdle", [zvx.OnUserEvent] = "OnUserEvent"})
)" + extra;
}

UserInputFixture::UserInputFixture()
{
    Platform::setMidiBackend(midi);
    std::error_code ignored;
    // The error_code overload keeps a file system failure from throwing out of the constructor.
    fs::remove_all(ZvInputDriverUser::mapFolderPath(), ignored);
    if (auto preferences =
            ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get())) {
        preferences->setObjectForKey(nullptr, ZvString::stringWithWideChars(u"enabled").get());
        preferences->setObjectForKey(nullptr, ZvString::stringWithWideChars(u"showDialog").get());
    }
    setMessageBoxAsker([this](const ZvMessageBoxRequest& request) {
        // A box may be asked for on another thread than the one that reads the list, hence the
        // lock. The lambda holds `this`, so the destructor has to unset it.
        std::lock_guard lock(boxesMutex_);
        boxes_.push_back({utf8Of(request.caption), utf8Of(request.text), request.kind == ZvMessageBoxKind::error});
        return true;
    });
    driverObject_ = ZvMakeInputDriver<ZvInputDriverUser>(ZvLibraryServices::foundationAndMidiNotifier);
    // `driver` is only a typed view of the object; the one reference to give back is
    // `driverObject_`'s.
    driver = static_cast<ZvInputDriverUser*>(static_cast<ZvInputDriverBase*>(driverObject_));
}

UserInputFixture::~UserInputFixture()
{
    // Tests often stop the driver themselves, so this may be a second stop. The host, HID and GUI
    // members are still alive here, since members are destroyed after this body.
    if (driver) driver->stop(&host);
    if (driverObject_) driverObject_->release();
    setMessageBoxAsker({});
    Platform::setMidiBackend(nullptr);
}

void UserInputFixture::writeMap(const std::string& fileName, const std::string& content)
{
    fs::create_directories(ZvInputDriverUser::mapFolderPath());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // following start() reads it. An existing file of that name is replaced.
    std::ofstream(ZvInputDriverUser::mapFolderPath() + "/" + fileName, std::ios::binary) << content;
}

void UserInputFixture::writeSystemFile(const std::string& fileName, const std::string& content)
{
    fs::create_directories(ZvInputDriverUser::systemFolderPath());
    std::ofstream(ZvInputDriverUser::systemFolderPath() + "/" + fileName, std::ios::binary) << content;
}

std::string UserInputFixture::readSystemFile(const std::string& fileName) const
{
    std::ifstream file(ZvInputDriverUser::systemFolderPath() + "/" + fileName, std::ios::binary);
    std::stringstream content;
    // A missing file and an empty one both give an empty string.
    content << file.rdbuf();
    return content.str();
}

std::string UserInputFixture::addHidDevice(uint16_t vendor, uint16_t product, const std::string& name,
                                           std::vector<uint8_t> descriptor)
{
    Platform::HidNodeInfo info;
    info.vendorId = vendor;
    info.productId = product;
    info.productName = name;
    info.reportDescriptor = std::move(descriptor);
    return hid.addDevice(std::move(info));
}

bool UserInputFixture::start()
{
    return driver->start(&host);
}

void UserInputFixture::addPadMap(const std::string& name, const std::string& extra)
{
    midi->addSource(name);
    midi->addDestination(name);
    MapHeader header;
    header.name = name;
    // The header carries the same name as the two ports, which ties the map to the pad.
    writeMap(name + ".lua", mapText(header, recordingBody(extra)));
}

void UserInputFixture::startPad(const std::string& extra)
{
    addPadMap("Test Pad", extra);
    ASSERT_TRUE(start());
    // Waits until OnAppStart has run. A failed ASSERT leaves only this helper, so a test that must
    // not go on checks HasFatalFailure().
    ASSERT_EQ(calls(0, 1), "start 0");
}

std::string UserInputFixture::startHidPad(const std::string& extra, bool ignoreRepeats, uint8_t outputBytes)
{
    const std::string node = addHidDevice(0x1234, 0x0001, "Hid Pad", hidDescriptor(outputBytes));
    MapHeader header;
    header.type = "ControllerInputHid";
    header.name = "Hid Pad";
    header.vendorId = "1234";
    header.productId = "0001";
    header.ignoreRepeats = ignoreRepeats ? "1" : "0";
    writeMap("hid.lua", mapText(header, recordingBody(extra)));
    // ASSERT macros need a void function; this one returns the node, so it uses EXPECT and carries
    // on after a failure.
    EXPECT_TRUE(start());
    EXPECT_EQ(calls(0, 1), "start 0");
    EXPECT_TRUE(drainUntil([&] { return hid.readAttempts(node) > 0; }));
    return node;
}

ZvInputHardwareUser& UserInputFixture::instance(uint32_t index)
{
    ZvObjectPtr<ZvInputHardwareUser> found = driver->instanceAtIndex(index);
    if (!found) throw std::runtime_error("no instance " + std::to_string(index));
    // The reference outlives the local pointer and relies on the driver keeping the instance. A
    // test that looks at an instance after the stop holds its own ZvObjectPtr.
    return *found;
}

std::string UserInputFixture::evaluate(uint32_t index, const std::string& expression)
{
    std::string result = "<not run>";
    instance(index).runOnInstanceThread([&](lua_State* state) {
        const int top = lua_gettop(state);
        const std::string chunk = "return " + expression;
        // Exactly one result is asked for, so an expression without a value is filled up with nil
        // and reads "nil".
        if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, 1, 0) != 0) {
            result = std::string("<error: ") + lua_tostring(state, -1) + ">";
        } else {
            // Lua's own tostring also turns nil, booleans and tables into text, for which
            // lua_tostring gives a null pointer.
            lua_getglobal(state, "tostring");
            lua_pushvalue(state, -2);
            lua_call(state, 1, 1);
            result = lua_tostring(state, -1);
        }
        lua_settop(state, top);
    });
    return result;
}

std::string UserInputFixture::run(uint32_t index, const std::string& chunk)
{
    // Stays if the instance never runs the work, so that case can't pass for the empty string of a
    // success.
    std::string error = "<not run>";
    instance(index).runOnInstanceThread([&](lua_State* state) {
        const int top = lua_gettop(state);
        if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, 0, 0) != 0)
            error = lua_tostring(state, -1);
        else
            error.clear();
        lua_settop(state, top);
    });
    return error;
}

std::string UserInputFixture::calls(uint32_t index, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string joined;
    for (;;) {
        joined = evaluate(index, "table.concat(calls, '|')");
        // Entries are counted by their separators: "start 0|late 61" has one bar, so two entries.
        // At the deadline the text so far is returned, and the caller's comparison shows what is
        // missing. The wait sleeps without running GUI-thread work.
        const size_t entries = joined.empty() ? 0 : size_t(std::count(joined.begin(), joined.end(), '|')) + 1;
        if (entries >= count || std::chrono::steady_clock::now() > deadline) return joined;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool UserInputFixture::drainUntil(const std::function<bool()>& condition)
{
    return gui.drainUntil(condition);
}

clockid_t UserInputFixture::threadCpuClock(ZvInputHardwareUser& target)
{
    clockid_t clock = 0;
    // The clock belongs to whichever thread asks for it, so it is read on the instance's thread.
    // Do this before the map gets stuck, while that thread still takes work.
    target.runOnInstanceThread([&](lua_State*) { clock = Zelvora::PluginTestKit::cpuClockOfThisThread(); });
    return clock;
}

bool UserInputFixture::theStuckCallRuns(clockid_t threadClock)
{
    return Zelvora::PluginTestKit::waitForCpuTime({threadClock}, Zelvora::PluginTestKit::kStuckCallCpuSeconds);
}

std::vector<RecordedBox> UserInputFixture::boxes()
{
    std::lock_guard lock(boxesMutex_);
    return boxes_;
}

} // namespace UserInputTest
