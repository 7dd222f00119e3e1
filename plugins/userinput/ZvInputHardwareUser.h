// ZvInputHardwareUser: one running controller of the user-mapping plug-in: one enabled map bound
// to one MIDI input (with an optional output) or one HID device. Its own thread owns the map's
// Lua state: it loads the system scripts and the map, opens the device and then calls the map's
// entry points for input, engine changes and idle time. Input threads only parse and post; the
// GUI thread creates, stops and ticks the instance.
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvLock.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvSharedSnapshot.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/framework/ZvMidiParser.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/ZvTargetMidiPort.h"
#include "plugins/framework/hid/ZvHid.h"
#include "plugins/framework/hid/ZvHidDelegate.h"
#include "plugins/userinput/ZvControllerDisplay.h"
#include "plugins/userinput/ZvDataMonitorModel.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora::UserInput {

class ZvInputDriverUser;
class ZvDataMonitorWindow;
struct ZvInputLib;

// The script's entry points, in the order InputLib.Init reads their keys.
enum class ZvEntryPoint : int32_t
{
    shortMidi,
    sysex,
    hid,
    appStart,
    appShutDown,
    parameterChange,
    propertyChange,
    idle,
    userEvent,
};
inline constexpr size_t kEntryPoints = 9;
inline constexpr const char* kEntryPointKeys[kEntryPoints] = {"OnShortMidiFromController",
                                                              "OnSysexMidiFromController",
                                                              "OnHidDataFromController",
                                                              "OnAppStart",
                                                              "OnAppShutDown",
                                                              "OnParameterChange",
                                                              "OnPropertyChange",
                                                              "OnIdle",
                                                              "OnUserEvent"};

// At most this many messages wait in MIDI safe mode; one leaves per loop pass, 1 ms apart.
inline constexpr size_t kMidiQueueLimit = 5000;
inline constexpr double kMidiQueueSpacing = 0.001;
// OnIdle runs on every 25th pass of the 1 ms loop.
inline constexpr int32_t kIdlePasses = 25;
inline constexpr double kLoopSleep = 0.001;
// A script still loading after this long is aborted.
inline constexpr double kLoadTimeLimit = 10.0;
// The shut-down entry point gets this long.
inline constexpr double kShutDownTimeLimit = 2.0;
// The drain of the safe-mode queue after the shut-down entry has a bound of its own: a full queue
// at its pace, four times over: on a loaded machine the loop's 1 ms sleeps run long, and a pass
// that wakes a little early waits a second one before it sends.
inline constexpr double kMidiDrainTimeLimit = 4.0 * double(kMidiQueueLimit) * kMidiQueueSpacing;
// How long start waits for the thread beyond the load's limit before it stops the instance.
inline constexpr double kStartWaitMargin = 5.0;
// An aborted script ends at its next instruction or call; only a library function that runs on
// (a pattern that backtracks for ever) keeps it (a call into the host is bounded by the host). A wait that sees the script still running this
// long after its abort was due gives the instance up.
inline constexpr double kAbortGrace = 1.0;
// The most memory a map's Lua state may hold; past it allocations fail with Lua's memory error.
inline constexpr size_t kScriptMemoryLimit = size_t(256) << 20;
// Deepest table nesting a script value may have when it becomes a dictionary.
inline constexpr int32_t kMaxTableDepth = 32;
inline constexpr double kDefaultJogFactor = 200.0;
// Element ids: 0-2 decks, 3 library, 4 mixer, 5 master.
inline constexpr int32_t kEngineControllers = 6;
inline constexpr int32_t kHighestPlayerElement = 3;
// The motor on/off message of the motorised units (data2 127 on, 0 off).
inline constexpr int32_t kMotorControl = 102;
// A change the map's change handler makes to what it listens to is told to the handler again, one
// round further on; a chain of such echoes ends after this many rounds (the rest is dropped, as
// an error in a callback is), about as deep as Lua's C-call limit let the nested calls go.
inline constexpr int32_t kOwnChangeRounds = 100;

struct ZvDataFilter
{
    int32_t byteIndex;
    int32_t range;
};

struct ZvHidButton
{
    int32_t instance;
    int32_t cookie;
    int32_t byteIndex;
    int32_t mask;
};

struct ZvDirectConnection
{
    int32_t code;
    int32_t data1;
    int32_t data2;
    int32_t shiftCode;
    int32_t shiftData;
    int32_t shiftExtra;
    int32_t config;
    int32_t instance;
    int32_t type;
    int32_t deck;
    int32_t parameterId;
    int32_t scope;
    int32_t element;
    float value;
    bool hasValue;
};

// The motor-platter state of one deck: what the scripts set through the engine parameters and
// what the jog, touch and period messages of the motorised units and the tick keep.
struct ZvPlatterDeck
{
    bool emulationEnabled = false;
    bool motorOn = false;
    float motorSpeed = 0.0f;
    int32_t motorDirection = 0;
    bool skipStartDelay = false;
    double speedCorrection = 1.0;
    // The two 21-bit platter periods the S3700 sends, and the speeds made of them.
    int32_t periodA = 0;
    int32_t periodB = 0;
    float speedA = 0.0f;
    float speedB = 0.0f;
    int32_t touchDirection = 0;
    int32_t jogDirection = 0;
    int32_t steadyCount = 0;
    float cueGain = 0.0f;
    bool cueHeld = false;
    // The tick's copy of jogCount: whether the platter moved since the previous tick.
    int32_t lastJogCount = 0;
    int32_t jogCount = 0;
    int32_t touchCount = 0;
    int32_t lastCountGap = 0;
    int32_t motionScore = 0;
    int32_t scratchHold = 0;
    int32_t scratchCounter = 0;
    float scratchSpeedScale = 0.0f;
    int32_t releaseCountdown = 0;
};
inline constexpr size_t kPlatterDecks = 4;

// Per cookie: the last data handed on and the reference of the data filters.
struct ZvHidReportState
{
    uint32_t cookie = 0;
    ZvObjectPtr<ZvData> lastData; // null until the cookie's first report was handed on
    bool hasFilterReference = false;
    std::vector<uint8_t> filterReference;
};

// A filter list after one change: the pair added (range above 0, not twice) or the first filter
// of its byte index removed (range 0). None when the list would stay as it is (negative values
// change nothing).
std::optional<std::vector<ZvDataFilter>> dataFiltersAfter(const std::vector<ZvDataFilter>& filters, int32_t byteIndex,
                                                          int32_t range);

// A shift key or last message: {status or cookie, lookup id or byte index, 0 or id}.
using ZvKeyRecord = std::array<int32_t, 3>;
inline constexpr size_t kKeyRecords = 5; // indexed by the active player, 1 to 4

// The part of a failed test script's Lua message the wizard shows: what follows the file name
// (ending ".$$$:"), the line number and its ":". None when the message does not name such a file.
std::optional<std::string> testRunErrorText(std::string_view luaMessage);

struct ZvMidiMessage
{
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

class ZvInputHardwareUser final : public MidiPort::ZvSourceMidiPortDelegate,
                                  public MidiPort::ZvMidiParser,
                                  public Hid::ZvHidDelegate,
                                  public AudioUnit::ZvAudioUnitEventDelegate,
                                  public Threads::ZvThreadDelegate,
                                  public ZvObject
{
public:
    // A call into the host's controllers from the map's code: the host bounds its own waits (a
    // library command waits for the GUI thread, which may be the one waiting here), and a thread
    // given up inside one would go on in the host while it is torn down. No wait gives the
    // instance up until the call returns; false, and no call, once it is given up. Instance thread.
    bool enterHostCall();
    void leaveHostCall();
    // Makes one such call. While the GUI thread waits for this map's script (its load, a wizard
    // test run) the call is handed to it and runs there at once: the program would otherwise have
    // it wait for the GUI thread, which waits for it. Otherwise it runs here. False when it did
    // not run: the GUI thread stopped waiting (the instance stops) before it took it. Instance
    // thread.
    bool callHost(const std::function<void()>& call);
    // Runs `work` on the GUI thread and waits for it: handed over when the GUI thread waits for
    // this map, posted to it otherwise. False, and never run, when the instance stops first
    // (nothing is handed over once the stop is asked for). Instance thread.
    bool callOnGuiThread(const std::function<void()>& work);

    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareUser", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // A constructed instance with every field at its initial value.
    static ZvObjectPtr<ZvInputHardwareUser> createInstance();

    // Start the thread and wait until it has loaded the scripts and opened the device. The
    // instance when it runs; null when it failed (its error shown in a box captioned "Error!").
    // GUI thread.
    ZvInputHardwareUser* initWithMidiPort(ZvInputDriverUser* driver, const ZvString* name, int32_t index,
                                          const ZvDictionary* source, const ZvDictionary* destination,
                                          const ZvString* mapPath, ZvInputHost* host);
    ZvInputHardwareUser* initWithHidDevice(ZvInputDriverUser* driver, const ZvString* name, int32_t index,
                                           const ZvString* devicePath, const ZvString* mapPath, ZvInputHost* host);

    // Clears `running`, stops the HID reading and waits for the thread to end. A script that is
    // still running kAbortGrace after its abort was due (stop, load, shut-down or test-run limit)
    // has the instance given up instead: its devices closed, nothing of the driver or host
    // reached again, and its thread left to end on its own, freeing the Lua state itself. GUI
    // thread.
    void stop();
    // Asks the thread to end without waiting for it (stop then waits): the driver asks all its
    // instances first, so that their scripts end side by side. GUI thread.
    void requestStop();
    // True once a wait gave the instance up.
    bool isGivenUp() const noexcept { return givenUp_.load(); }
    // True once the thread has run to its end (a given-up one too, later).
    bool hasThreadEnded() const;

    // Sends at once, or queues in MIDI safe mode. Any thread; nothing without an output.
    void sendShortMidi(int32_t status, int32_t data1, int32_t data2);
    // Several messages under one hold of the output lock, in order.
    void sendShortMidi(const ZvMidiMessage* messages, size_t count);
    // Sends the oldest queued message when 1 ms has passed since the last. Instance thread.
    void flushMidiOutQueue();

    // A data filter pair: added (range above 0, not twice) or the first of its byte index removed
    // (range 0). True when the list changed; negative values change nothing.
    bool addDataFilter(int32_t byteIndex, int32_t range);

    // ---- Set by instance creation from the map header (GUI thread, before input arrives).
    void setOnlyChangedData(bool value) noexcept { onlyChangedData_ = value; }
    void setMidiOmni(bool value) noexcept { midiOmni_ = value; }
    void setInstanceOmni(bool value) noexcept { instanceOmni_ = value; }
    void setJogFactor(double value) noexcept { jogFactor_ = value; }
    // The map header's control settings (button inversion, control configurations, jog wheel).
    void setControlSettings(const ZvMapHeader& header) { controlSettings_ = header; }
    const ZvMapHeader& controlSettings() const noexcept { return controlSettings_; }

    // The motor-platter emulation of the driven deck; the driver's tick, GUI thread.
    void tick();

    // ---- The data monitor (GUI thread unless noted)
    // Opens (once) or closes the instance's monitor window.
    void setDataWindowShown(bool visible);
    ZvDataMonitorWindow* monitorWindow() const noexcept { return monitorWindow_.load(); }
    // Hands a line to the open monitor on the GUI thread; nothing while it is closed. Any thread.
    void postMonitorLine(const std::string& line);
    bool showInData() const noexcept { return showInData_.load(); }
    bool showOutData() const noexcept { return showOutData_.load(); }
    bool callOnIdle() const noexcept { return callOnIdle_.load(); }
    void setShowInData(bool value) noexcept { showInData_ = value; }
    void setShowOutData(bool value) noexcept { showOutData_ = value; }
    void setCallOnIdle(bool value) noexcept { callOnIdle_ = value; }
    // The monitor's lines and the count since the last clear; the count survives the window.
    ZvDataMonitorModel& monitorModel() noexcept { return monitorModel_; }
    // The bytes of the monitor's Send: a message (or several) on the MIDI output, else a report
    // on the HID device, each with its line. False when there is nowhere to send.
    bool sendMonitorBytes(const std::vector<uint8_t>& bytes);
    const ZvString* mapPath() const noexcept { return mapPath_.get(); }
    ZvInputDriverUser* driver() const noexcept { return driver_; }

    // One InputLib.DisplayOut call on the instance's output. Instance thread.
    void displayOut(int32_t displayId, int32_t action, const std::array<ZvDisplaySlot, kDisplaySlots>& parameters);

    // ---- Read by the driver and tests.
    int32_t controllerModel() const noexcept { return controllerModel_.load(); }
    int32_t activePlayer() const noexcept { return activePlayer_.load(); }
    uint8_t midiLayer() const noexcept { return midiLayer_.load(); }
    ZvPlatterDeck platterDeck(size_t deck);
    ZvKeyRecord shiftKey();
    int32_t instanceIndex() const noexcept { return instanceIndex_; }
    const ZvString* name() const noexcept { return name_.get(); }
    const ZvString* errorText() const noexcept { return errorText_.get(); }
    bool failed() const noexcept { return failed_; }
    bool isRunning() const noexcept { return running_.load(); }
    bool isClosed() const noexcept { return closed_.load(); }
    double jogFactor() const noexcept { return jogFactor_.load(); }
    bool onlyChangedData() const noexcept { return onlyChangedData_.load(); }
    bool midiOmni() const noexcept { return midiOmni_.load(); }
    bool instanceOmni() const noexcept { return instanceOmni_.load(); }
    bool hasTargetPort() const noexcept { return targetPort_ != nullptr; }
    size_t queuedMidiMessages();
    std::vector<ZvDataFilter> dataFilters() const;
    std::vector<ZvDirectConnection> directConnections() const;
    std::vector<ZvHidButton> hidButtons() const;
    const ZvDictionary* sourceDescription() const noexcept { return sourceDescription_.get(); }
    const ZvDictionary* destinationDescription() const noexcept { return destinationDescription_.get(); }
    const ZvString* hidDevicePath() const noexcept { return hidDevicePath_.get(); }
    // Calls `check` on the instance thread with its Lua state and waits for it (tests and
    // benchmarks). False when the thread does not take it within `seconds`: it then never runs,
    // so `check` may refer to the caller's locals. Once taken it is waited for to its end.
    bool runOnInstanceThread(const std::function<void(lua_State*)>& check, double seconds = 20.0);

    // ---- The mapping wizard's test runs (GUI thread, only while the wizard is open)
    // Has the instance's thread load the script file (UTF-8 path) into its Lua state and run it
    // between its other work, and waits until it has. When the script fails and `reportErrors`
    // is set, its Lua message goes to one "Error" box (testRunErrorText). True once the thread
    // ran the file; false without the wizard open, or when the instance stopped before. While it
    // waits, this thread runs the map's calls into the program for it (callHost), and the host
    // refuses a call that was already waiting for this thread. What the map runs from the call
    // until the run is over, ahead of the script and in it, shares one load limit: a map that
    // spent it ahead has its script aborted.
    bool runScriptFileAndWait(const ZvString* path, bool reportErrors);

    // The instance whose Lua state this is (a coroutine of it too); null for another state.
    static ZvInputHardwareUser* instanceForLuaState(lua_State* state) noexcept;

    // ---- MIDI input (the input's thread)
    void portDidOpen(MidiPort::ZvSourceMidiPort*) override {}
    void portDidClose(MidiPort::ZvSourceMidiPort*) override {}
    void midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets,
                                   MidiPort::ZvSourceMidiPort* port) override;
    void handleSysex(double timeStamp, uint8_t manufacturerId, const uint8_t* data, size_t count) override;
    void handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2) override;
    // The DN-S3700's platter periods (CC 26-31) of the active deck.
    void handlePeriodMessage(uint8_t data1, uint8_t data2);

    // ---- HID input (the device's read thread)
    void reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length) override;

    // ---- Engine changes (the instance thread)
    // Queued, never handed to the map inside the unit that tells it: the map's handler runs once
    // the code on the thread has returned to the loop or once the map's own code has returned
    // (see pendingEvents_).
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;
    // The most engine changes that waited for the map's handler at once. Any thread.
    size_t mostPendingEvents() const noexcept { return mostPendingEvents_.load(); }

    // ---- Thread
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject* argument) override;

    ~ZvInputHardwareUser() override;

private:
    friend struct ZvInputLib;
    friend class ZvDataMonitorWindow;

    ZvInputHardwareUser() = default;
    static std::array<ZvPlatterDeck, kPlatterDecks> initialPlatterDecks();
    ZvInputHardwareUser* startAndWait(ZvInputDriverUser* driver, ZvInputHost* host);

    // The direct paths (input threads).
    // Sets a connection's parameter on deck m; the platter logic first for decks 0 to 3.
    void applyMidiConnection(const ZvDirectConnection& connection, int32_t deck, uint8_t kind, uint8_t data1,
                             uint8_t data2, float value);
    // The special deck parameters: true when they took the message (nothing else is set).
    bool specialParameter(const ZvDirectConnection& connection, int32_t deck, float value);
    void touchRing(int32_t deck, uint8_t data2);
    void jogWheel(int32_t deck, uint8_t data2);
    // The deck an active-player connection drives: 0 to 2.
    int32_t activeDeck() const noexcept;
    void setActivePlayerFromValue(float value);
    // Host access for the direct paths and the tick: 0 when the controller or value is missing.
    float deckValue(int32_t deck, uint32_t parameter, uint32_t element = 0);
    void setDeckParameter(int32_t deck, uint32_t parameter, uint32_t scope, uint32_t element, float value,
                          uint32_t offset);
    void setDeckValue(int32_t deck, uint32_t parameter, uint32_t element, float value, uint32_t offset = 0);
    // A connection's parameter, scope and element on the deck.
    void setConnectionValue(int32_t deck, const ZvDirectConnection& connection, float value);
    void motorFeedback(int32_t data2);
    // The filtered data to hand to the script; null when a connection took it or it is dropped.
    ZvObjectPtr<ZvData> handleHidReport(uint32_t cookie, const uint8_t* bytes, uint32_t count);
    void postHidToScript(uint32_t cookie, const ZvData* data);
    void postShortMidiToScript(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2);

    // Monitor window
    static int32_t showDataWindowOnGuiThread(ZvObject* arguments, ZvObject* instance);
    static int32_t appendMonitorLineOnGuiThread(ZvObject* arguments, ZvObject* instance);

    // Thread steps.
    void runThread();
    bool openLuaState();
    bool loadScripts();
    bool runScriptFile(const std::string& path, const char* failureFormat);
    bool openDevice();
    void runLoop();
    // Sends the safe-mode queue to its end at its pace, within kMidiDrainTimeLimit.
    void drainMidiOutQueue();
    void cleanUp();
    // Stops and releases the HID device and the MIDI ports. The thread's clean-up, or a wait
    // that gives the instance up.
    void closeDevices();
    void fail(ZvObjectPtr<ZvString> text);
    // The HID device, held for one write (a wait that gives the instance up may release it).
    ZvObjectPtr<Hid::ZvHid> heldHidDevice();

    // ---- Bounded waits on the thread (GUI thread).
    // The thread runs the map's code between these (nested calls count): only then may a wait
    // give the instance up. Instance thread.
    void enterScript();
    void leaveScript();
    // Steady-clock time since which the running script is to be aborted; 0 while it may go on.
    double abortDueSince() const noexcept;
    // Gives the instance up when the script overruns its abort by kAbortGrace; true when the
    // instance is (now or before) given up.
    bool giveUpIfOverdue();
    // Waits until the thread has ended (then joins it), or until it is given up (false).
    bool waitForThreadEnd();

    // Calls the map's change handler for one engine change of a listened unit.
    void deliverEvent(const AudioUnit::ZvAudioUnitEvent& event);
    // Delivers the queued engine changes in order, those queued meanwhile too, until none waits;
    // only outside the map's code. Instance thread.
    void runPendingEvents();

    // Calls the global function named for the entry point with `pushArguments`' values; false
    // when it is not a function. Errors inside are dropped. Engine changes the call raised on
    // this thread are delivered after it.
    bool callEntryPoint(ZvEntryPoint entry, int32_t (*pushArguments)(lua_State*, void*), void* context);
    bool hasEntryPoint(ZvEntryPoint entry) const noexcept;
    // Whether input may be taken now: not once given up, nor while the wizard is open and a
    // test run holds the instance (the instance drops input then). The instance's own thread
    // never meets a test run under way: it runs them.
    bool takesInput() const noexcept;
    // Hands a received message to the driver's learn-data delivery, unless a wizard test run
    // holds the instance. Input threads.
    void postLearnData(int32_t inputType, int32_t cookie, const uint8_t* bytes, size_t length);
    // A posted input's call of its entry point, under the wizard's lock rule; nothing once closed.
    void runPostedEntry(ZvEntryPoint entry, int32_t (*pushArguments)(lua_State*, void*), ZvObject* arguments);

    static int32_t deliverShortMidi(ZvObject* arguments, ZvObject* instance);
    static int32_t deliverSysex(ZvObject* arguments, ZvObject* instance);
    static int32_t deliverHid(ZvObject* arguments, ZvObject* instance);
    static int32_t runPostedCheck(ZvObject* arguments, ZvObject* instance);
    static int32_t runTestScriptPosted(ZvObject* arguments, ZvObject* instance);
    // ---- The GUI thread's waits for the map's script, which serve the map's calls meanwhile.
    // Hands `work` to the GUI thread and waits until it ran: to the GUI thread's wait for this
    // map, or, when `post` and it does not wait, through a posted call. None when not handed over
    // (no wait and not `post`); false when the instance stopped before the GUI thread took it.
    // Instance thread.
    std::optional<bool> handToGuiThread(const std::function<void()>& work, bool post);
    // Whether the GUI thread waits for this map and runs its calls. GUI thread.
    void setGuiWaits(bool waits);
    // The count of wakes: a wait reads it before it looks at what it waits for.
    uint64_t guiWakes();
    // Runs a call handed over, else waits up to `seconds` for one or for a wake after `seen`.
    // GUI thread.
    void serveGuiCalls(uint64_t seen, double seconds);
    // Tells a waiting GUI thread that the thread reached a step it may wait for, or that the
    // instance stops. Any thread.
    void wakeGuiWait();
    // Takes the call handed over, if it is still waiting, and runs it. Under guiCallMutex_.
    void runGuiCall(std::unique_lock<std::mutex>& lock);
    static int32_t serveGuiCallPosted(ZvObject* instance, ZvObject* unused);
    // The map's thread may hand nothing more over: the instance stops, closed or given up.
    bool guiCallsEnd() const noexcept;
    void runTestScript(const std::string& path, bool reportErrors);
    // GUI thread: one box of the instance at a time.
    static int32_t showBoxOnGuiThread(ZvObject* arguments, ZvObject* instance);
    // Hands a box to the GUI thread unless one of this instance is still open.
    void postMessageBox(const ZvString* caption, const ZvString* text, bool isError);
    // The hook, at every call and every 1000 instructions: aborts a script once the instance
    // stops, or a load, test run or shut-down that runs too long, before the next function it
    // calls. An abort cannot be caught by the script: the hook then looks at every instruction
    // and raises again until the script's stack has unwound.
    static void abortHook(lua_State* state, lua_Debug* debug);
    // Why the running script must end now, as a format for `seconds`; null while it may go on.
    const char* abortReason(int& seconds) const noexcept;
    // The allocator of the map's state: realloc and free, counted against kScriptMemoryLimit.
    static void* allocateScriptMemory(void* instance, void* block, size_t oldSize, size_t newSize) noexcept;
    // The hook back at its normal pace once a call has returned. Instance thread.
    void resetAbortHook();
    // Whether the script's own output (SendMidi, WriteHid) may reach the controller: while the
    // instance runs, and after the stop only from the shut-down entry; never once closed.
    bool scriptMayOutput() const noexcept;

    // Fields in the order of their roles: identity, device, flags, script, locks, lists.
    ZvObjectPtr<ZvString> mapPath_;
    int32_t instanceIndex_ = 0;
    ZvObjectPtr<ZvString> name_;
    ZvObjectPtr<MidiPort::ZvTargetMidiPort> targetPort_;
    ZvObjectPtr<Hid::ZvHid> hidDevice_;
    std::mutex hidMutex_; // the devices' opening, stopping and release
    std::atomic<bool> showInData_{true};
    std::atomic<bool> showOutData_{true};
    std::atomic<bool> callOnIdle_{true};
    std::atomic<double> jogFactor_{kDefaultJogFactor};
    std::atomic<bool> midiOmni_{false};
    std::atomic<bool> instanceOmni_{false};
    std::atomic<int32_t> controllerModel_{0};
    std::atomic<uint8_t> unitChannel_{0};
    std::atomic<uint8_t> midiLayer_{0};
    ZvObjectPtr<ZvDictionary> sourceDescription_;
    ZvObjectPtr<ZvDictionary> destinationDescription_;
    ZvObjectPtr<ZvString> hidDevicePath_;
    std::atomic<ZvDataMonitorWindow*> monitorWindow_{nullptr};
    ZvDataMonitorModel monitorModel_; // GUI thread
    std::atomic<bool> closed_{false};
    ZvInputDriverUser* driver_ = nullptr;
    lua_State* luaState_ = nullptr;
    ZvObjectPtr<AudioUnit::ZvAudioUnitEventListener> eventListener_;
    std::vector<AudioUnit::ZvAudioUnitEvent> listenedEvents_;
    ZvObjectPtr<ZvString> errorText_;
    ZvObjectPtr<Threads::ZvConditionLock> conditionLock_;
    bool failed_ = false;
    std::atomic<int32_t> activePlayer_{1};
    std::atomic<int32_t> playerIdStartOffset_{0};
    std::atomic<bool> midiSafeMode_{false};
    // Shift keys and last messages: held only while one record is read or changed.
    std::mutex keysMutex_;
    std::array<ZvKeyRecord, kKeyRecords> shiftKeys_{};
    std::array<ZvKeyRecord, kKeyRecords> lastMessages_{};
    // The platter records: held for one message's platter work or one tick.
    std::mutex platterMutex_;
    std::array<ZvPlatterDeck, kPlatterDecks> platterDecks_ = initialPlatterDecks();
    double timecodeUnitLength_ = 2.5e-7;
    int32_t timecodeJogResolution_ = 1480;
    // Fixed at creation from the default resolution.
    double timecodeSpeedScale_ = 1.0 / (1480 * 0.55555555555555);
    // HID read thread only.
    std::vector<ZvHidReportState> hidReportStates_;
    ZvControllerDisplay display_; // instance thread
    std::array<std::string, kEntryPoints> callbackNames_{};
    std::array<std::atomic<bool>, kEntryPoints> callbackSet_{};
    ZvSharedSnapshot<const std::vector<ZvHidButton>> hidButtons_;
    ZvSharedSnapshot<const std::vector<ZvDirectConnection>> directConnections_;
    ZvSharedSnapshot<const std::vector<ZvDataFilter>> dataFilters_;
    std::atomic<bool> running_{false};
    // Set by stop before `running` is cleared: the abort hook and the waits read it.
    std::atomic<bool> stopRequested_{false};
    std::atomic<double> stopRequestedAt_{0.0}; // steady-clock seconds
    // The map code the thread is in (nested calls counted), and whether a wait gave the instance
    // up: both change under scriptMutex_, so the thread, out of the map's code, sees `givenUp`
    // stay as it is until it calls the map again. Once given up the thread reaches no driver,
    // host or device.
    std::mutex scriptMutex_;
    std::atomic<int32_t> scriptDepth_{0};
    // Host calls under way; map code runs only while scriptDepth_ is above it.
    std::atomic<int32_t> hostCallDepth_{0};
    std::atomic<bool> givenUp_{false};
    // Engine changes that reached this thread: they run, oldest first, from the loop or once the
    // map's code has returned, never inside the unit that told them. `round` counts the change
    // handlers that led to the change: 0 for one the program or the map's other code made, one
    // more than the handled change's for a change the handler made. A handler's change that is
    // already waiting (same unit, kind, id, scope and element, among those handlers made) is not
    // queued twice; a parameter's waiting change takes the newer value. Instance thread.
    struct ZvPendingEvent
    {
        AudioUnit::ZvAudioUnitEvent event;
        int32_t round;
    };
    std::deque<ZvPendingEvent> pendingEvents_;
    bool runningPendingEvents_ = false;
    // The round a change made now belongs to: one more than the change whose handler runs.
    int32_t raisedRound_ = 0;
    std::atomic<size_t> mostPendingEvents_{0};
    // Set when threadMain returns.
    mutable std::mutex endMutex_;
    std::condition_variable threadEnd_;
    bool threadEnded_ = false; // under endMutex_
    // The bytes the map's Lua state holds. Instance thread (the state's allocator).
    size_t scriptMemory_ = 0;
    ZvObjectPtr<Threads::ZvThread> instanceThread_;
    ZvObjectPtr<Threads::ZvThread> creatorThread_;
    std::vector<ZvMidiMessage> midiOutQueue_;
    double lastQueueSend_ = 0.0;
    ZvObjectPtr<Threads::ZvLock> outputLock_;
    ZvObjectPtr<ZvString> mapFolder_;
    ZvObjectPtr<MidiPort::ZvSourceMidiPort> sourcePort_;
    ZvInputHost* host_ = nullptr;
    std::atomic<bool> onlyChangedData_{false};
    std::atomic<bool> scriptStarted_{false};
    // The GUI thread's side of the map's calls (callHost, callOnGuiThread): while `guiWaits_`
    // the GUI thread waits for this map and runs `guiCall_`, one call at a time; `guiWakes_`
    // counts the steps of the thread such a wait looks for. Under guiCallMutex_.
    std::mutex guiCallMutex_;
    std::condition_variable guiCallChanged_;
    bool guiWaits_ = false;
    const std::function<void()>* guiCall_ = nullptr;
    bool guiCallTaken_ = false;
    bool guiCallDone_ = false;
    uint64_t guiWakes_ = 0;
    // While the thread runs a wizard test run: input that arrives meanwhile is dropped.
    std::atomic<bool> testRunUnderWay_{false};
    // True while a box of this instance is open or on its way to the GUI thread.
    std::atomic<bool> boxOpen_{false};
    // While loading, shutting down or in a test run (then the wait's deadline): when the script
    // must end (steady-clock seconds); 0 otherwise.
    std::atomic<double> scriptDeadline_{0.0};
    // Set once the loop has ended: the stop no longer aborts, only the shut-down's deadline.
    std::atomic<bool> shuttingDown_{false};
    // True while the shut-down entry point runs (instance thread).
    std::atomic<bool> shutDownEntryRunning_{false};
    // While the wizard waits for a test run: when the run and the work before it must have ended;
    // 0 otherwise.
    std::atomic<double> wizardWaitDeadline_{0.0};
    ZvMapHeader controlSettings_;
};

} // namespace Zelvora::UserInput
