#include "plugins/userinput/ZvInputHardwareUser.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvGraphElements.h"
#include "contract/ZvMixerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvInitializer.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/userinput/ZvDataMonitorWindow.h"
#include "plugins/userinput/ZvHostWaitScope.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/ZvInputLib.h"
#include "plugins/userinput/ZvUserText.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>

#include <QThread>

namespace Zelvora::UserInput {

using namespace AudioUnit;

namespace {

// Instructions between two looks of the abort hook (it also looks at every call).
constexpr int kHookInstructions = 1000;
constexpr int kHookMask = LUA_MASKCOUNT | LUA_MASKCALL;
// How long waits sleep before they look at `running` again.
constexpr double kWaitSlice = 0.05;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ZvObjectPtr<ZvString> text(const char16_t* value)
{
    return ZvString::stringWithWideChars(value);
}

// The file's name without folder and extension: "engineutils" for ".../engineutils.lua".
std::string scriptBaseName(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

bool startsWithUpper(const std::string& name, const char* prefix)
{
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return upper.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& name, const char* suffix)
{
    const size_t length = std::char_traits<char>::length(suffix);
    return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
}

// The folder's file names in name order.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The error value on top of the stack as text, read without converting it in the state: at the
// memory limit a conversion would raise outside any protected call.
std::string errorText(lua_State* state)
{
    if (lua_type(state, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* message = lua_tolstring(state, -1, &length);
        return std::string(message, length);
    }
    if (lua_type(state, -1) == LUA_TNUMBER) {
        char number[64];
        std::snprintf(number, sizeof number, LUA_NUMBER_FMT, double(lua_tonumber(state, -1)));
        return number;
    }
    return {};
}

// Loads a script as text into a function on the stack; a precompiled chunk is refused (Lua 5.1
// does not check bytecode). On failure nothing is left on the stack and `error` says why.
int loadScriptText(lua_State* state, const std::string& path, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path;
        return LUA_ERRFILE;
    }
    std::string content;
    char buffer[8192];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.append(buffer, count);
    std::fclose(file);
    if (!content.empty() && content[0] == LUA_SIGNATURE[0]) {
        error = path + ": precompiled chunks are not loaded";
        return LUA_ERRSYNTAX;
    }
    const std::string chunkName = "@" + path;
    const int status = luaL_loadbuffer(state, content.data(), content.size(), chunkName.c_str());
    if (status != 0) {
        error = errorText(state);
        lua_pop(state, 1);
    }
    return status;
}

// Loads and runs a script file, protected; the error text on failure.
int runScriptText(lua_State* state, const std::string& path, std::string& error)
{
    int status = loadScriptText(state, path, error);
    if (status != 0) return status;
    status = lua_pcall(state, 0, 0, 0);
    if (status != 0) {
        error = errorText(state);
        lua_pop(state, 1);
    }
    return status;
}

// What an unprotected error does, as luaL_newstate's states do.
int panic(lua_State* state)
{
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", errorText(state).c_str());
    return 0;
}

ZvObjectPtr<ZvNumber> number(double value)
{
    return ZvNumber::numberWithDouble(value);
}

ZvObjectPtr<ZvArray> arrayOf(std::initializer_list<const ZvObject*> objects)
{
    std::vector<ZvObject*> items;
    for (const ZvObject* object : objects)
        items.push_back(const_cast<ZvObject*>(object));
    return ZvArray::arrayWithObjects(items.data(), uint32_t(items.size()));
}

// The libraries and InputLib of a new state; run protected, as every call that can raise.
int openLibraries(lua_State* state)
{
    openSandboxedLibraries(state);
    registerInputLib(state);
    return 0;
}

// One entry point's call, looked up and made inside lua_cpcall: the lookup may meet a map's own
// metamethods, which may raise.
struct ZvEntryCall
{
    const char* name;
    int32_t instanceIndex;
    int32_t (*pushArguments)(lua_State*, void*);
    void* context;
    bool called;
};

int callGlobalFunction(lua_State* state)
{
    auto* call = static_cast<ZvEntryCall*>(lua_touserdata(state, 1));
    lua_getglobal(state, call->name);
    if (!lua_isfunction(state, -1)) return 0;
    call->called = true;
    lua_pushinteger(state, call->instanceIndex);
    const int32_t count = call->pushArguments ? call->pushArguments(state, call->context) : 0;
    lua_call(state, 1 + count, 0);
    return 0;
}

} // namespace

ZvObjectPtr<ZvInputHardwareUser> ZvInputHardwareUser::createInstance()
{
    auto instance = ZvObjectPtr<ZvInputHardwareUser>::adopt(new (std::nothrow) ZvInputHardwareUser);
    if (instance) {
        instance->hidButtons_.store(std::make_shared<const std::vector<ZvHidButton>>());
        instance->directConnections_.store(std::make_shared<const std::vector<ZvDirectConnection>>());
        instance->dataFilters_.store(std::make_shared<const std::vector<ZvDataFilter>>());
    }
    return instance;
}

ZvInputHardwareUser::~ZvInputHardwareUser()
{
    closed_ = true;
    if (ZvDataMonitorWindow* window = monitorWindow_.exchange(nullptr)) {
        if (QThread::currentThread() == window->thread())
            window->detach();
        else
            QMetaObject::invokeMethod(window, &ZvDataMonitorWindow::detach, Qt::QueuedConnection);
    }
}

ZvInputHardwareUser* ZvInputHardwareUser::initWithMidiPort(ZvInputDriverUser* driver, const ZvString* name,
                                                           int32_t index, const ZvDictionary* source,
                                                           const ZvDictionary* destination, const ZvString* mapPath,
                                                           ZvInputHost* host)
{
    outputLock_ = Threads::ZvLock::newLock();
    sourceDescription_ = source ? ZvObjectPtr<ZvDictionary>(const_cast<ZvDictionary*>(source)) : nullptr;
    destinationDescription_ = destination ? ZvObjectPtr<ZvDictionary>(const_cast<ZvDictionary*>(destination)) : nullptr;
    mapPath_ = ZvString::stringWithString(mapPath);
    name_ = name ? ZvString::stringWithString(name) : nullptr;
    instanceIndex_ = index;
    return startAndWait(driver, host);
}

ZvInputHardwareUser* ZvInputHardwareUser::initWithHidDevice(ZvInputDriverUser* driver, const ZvString* name,
                                                            int32_t index, const ZvString* devicePath,
                                                            const ZvString* mapPath, ZvInputHost* host)
{
    hidDevicePath_ = devicePath ? ZvString::stringWithString(devicePath) : nullptr;
    mapPath_ = ZvString::stringWithString(mapPath);
    name_ = name ? ZvString::stringWithString(name) : nullptr;
    instanceIndex_ = index;
    return startAndWait(driver, host);
}

ZvInputHardwareUser* ZvInputHardwareUser::startAndWait(ZvInputDriverUser* driver, ZvInputHost* host)
{
    driver_ = driver;
    host_ = host;
    conditionLock_ = Threads::ZvConditionLock::conditionLockWithCondition(0);
    creatorThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    instanceThread_ = Threads::ZvThread::detachNewThread(this, nullptr);
    if (!instanceThread_) return nullptr;
    // The load aborts itself at its limit; a thread that still has not answered is stopped, or
    // given up when its script does not end (the thread may then write the error fields itself).
    // What the map asks of the program while it loads is done here meanwhile.
    const ZvObjectPtr<ZvString> lateText = text(u"The map did not load in time");
    const double deadline = steadySeconds() + kLoadTimeLimit + kStartWaitMargin;
    bool answered = false;
    setGuiWaits(true);
    for (;;) {
        const uint64_t seen = guiWakes();
        answered = conditionLock_->tryLockWhenCondition(1);
        const double left = deadline - steadySeconds();
        if (answered || left <= 0.0) break;
        serveGuiCalls(seen, left);
    }
    setGuiWaits(false);
    if (answered) {
        conditionLock_->unlockWithCondition(0);
    } else {
        // What the map then asks of this thread is refused while it waits for the thread's end.
        const ZvHostWaitScope waiting(host);
        requestStop();
        if (!waitForThreadEnd()) {
            showHostMessageBox(driver ? driver->settingsWindow() : nullptr, text(u"Error!").get(), lateText.get(),
                               true, false);
            return nullptr;
        }
        if (!failed_) fail(lateText);
    }
    if (!failed_) return this;
    instanceThread_->join();
    showHostMessageBox(driver ? driver->settingsWindow() : nullptr, text(u"Error!").get(), errorText_.get(), true,
                       false);
    return nullptr;
}

void ZvInputHardwareUser::requestStop()
{
    if (stopRequestedAt_.load() == 0.0) stopRequestedAt_ = steadySeconds();
    stopRequested_ = true;
    running_ = false;
    // A call the map handed to the GUI thread and that it has not taken is dropped.
    wakeGuiWait();
}

void ZvInputHardwareUser::stop()
{
    if (ZvDataMonitorWindow* window = monitorWindow_.exchange(nullptr)) window->detach();
    requestStop();
    {
        std::lock_guard lock(hidMutex_);
        if (hidDevice_) hidDevice_->stop();
    }
    if (instanceThread_ && !givenUp_.load()) waitForThreadEnd();
}

// ---------------------------------------------------------------------------------------------
// Bounded waits

void ZvInputHardwareUser::enterScript()
{
    std::lock_guard lock(scriptMutex_);
    ++scriptDepth_;
}

void ZvInputHardwareUser::leaveScript()
{
    std::lock_guard lock(scriptMutex_);
    --scriptDepth_;
}

bool ZvInputHardwareUser::enterHostCall()
{
    std::lock_guard lock(scriptMutex_);
    if (givenUp_.load()) return false;
    ++hostCallDepth_;
    return true;
}

void ZvInputHardwareUser::leaveHostCall()
{
    std::lock_guard lock(scriptMutex_);
    --hostCallDepth_;
}

double ZvInputHardwareUser::abortDueSince() const noexcept
{
    double due = 0.0;
    const auto consider = [&due](double time) {
        if (time > 0.0 && (due == 0.0 || time < due)) due = time;
    };
    if (stopRequested_.load() && !shuttingDown_.load()) consider(stopRequestedAt_.load());
    consider(wizardWaitDeadline_.load());
    consider(scriptDeadline_.load());
    return due;
}

bool ZvInputHardwareUser::giveUpIfOverdue()
{
    ZvObjectPtr<ZvAudioUnitEventListener> listener;
    {
        // The thread cannot leave the map's code meanwhile: what it holds outside it stays put.
        std::lock_guard lock(scriptMutex_);
        if (givenUp_.load()) return true;
        const double due = abortDueSince();
        if (scriptDepth_.load() <= hostCallDepth_.load() || due <= 0.0 || steadySeconds() <= due + kAbortGrace)
            return false;
        givenUp_ = true;
        listener = eventListener_;
    }
    if (stopRequestedAt_.load() == 0.0) stopRequestedAt_ = steadySeconds();
    stopRequested_ = true;
    running_ = false;
    closed_ = true;
    wakeGuiWait();
    if (ZvDataMonitorWindow* window = monitorWindow_.exchange(nullptr)) window->detach();
    closeDevices();
    // The thread is in the map's own code, never inside a unit (every change reaches the map
    // from its queue): the listener comes off the units now, while they are there.
    if (listener) listener->removeAllEventTypes();
    // The thread runs the module's code until it ends, perhaps after the driver went.
    ZvInitializer::shared().keepLoaded();
    return true;
}

bool ZvInputHardwareUser::hasThreadEnded() const
{
    std::lock_guard lock(endMutex_);
    return threadEnded_;
}

bool ZvInputHardwareUser::waitForThreadEnd()
{
    std::unique_lock lock(endMutex_);
    while (!threadEnd_.wait_for(lock, std::chrono::duration<double>(kWaitSlice), [this] { return threadEnded_; })) {
        lock.unlock();
        const bool gaveUp = giveUpIfOverdue();
        lock.lock();
        if (gaveUp && !threadEnded_) return false;
    }
    lock.unlock();
    // What is left of the thread after threadMain is bounded.
    instanceThread_->join();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The thread

void ZvInputHardwareUser::threadMain(ZvObject*)
{
    runThread();
    {
        std::lock_guard lock(endMutex_);
        threadEnded_ = true;
    }
    threadEnd_.notify_all();
    wakeGuiWait();
}

void ZvInputHardwareUser::runThread()
{
    Threads::ZvThread::setPriority(2);
    conditionLock_->lockWhenCondition(0);
    lastQueueSend_ = ZvPluginClock::now();
    if (!openLuaState()) {
        fail(text(u"Could not create the script state"));
        cleanUp();
        return;
    }
    eventListener_ = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create());
    eventListener_->init(true);
    mapFolder_ = mapPath_->stringByDeletingLastPathComponent();

    scriptDeadline_ = steadySeconds() + kLoadTimeLimit;
    const bool loaded = loadScripts();
    scriptDeadline_ = 0.0;
    // Given up while it loaded: nothing is opened.
    if (!loaded || givenUp_.load() || !openDevice()) {
        cleanUp();
        return;
    }
    running_ = !stopRequested_.load();
    // Started before the creator goes on: input that comes as soon as it has is queued for the
    // map, behind the app start, instead of being dropped as input before the start.
    scriptStarted_ = true;
    conditionLock_->unlockWithCondition(1);
    wakeGuiWait();
    callEntryPoint(ZvEntryPoint::appStart, nullptr, nullptr);
    runLoop();

    // The stop aborted what was running; the shut-down gets a time of its own to end.
    scriptDeadline_ = steadySeconds() + kShutDownTimeLimit;
    shuttingDown_ = true;
    if (!givenUp_.load() && hasEntryPoint(ZvEntryPoint::appShutDown)) {
        // The handler's purpose is the controller's state at exit (LEDs off): its sends go out.
        shutDownEntryRunning_ = true;
        callEntryPoint(ZvEntryPoint::appShutDown, nullptr, nullptr);
        shutDownEntryRunning_ = false;
        scriptDeadline_ = 0.0;
        drainMidiOutQueue();
    }
    scriptDeadline_ = 0.0;
    scriptStarted_ = false;
    const bool wizard = !givenUp_.load() && driver_ && driver_->wizardOpen();
    if (wizard) conditionLock_->lock();
    closed_ = true;
    if (wizard) conditionLock_->unlock();
    cleanUp();
}

void* ZvInputHardwareUser::allocateScriptMemory(void* instance, void* block, size_t oldSize, size_t newSize) noexcept
{
    size_t& used = static_cast<ZvInputHardwareUser*>(instance)->scriptMemory_;
    if (newSize == 0) {
        std::free(block);
        used -= oldSize;
        return nullptr;
    }
    // Lua counts on shrinking never failing; growing past the limit fails as a full memory would.
    if (newSize > oldSize && used - oldSize + newSize > kScriptMemoryLimit) return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved) return newSize <= oldSize ? block : nullptr;
    used = used - oldSize + newSize;
    return moved;
}

bool ZvInputHardwareUser::openLuaState()
{
    luaState_ = lua_newstate(&allocateScriptMemory, this);
    if (!luaState_) return false;
    lua_atpanic(luaState_, &panic);
    if (lua_cpcall(luaState_, &openLibraries, nullptr) != 0) return false;
    resetAbortHook();
    return true;
}

void ZvInputHardwareUser::resetAbortHook()
{
    lua_sethook(luaState_, &abortHook, kHookMask, kHookInstructions);
}

const char* ZvInputHardwareUser::abortReason(int& seconds) const noexcept
{
    if (givenUp_.load() || (stopRequested_.load() && !shuttingDown_.load())) return "script stopped";
    const double waited = wizardWaitDeadline_.load();
    const double deadline = scriptDeadline_.load();
    if (waited <= 0.0 && deadline <= 0.0) return nullptr;
    const double now = steadySeconds();
    if (waited > 0.0 && now > waited) {
        seconds = int(kLoadTimeLimit);
        return "script took longer than %d s";
    }
    if (deadline <= 0.0 || now <= deadline) return nullptr;
    if (shuttingDown_.load()) {
        seconds = int(kShutDownTimeLimit);
        return "shut-down took longer than %d s";
    }
    seconds = int(kLoadTimeLimit);
    return scriptStarted_.load() ? "script took longer than %d s" : "script load took longer than %d s";
}

void ZvInputHardwareUser::abortHook(lua_State* state, lua_Debug*)
{
    ZvInputHardwareUser* instance = instanceForLuaState(state);
    int seconds = 0;
    const char* reason = instance ? instance->abortReason(seconds) : nullptr;
    if (!reason) return;
    // From now on every instruction raises again, so that a pcall in the script (or in a
    // function it called) cannot keep it running; the count returns to normal once the call
    // that ran the script has returned.
    lua_sethook(state, &abortHook, kHookMask, 1);
    // Where the script was (level 0: the function the hook interrupted), as other errors say it.
    luaL_where(state, 0);
    lua_pushfstring(state, reason, seconds);
    lua_concat(state, 2);
    lua_error(state);
}

ZvInputHardwareUser* ZvInputHardwareUser::instanceForLuaState(lua_State* state) noexcept
{
    // The state's allocator is the instance's own: a look-up that takes no memory, as the hook
    // makes it at every call.
    void* instance = nullptr;
    if (!state || lua_getallocf(state, &instance) != &allocateScriptMemory) return nullptr;
    return static_cast<ZvInputHardwareUser*>(instance);
}

bool ZvInputHardwareUser::runScriptFile(const std::string& path, const char* failureFormat)
{
    std::string message;
    enterScript();
    const int status = runScriptText(luaState_, path, message);
    leaveScript();
    resetAbortHook();
    runPendingEvents();
    if (status == 0) return true;
    const std::string formatted = std::string(failureFormat) + "\nError:";
    const std::string full = formatted.substr(0, formatted.find("%S")) + scriptBaseName(path) +
                             formatted.substr(formatted.find("%S") + 2) + message;
    fail(stringFromUtf8(full));
    return false;
}

bool ZvInputHardwareUser::loadScripts()
{
    const std::string folder = utf8Of(mapFolder_.get());
    const std::string system = folder + "/ZvSystem";
    if (!runScriptFile(system + "/engineparams.lua", "Load: %S failed.") ||
        !runScriptFile(system + "/engineutils.lua", "Load: %S failed."))
        return false;
    const std::vector<std::string> entries = folderEntries(system);
    for (const auto& [prefix, format] :
         {std::pair{"MAPPER_", "Load mapper: %S failed."}, std::pair{"EVENTS_", "Load event utils: %S failed."}}) {
        for (const std::string& entry : entries) {
            if (startsWithUpper(entry, prefix) && endsWith(entry, "lua") &&
                !runScriptFile(system + "/" + entry, format))
                return false;
        }
    }
    return runScriptFile(utf8Of(mapPath_.get()), "Load plugin: %S failed.");
}

bool ZvInputHardwareUser::openDevice()
{
    if (sourceDescription_) {
        std::lock_guard lock(hidMutex_);
        sourcePort_ = MidiPort::ZvSourceMidiPort::portWithSource(sourceDescription_.get(), this);
        if (!sourcePort_) {
            fail(text(u"Could not open midi input port"));
            return false;
        }
        if (destinationDescription_) {
            ZvObjectPtr<MidiPort::ZvTargetMidiPort> output =
                MidiPort::ZvTargetMidiPort::portWithDestination(destinationDescription_.get());
            // Input may already answer through it.
            if (outputLock_) outputLock_->lock();
            targetPort_ = std::move(output);
            if (outputLock_) outputLock_->unlock();
        }
    } else if (hidDevicePath_) {
        std::lock_guard lock(hidMutex_);
        hidDevice_ = Hid::ZvHid::hidWithDevice(hidDevicePath_.get());
        if (!hidDevice_) {
            fail(text(u"Could not open hid port"));
            return false;
        }
        hidDevice_->setDelegate(this);
        hidDevice_->start();
    }
    return true;
}

void ZvInputHardwareUser::runLoop()
{
    int32_t idleCounter = 0;
    // A stop that came while the thread set `running` is seen here too.
    while (running_.load() && !stopRequested_.load()) {
        Threads::ZvThread::processPendingMessages();
        // The changes the posted calls brought or made.
        runPendingEvents();
        Threads::ZvThread::sleepForTimeInterval(kLoopSleep);
        if (idleCounter == kIdlePasses - 1) {
            if (scriptStarted_.load() && callOnIdle_.load() && hasEntryPoint(ZvEntryPoint::idle) && takesInput()) {
                const double now = ZvPluginClock::now();
                callEntryPoint(
                    ZvEntryPoint::idle,
                    [](lua_State* state, void* context) {
                        lua_pushnumber(state, *static_cast<const double*>(context));
                        return 1;
                    },
                    const_cast<double*>(&now));
            }
            idleCounter = 0;
        } else {
            ++idleCounter;
        }
        if (targetPort_ && midiSafeMode_.load()) flushMidiOutQueue();
    }
}

void ZvInputHardwareUser::drainMidiOutQueue()
{
    const double end = steadySeconds() + kMidiDrainTimeLimit;
    // A given-up instance's devices are closed, or being closed, by another thread.
    while (!givenUp_.load() && targetPort_ && midiSafeMode_.load() && queuedMidiMessages() > 0 &&
           steadySeconds() < end) {
        flushMidiOutQueue();
        Threads::ZvThread::sleepForTimeInterval(kLoopSleep);
    }
}

void ZvInputHardwareUser::fail(ZvObjectPtr<ZvString> message)
{
    errorText_ = std::move(message);
    failed_ = true;
}

void ZvInputHardwareUser::closeDevices()
{
    ZvObjectPtr<Hid::ZvHid> device;
    ZvObjectPtr<MidiPort::ZvSourceMidiPort> input;
    {
        // stop() or a wait giving the instance up on the GUI thread, or the thread's clean-up.
        std::lock_guard lock(hidMutex_);
        device = std::move(hidDevice_);
        input = std::move(sourcePort_);
    }
    if (device) device->stop();
    device.reset();
    // Waits for a delivery under way.
    input.reset();
    if (outputLock_) outputLock_->lock();
    targetPort_.reset();
    if (outputLock_) outputLock_->unlock();
}

ZvObjectPtr<Hid::ZvHid> ZvInputHardwareUser::heldHidDevice()
{
    std::lock_guard lock(hidMutex_);
    return hidDevice_;
}

void ZvInputHardwareUser::cleanUp()
{
    if (eventListener_) {
        eventListener_->removeAllEventTypes();
        eventListener_.reset();
    }
    listenedEvents_.clear();
    pendingEvents_.clear();
    closeDevices();
    if (luaState_) {
        // Closing runs the collectors of what the map holds, with Lua's hooks off: it gets the
        // grace of a script call whose abort is due at once.
        scriptDeadline_ = steadySeconds();
        enterScript();
        lua_close(luaState_);
        leaveScript();
        scriptDeadline_ = 0.0;
        luaState_ = nullptr;
    }
    closed_ = true;
    if (failed_) {
        conditionLock_->unlockWithCondition(1);
        wakeGuiWait();
    }
}

bool ZvInputHardwareUser::hasEntryPoint(ZvEntryPoint entry) const noexcept
{
    return callbackSet_[size_t(entry)].load();
}

bool ZvInputHardwareUser::callEntryPoint(ZvEntryPoint entry, int32_t (*pushArguments)(lua_State*, void*), void* context)
{
    if (!luaState_ || !hasEntryPoint(entry)) return false;
    lua_State* state = luaState_;
    const int top = lua_gettop(state);
    ZvEntryCall call{callbackNames_[size_t(entry)].c_str(), instanceIndex_, pushArguments, context, false};
    enterScript();
    lua_cpcall(state, &callGlobalFunction, &call);
    leaveScript();
    resetAbortHook();
    lua_settop(state, top);
    runPendingEvents();
    return call.called;
}

bool ZvInputHardwareUser::takesInput() const noexcept
{
    // Only a test run holds the instance against input: a callback or the idle call under way
    // on the thread does not, so input that comes meanwhile is never lost.
    if (givenUp_.load()) return false;
    return !(testRunUnderWay_.load() && driver_ && driver_->wizardOpen());
}

void ZvInputHardwareUser::postLearnData(int32_t inputType, int32_t cookie, const uint8_t* bytes, size_t length)
{
    if (!driver_ || closed_.load() || !takesInput()) return;
    driver_->postLearnData(this, instanceIndex_, inputType, cookie, bytes, length);
}

void ZvInputHardwareUser::runPostedEntry(ZvEntryPoint entry, int32_t (*pushArguments)(lua_State*, void*),
                                         ZvObject* arguments)
{
    // Changes that reached the thread before this input are the map's first: its handlers keep
    // state the input's callback may use.
    runPendingEvents();
    if (!takesInput() || closed_.load()) return;
    callEntryPoint(entry, pushArguments, arguments);
}

namespace {

// A check posted to the instance thread, which the waiter may withdraw until the thread takes it.
class ZvPostedCheck final : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPostedCheck", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    enum class State { waiting, running, done, withdrawn };

    explicit ZvPostedCheck(std::function<void()> check) : check_(std::move(check)) {}

    // On the instance thread: runs the check unless it was withdrawn.
    void run()
    {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::waiting) return;
            state_ = State::running;
        }
        check_();
        std::lock_guard lock(mutex_);
        state_ = State::done;
        check_ = nullptr;
        changed_.notify_all();
    }

    // Waits until the check ran, up to `seconds` for the thread to take it; a check not taken by
    // then is withdrawn, one under way waited for to its end. True when it ran.
    bool wait(double seconds)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [this] { return state_ != State::waiting; });
        if (state_ == State::waiting) {
            state_ = State::withdrawn;
            check_ = nullptr;
            return false;
        }
        changed_.wait(lock, [this] { return state_ == State::done; });
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::waiting;
    std::function<void()> check_;
};

} // namespace

int32_t ZvInputHardwareUser::runPostedCheck(ZvObject* arguments, ZvObject*)
{
    static_cast<ZvPostedCheck*>(arguments)->run();
    return 0;
}

bool ZvInputHardwareUser::runOnInstanceThread(const std::function<void(lua_State*)>& check, double seconds)
{
    if (!instanceThread_ || !running_.load()) return false;
    auto posted = ZvObjectPtr<ZvPostedCheck>::adopt(new ZvPostedCheck([this, &check] { check(luaState_); }));
    if (!instanceThread_->postSelector(&runPostedCheck, posted.get(), this)) return false;
    return posted->wait(seconds);
}

std::optional<std::string> testRunErrorText(std::string_view luaMessage)
{
    constexpr std::string_view fileEnd = ".$$$:";
    const size_t file = luaMessage.find(fileEnd);
    if (file == std::string_view::npos) return std::nullopt;
    const size_t lineEnd = luaMessage.find(':', file + fileEnd.size());
    if (lineEnd == std::string_view::npos) return std::nullopt;
    return std::string(luaMessage.substr(lineEnd + 1));
}

bool ZvInputHardwareUser::runScriptFileAndWait(const ZvString* path, bool reportErrors)
{
    // Only while the wizard is open does the thread raise the condition this waits for.
    if (!path || !driver_ || !driver_->wizardOpen() || !instanceThread_ || !running_.load()) return false;
    // A callback that does not end would hold the wizard: everything the map runs from now until
    // the run is over (callbacks and changes ahead of it, the test script and the changes it
    // makes) shares the load's limit, counted once from here.
    const double deadline = steadySeconds() + kLoadTimeLimit;
    ZvObjectPtr<ZvArray> arguments =
        arrayOf({path, ZvNumber::numberWithBool(reportErrors).get(), number(deadline).get()});
    // The map's calls into the program are run here while this waits (the test script's as the
    // program answers them outside a test run); one already waiting for this thread when the
    // wait begins is refused by the host.
    const ZvHostWaitScope waiting(host_);
    setGuiWaits(true);
    wizardWaitDeadline_ = deadline;
    bool ran = false;
    if (instanceThread_->postSelector(&runTestScriptPosted, arguments.get(), this)) {
        // A stopping instance skips the request: the wait looks at `running` between slices so
        // that the wizard is not left hanging, and gives the instance up when a script runs on
        // past its abort.
        for (;;) {
            const uint64_t seen = guiWakes();
            if (conditionLock_->tryLockWhenCondition(1)) {
                conditionLock_->unlockWithCondition(0);
                ran = true;
                break;
            }
            if (!running_.load() || closed_.load() || giveUpIfOverdue()) break;
            serveGuiCalls(seen, kWaitSlice);
        }
    }
    wizardWaitDeadline_ = 0.0;
    setGuiWaits(false);
    return ran;
}

int32_t ZvInputHardwareUser::runTestScriptPosted(ZvObject* arguments, ZvObject* object)
{
    auto* instance = static_cast<ZvInputHardwareUser*>(object);
    if (instance->stopRequested_.load()) return 0;
    auto* values = static_cast<ZvArray*>(arguments);
    const std::string path = utf8Of(static_cast<ZvString*>(values->objectAtIndex(0)));
    const bool reportErrors = static_cast<ZvNumber*>(values->objectAtIndex(1))->boolValue();
    double deadline = static_cast<ZvNumber*>(values->objectAtIndex(2))->doubleValue();
    // The run's own code has no limit of its own: it runs under the wait's, so a map that spent
    // it ahead of the run has its test script aborted instead of holding the wizard longer.
    instance->scriptDeadline_ = deadline;
    // Changes that came before the run are handled before it, in the order they came: a handler
    // that does not end is aborted.
    instance->runPendingEvents();
    const bool wizard = !instance->givenUp_.load() && instance->driver_ && instance->driver_->wizardOpen();
    if (wizard) instance->conditionLock_->lockWhenCondition(0);
    instance->testRunUnderWay_ = true;
    if (!instance->closed_.load()) instance->runTestScript(path, reportErrors);
    instance->testRunUnderWay_ = false;
    instance->scriptDeadline_ = 0.0;
    // What the map runs after the run is not held to its limit (a later wait's is left alone).
    instance->wizardWaitDeadline_.compare_exchange_strong(deadline, 0.0);
    if (wizard) {
        instance->conditionLock_->unlockWithCondition(1);
        instance->wakeGuiWait();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The map's calls that the GUI thread runs for it

bool ZvInputHardwareUser::guiCallsEnd() const noexcept
{
    return stopRequested_.load() || closed_.load() || givenUp_.load();
}

std::optional<bool> ZvInputHardwareUser::handToGuiThread(const std::function<void()>& work, bool post)
{
    std::unique_lock lock(guiCallMutex_);
    if (!guiWaits_ && !post) return std::nullopt;
    if (guiCallsEnd()) return false;
    guiCall_ = &work;
    guiCallTaken_ = false;
    guiCallDone_ = false;
    if (!guiWaits_) {
        lock.unlock();
        const bool posted = creatorThread_ && creatorThread_->postSelector(&serveGuiCallPosted, this, nullptr);
        lock.lock();
        if (!posted && !guiCallTaken_) {
            guiCall_ = nullptr;
            return false;
        }
    }
    guiCallChanged_.notify_all();
    // A call the GUI thread took is waited for to its end: it refers to this thread's values.
    guiCallChanged_.wait(lock, [this] { return guiCallDone_ || (!guiCallTaken_ && guiCallsEnd()); });
    const bool ran = guiCallDone_;
    guiCall_ = nullptr;
    guiCallTaken_ = false;
    guiCallDone_ = false;
    return ran;
}

bool ZvInputHardwareUser::callHost(const std::function<void()>& call)
{
    if (const std::optional<bool> handed = handToGuiThread(call, false)) return *handed;
    call();
    return true;
}

bool ZvInputHardwareUser::callOnGuiThread(const std::function<void()>& work)
{
    return handToGuiThread(work, true).value_or(false);
}

void ZvInputHardwareUser::runGuiCall(std::unique_lock<std::mutex>& lock)
{
    if (!guiCall_ || guiCallTaken_) return;
    const std::function<void()>* call = guiCall_;
    guiCallTaken_ = true;
    lock.unlock();
    (*call)();
    lock.lock();
    guiCallDone_ = true;
    guiCallChanged_.notify_all();
}

void ZvInputHardwareUser::setGuiWaits(bool waits)
{
    std::unique_lock lock(guiCallMutex_);
    // A call handed over as the wait ended is still this wait's.
    if (!waits) runGuiCall(lock);
    guiWaits_ = waits;
}

uint64_t ZvInputHardwareUser::guiWakes()
{
    std::lock_guard lock(guiCallMutex_);
    return guiWakes_;
}

void ZvInputHardwareUser::serveGuiCalls(uint64_t seen, double seconds)
{
    std::unique_lock lock(guiCallMutex_);
    guiCallChanged_.wait_for(lock, std::chrono::duration<double>(seconds), [this, seen] {
        return (guiCall_ && !guiCallTaken_) || guiWakes_ != seen;
    });
    runGuiCall(lock);
}

void ZvInputHardwareUser::wakeGuiWait()
{
    std::lock_guard lock(guiCallMutex_);
    ++guiWakes_;
    guiCallChanged_.notify_all();
}

int32_t ZvInputHardwareUser::serveGuiCallPosted(ZvObject* object, ZvObject*)
{
    auto* instance = static_cast<ZvInputHardwareUser*>(object);
    std::unique_lock lock(instance->guiCallMutex_);
    instance->runGuiCall(lock);
    return 0;
}

void ZvInputHardwareUser::runTestScript(const std::string& path, bool reportErrors)
{
    if (!luaState_) return;
    const int top = lua_gettop(luaState_);
    std::string message;
    enterScript();
    const int status = runScriptText(luaState_, path, message);
    leaveScript();
    resetAbortHook();
    runPendingEvents();
    if (status != 0 && reportErrors && !givenUp_.load()) {
        if (const std::optional<std::string> shown = testRunErrorText(message))
            postMessageBox(text(u"Error").get(), stringFromUtf8(*shown).get(), true);
    }
    lua_settop(luaState_, top);
}

// ---------------------------------------------------------------------------------------------
// Input

void ZvInputHardwareUser::midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets,
                                                    MidiPort::ZvSourceMidiPort*)
{
    if (closed_.load()) return;
    parse(packets);
}

void ZvInputHardwareUser::postShortMidiToScript(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2)
{
    ZvObjectPtr<ZvArray> arguments =
        arrayOf({number(timeStamp).get(), number(status).get(), number(data1).get(), number(data2).get()});
    instanceThread_->performSelector(&deliverShortMidi, arguments.get(), this);
}

int32_t ZvInputHardwareUser::deliverShortMidi(ZvObject* arguments, ZvObject* object)
{
    static_cast<ZvInputHardwareUser*>(object)->runPostedEntry(
        ZvEntryPoint::shortMidi,
        [](lua_State* state, void* context) {
            auto* values = static_cast<ZvArray*>(context);
            for (uint32_t at = 0; at < 4; ++at)
                lua_pushnumber(state, static_cast<ZvNumber*>(values->objectAtIndex(at))->doubleValue());
            return 4;
        },
        arguments);
    return 0;
}

void ZvInputHardwareUser::handleSysex(double timeStamp, uint8_t manufacturerId, const uint8_t* data, size_t count)
{
    if (closed_.load()) return;
    postLearnData(kLearnInputMidi, manufacturerId, data, count);
    if (!takesInput()) return;
    if (scriptStarted_.load() && (hasEntryPoint(ZvEntryPoint::sysex) || monitorWindow_.load())) {
        ZvObjectPtr<ZvArray> arguments = arrayOf({number(timeStamp).get(), number(manufacturerId).get(),
                                                  ZvData::dataWithBytes(data, uint32_t(count)).get()});
        instanceThread_->performSelector(&deliverSysex, arguments.get(), this);
    }
}

namespace {

// Pushes the count of a byte block and its bytes.
int32_t pushBytes(lua_State* state, const ZvData* data)
{
    lua_pushinteger(state, data->length());
    for (uint32_t at = 0; at < data->length(); ++at)
        lua_pushinteger(state, data->bytes()[at]);
    return int32_t(data->length()) + 1;
}

} // namespace

int32_t ZvInputHardwareUser::deliverSysex(ZvObject* arguments, ZvObject* object)
{
    static_cast<ZvInputHardwareUser*>(object)->runPostedEntry(
        ZvEntryPoint::sysex,
        [](lua_State* state, void* context) {
            auto* values = static_cast<ZvArray*>(context);
            lua_pushnumber(state, static_cast<ZvNumber*>(values->objectAtIndex(0))->doubleValue());
            lua_pushinteger(state, static_cast<ZvNumber*>(values->objectAtIndex(1))->intValue());
            if (!lua_checkstack(state, int(static_cast<ZvData*>(values->objectAtIndex(2))->length()) + 4)) return 2;
            return 2 + pushBytes(state, static_cast<ZvData*>(values->objectAtIndex(2)));
        },
        arguments);
    return 0;
}

void ZvInputHardwareUser::postHidToScript(uint32_t cookie, const ZvData* data)
{
    ZvObjectPtr<ZvArray> arguments = arrayOf({number(cookie).get(), data});
    instanceThread_->performSelector(&deliverHid, arguments.get(), this);
}

int32_t ZvInputHardwareUser::deliverHid(ZvObject* arguments, ZvObject* object)
{
    static_cast<ZvInputHardwareUser*>(object)->runPostedEntry(
        ZvEntryPoint::hid,
        [](lua_State* state, void* context) {
            auto* values = static_cast<ZvArray*>(context);
            lua_pushinteger(state, static_cast<ZvNumber*>(values->objectAtIndex(0))->intValue());
            if (!lua_checkstack(state, int(static_cast<ZvData*>(values->objectAtIndex(1))->length()) + 4)) return 1;
            return 1 + pushBytes(state, static_cast<ZvData*>(values->objectAtIndex(1)));
        },
        arguments);
    return 0;
}

void ZvInputHardwareUser::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event || givenUp_.load()) return;
    // Whatever told the change on this thread, the map's own call into the program or the
    // program's code between the map's calls, is inside the unit's notify: a handler run here
    // would hold the unit's listeners for as long as it runs.
    const int32_t round = raisedRound_;
    if (round > kOwnChangeRounds) return;
    if (round > 0) {
        // An echo of a change still waiting adds nothing the handler will not see.
        for (ZvPendingEvent& waiting : pendingEvents_) {
            ZvAudioUnitEvent& same = waiting.event;
            if (waiting.round > 0 && same.kind == event->kind && same.unit == event->unit && same.id == event->id &&
                same.scope == event->scope && same.element == event->element) {
                same.value = event->value;
                return;
            }
        }
    }
    pendingEvents_.push_back({*event, round});
    if (pendingEvents_.size() > mostPendingEvents_.load()) mostPendingEvents_ = pendingEvents_.size();
}

void ZvInputHardwareUser::runPendingEvents()
{
    // The outermost run takes what the handlers queue meanwhile, after what came before.
    if (runningPendingEvents_ || scriptDepth_.load() > 0) return;
    runningPendingEvents_ = true;
    while (!pendingEvents_.empty() && !givenUp_.load()) {
        const ZvPendingEvent pending = pendingEvents_.front();
        pendingEvents_.pop_front();
        raisedRound_ = pending.round + 1;
        deliverEvent(pending.event);
        raisedRound_ = 0;
    }
    runningPendingEvents_ = false;
}

void ZvInputHardwareUser::deliverEvent(const ZvAudioUnitEvent& delivered)
{
    if (givenUp_.load() || !host_ || !host_->graph()) return;
    const ZvAudioUnitEvent* event = &delivered;
    ZvAudioUnitGraph* graph = host_->graph();
    int32_t element = -1;
    for (uint32_t index = 0; index < 6; ++index) {
        if (graph->controller(index) == event->unit) {
            element = int32_t(index);
            break;
        }
    }
    if (element < 0) return;
    struct Values
    {
        int32_t element;
        const ZvAudioUnitEvent* event;
    } values{element, event};
    if (event->kind == kZvAudioUnitEventParameterChange) {
        callEntryPoint(
            ZvEntryPoint::parameterChange,
            [](lua_State* state, void* context) {
                const auto* v = static_cast<const Values*>(context);
                lua_pushinteger(state, v->element);
                lua_pushinteger(state, lua_Integer(v->event->id));
                lua_pushinteger(state, lua_Integer(v->event->scope));
                lua_pushinteger(state, lua_Integer(v->event->element));
                lua_pushnumber(state, v->event->value);
                return 5;
            },
            &values);
    } else if (event->kind == kZvAudioUnitEventPropertyChange) {
        callEntryPoint(
            ZvEntryPoint::propertyChange,
            [](lua_State* state, void* context) {
                const auto* v = static_cast<const Values*>(context);
                lua_pushinteger(state, v->element);
                lua_pushinteger(state, lua_Integer(v->event->id));
                lua_pushinteger(state, lua_Integer(v->event->scope));
                lua_pushinteger(state, lua_Integer(v->event->element));
                return 4;
            },
            &values);
    }
}

// ---------------------------------------------------------------------------------------------
// Output

void ZvInputHardwareUser::sendShortMidi(int32_t status, int32_t data1, int32_t data2)
{
    const ZvMidiMessage message{uint8_t(status), uint8_t(data1), uint8_t(data2)};
    sendShortMidi(&message, 1);
}

void ZvInputHardwareUser::sendShortMidi(const ZvMidiMessage* messages, size_t count)
{
    if (!outputLock_ || count == 0) return;
    outputLock_->lock();
    if (!targetPort_) {
        outputLock_->unlock();
        return;
    }
    if (midiSafeMode_.load()) {
        midiOutQueue_.insert(midiOutQueue_.end(), messages, messages + count);
        if (midiOutQueue_.size() > kMidiQueueLimit)
            midiOutQueue_.erase(midiOutQueue_.begin(),
                                midiOutQueue_.begin() + std::ptrdiff_t(midiOutQueue_.size() - kMidiQueueLimit));
        outputLock_->unlock();
        return;
    }
    for (size_t at = 0; at < count; ++at)
        targetPort_->sendShortMessage(messages[at].status, messages[at].data1, messages[at].data2);
    outputLock_->unlock();
    Threads::ZvThread::yield();
}

void ZvInputHardwareUser::flushMidiOutQueue()
{
    const double now = ZvPluginClock::now();
    if (now - lastQueueSend_ < kMidiQueueSpacing) return;
    outputLock_->lock();
    if (midiOutQueue_.empty() || !targetPort_) {
        outputLock_->unlock();
        return;
    }
    lastQueueSend_ = now;
    const ZvMidiMessage message = midiOutQueue_.front();
    midiOutQueue_.erase(midiOutQueue_.begin());
    targetPort_->sendShortMessage(message.status, message.data1, message.data2);
    outputLock_->unlock();
}

namespace {

constexpr uint32_t kReportTimeoutMs = 500;

// The instance's MIDI output (queued in safe mode), HID device and mixer, for the displays.
// A call's messages go out together, under one hold of the output lock.
class ZvInstanceDisplayTarget final : public ZvDisplayTarget
{
public:
    ZvInstanceDisplayTarget(ZvInputHardwareUser& instance, bool hasMidi, Hid::ZvHid* device, ZvInputHost* host)
        : instance_(instance), hasMidi_(hasMidi), device_(device), host_(host)
    {
    }
    ~ZvInstanceDisplayTarget() override { flush(); }
    bool hasMidiOutput() override { return hasMidi_; }
    bool hasHidOutput() override { return device_ != nullptr; }
    void sendShort(int32_t status, int32_t data1, int32_t data2) override
    {
        if (count_ == messages_.size()) flush();
        messages_[count_++] = {uint8_t(status), uint8_t(data1), uint8_t(data2)};
    }
    void flush()
    {
        instance_.sendShortMidi(messages_.data(), count_);
        count_ = 0;
    }
    void writeReport(const ZvDisplayReport& report) override
    {
        device_->write(report.data(), uint32_t(report.size()), kReportTimeoutMs);
    }
    double sampleRate() override
    {
        ZvAudioUnitGraph* graph = host_ ? host_->graph() : nullptr;
        ZvAudioUnit* mixer = graph ? graph->controller(kMixerElement) : nullptr;
        float rate = 0.0f;
        uint32_t offset = 0;
        if (!mixer || !mixer->getScheduledParameter(MixerParameter_SampleRate, 0, 0, &rate, &offset)) return 0.0;
        return rate;
    }

private:
    ZvInputHardwareUser& instance_;
    bool hasMidi_;
    Hid::ZvHid* device_;
    ZvInputHost* host_;
    // Enough for the longest call: a 16-place text row.
    std::array<ZvMidiMessage, 32> messages_{};
    size_t count_ = 0;
};

} // namespace

void ZvInputHardwareUser::displayOut(int32_t displayId, int32_t action,
                                     const std::array<ZvDisplaySlot, kDisplaySlots>& parameters)
{
    const ZvObjectPtr<Hid::ZvHid> device = heldHidDevice();
    ZvInstanceDisplayTarget target(*this, targetPort_ != nullptr, device.get(), host_);
    display_.output(controllerModel_.load(), displayId, action, parameters, target);
}

bool ZvInputHardwareUser::scriptMayOutput() const noexcept
{
    return (running_.load() || shutDownEntryRunning_.load()) && !closed_.load();
}

size_t ZvInputHardwareUser::queuedMidiMessages()
{
    if (!outputLock_) return 0;
    outputLock_->lock();
    const size_t count = midiOutQueue_.size();
    outputLock_->unlock();
    return count;
}

// ---------------------------------------------------------------------------------------------
// Lists published by swap: input threads read a snapshot without a lock.

std::optional<std::vector<ZvDataFilter>> dataFiltersAfter(const std::vector<ZvDataFilter>& filters, int32_t byteIndex,
                                                          int32_t range)
{
    if (byteIndex < 0 || range < 0) return std::nullopt;
    std::vector<ZvDataFilter> list = filters;
    if (range > 0) {
        for (const ZvDataFilter& filter : list) {
            if (filter.byteIndex == byteIndex && filter.range == range) return std::nullopt;
        }
        list.push_back({byteIndex, range});
    } else {
        auto found = std::find_if(list.begin(), list.end(),
                                  [&](const ZvDataFilter& filter) { return filter.byteIndex == byteIndex; });
        if (found == list.end()) return std::nullopt;
        list.erase(found);
    }
    return list;
}

bool ZvInputHardwareUser::addDataFilter(int32_t byteIndex, int32_t range)
{
    std::optional<std::vector<ZvDataFilter>> changed = dataFiltersAfter(*dataFilters_.load(), byteIndex, range);
    if (!changed) return false;
    dataFilters_.store(std::make_shared<const std::vector<ZvDataFilter>>(std::move(*changed)));
    return true;
}

std::vector<ZvDataFilter> ZvInputHardwareUser::dataFilters() const
{
    return *dataFilters_.load();
}
std::vector<ZvDirectConnection> ZvInputHardwareUser::directConnections() const
{
    return *directConnections_.load();
}
std::vector<ZvHidButton> ZvInputHardwareUser::hidButtons() const
{
    return *hidButtons_.load();
}

// ---------------------------------------------------------------------------------------------
// Message boxes

void ZvInputHardwareUser::postMessageBox(const ZvString* caption, const ZvString* message, bool isError)
{
    if (!creatorThread_ || boxOpen_.exchange(true)) return;
    ZvObjectPtr<ZvArray> arguments =
        arrayOf({caption, message ? message : ZvString::string().get(), ZvNumber::numberWithBool(isError).get()});
    if (!creatorThread_->postSelector(&showBoxOnGuiThread, arguments.get(), this)) boxOpen_ = false;
}

int32_t ZvInputHardwareUser::showBoxOnGuiThread(ZvObject* arguments, ZvObject* object)
{
    auto* instance = static_cast<ZvInputHardwareUser*>(object);
    auto* values = static_cast<ZvArray*>(arguments);
    const bool isError = static_cast<ZvNumber*>(values->objectAtIndex(2))->boolValue();
    if (!(isError && instance->closed_.load()))
        showHostMessageBox(nullptr, static_cast<ZvString*>(values->objectAtIndex(0)),
                           static_cast<ZvString*>(values->objectAtIndex(1)), isError, false);
    instance->boxOpen_ = false;
    return 0;
}

} // namespace Zelvora::UserInput
