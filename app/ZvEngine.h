// ZvEngine: the one engine. It owns the six controllers and the input-plug-in server, builds
// them in a fixed order and wires the pull chain (soundcard unit <- master <- mixer <- decks
// and the library's pre-listen player), keeps the chain's sample rates equal, starts and stops
// everything, restarts the plug-in that claims a USB device that arrived, and carries the
// settings that span the three decks. Every part of the program, and the input plug-ins
// (through the graph interface), reach a controller by its element id. The shared engine and
// its controllers are set on the main thread before the audio runs; any thread may then look
// them up. Everything else runs on the main (GUI) thread.
//
//     ZvEngine::setLibraryHooks(hooks);                 // the program's library controller
//     if (!ZvEngine::createShared(frameId, &bridge)) ... // set up
//     ZvEngine::sharedEngine()->start();
//     ...
//     ZvEngine::sharedEngine()->stop();
//     ZvEngine::releaseShared();
#pragma once

#include "app/ZvController.h"
#include "contract/ZvGraphElements.h"
#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Zelvora {
class ZvString;
namespace AudioUnit {
class ZvAudioUnitEventListener;
}
} // namespace Zelvora

class ZvInputServer;

// Where the engine's long operations (a restart of every plug-in) report; the application's
// progress bridge implements it.
class ZvProgressDialogDelegate
{
public:
    virtual bool beginProgress(const Zelvora::ZvString* title, bool cancellable, int32_t reserved,
                               bool lastPathComponentOnly) = 0;
    // The continue flag: false once the user pressed "Stop".
    virtual bool setProgress(const Zelvora::ZvString* text, int32_t percent) = 0;
    virtual bool stepProgress(const Zelvora::ZvString* text) = 0;
    virtual void endProgress() = 0;
    virtual ~ZvProgressDialogDelegate() = default;
};

class ZvEngine : public Zelvora::ZvObject,
                 public Zelvora::AudioUnit::ZvAudioUnitGraph,
                 public Zelvora::ZvNotificationObserver,
                 public ZvProgressDialogDelegate,
                 public Zelvora::AudioUnit::ZvAudioUnitEventDelegate
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvEngine", &Zelvora::ZvObject::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // Element ids of the controllers.
    static constexpr uint32_t kElementPlayer1 = 0;
    static constexpr uint32_t kElementPlayer2 = 1;
    static constexpr uint32_t kElementPlayer3 = 2;
    static constexpr uint32_t kElementLibrary = kLibraryElement;
    static constexpr uint32_t kElementMixer = kMixerElement;
    static constexpr uint32_t kElementMaster = kMasterElement;
    static constexpr uint32_t kControllerCount = 6;
    static constexpr uint32_t kDeckCount = 3;

    // How long the engine waits after a device arrives or goes before it acts, and how long the
    // main window stays disabled after a plug-in restart it asked for.
    static constexpr uint32_t kDeviceSettleMilliseconds = 2000;
    static constexpr uint32_t kReenableMilliseconds = 1000;

    // The library controller lives in a layer above the engine: the program hands over how to
    // make it, restore its settings and start its scanner before createShared.
    struct LibraryHooks
    {
        // The opened library controller; null when no library could be opened.
        Zelvora::ZvObjectPtr<ZvController> (*create)() = nullptr;
        void (*restoreSettings)(ZvController* library, const Zelvora::ZvString* key) = nullptr;
        // The library's scanner start without force.
        void (*startScanner)(ZvController* library) = nullptr;
    };
    static void setLibraryHooks(const LibraryHooks& hooks) noexcept;

    // The pauses of a restart: 1 s between the progress steps, 3 s after a plug-in stopped.
    // Tests shorten them; the scale multiplies every pause.
    static void setRestartPauseScale(double scale) noexcept;
    // True while the GUI thread waits for input plug-ins to stop (at exit, in a restart, when a
    // plug-in stops the others): work that other threads would wait for it to do is refused
    // meanwhile. Any thread.
    static bool isStoppingInputPlugins() noexcept;
    // Where the input server looks for plug-ins: empty (the default) is the "input" folder
    // beside the program. Tests point it elsewhere before createShared.
    static void setInputPluginFolder(std::string folder);

    // An engine without controllers (tests, and the base of createShared).
    static Zelvora::ZvObjectPtr<ZvEngine> engine();

    // Makes the five notification names, then, when no engine exists, sets one up with the
    // window id as the soundcard option. True when an engine was set up; false when the set-up
    // failed (nothing is left) or an engine already existed (kept).
    static bool createShared(int32_t mainWindowId, ZvProgressDialogDelegate* progress);
    // Releases the engine, forgets the progress delegate and releases the five names.
    static void releaseShared();

    // The one engine; null when none is set.
    static ZvEngine* sharedEngine() noexcept;
    // Makes `engine` the shared engine (retained; null releases the one held). Main thread.
    static void setSharedEngine(ZvEngine* engine);

    // The process-wide notification names made by createShared (borrowed; null outside).
    static Zelvora::ZvString* updateTimerNotification() noexcept;
    static Zelvora::ZvString* bpmClockNotification() noexcept;
    static Zelvora::ZvString* updatePlayCountNotification() noexcept;
    static Zelvora::ZvString* updatePlayLogNotification() noexcept;
    static Zelvora::ZvString* themeChangedNotification() noexcept;

    // ---- The graph
    uint32_t controllerCount() const noexcept override { return kControllerCount; }
    // The controller of element id `index`, not retained; null for 6 and above.
    ZvController* controller(uint32_t index) const noexcept override;
    // "Player" for 0-2, "Library" for 3, "Mixer" for 4, "Master" for 5, else "Unknown".
    Zelvora::ZvObjectPtr<Zelvora::ZvString> controllerName(uint32_t index) const override;
    // False when running; else starts the decks, the library, the master, the mixer, then the
    // plug-ins (the user-defined one first). A controller's refusal gives false at once.
    bool start() override;
    // Stops and unloads the plug-ins, then stops the mixer, the master, the decks and the
    // library. True.
    bool stop() override;
    // The mixer's running property; false without a mixer.
    bool isRunning() const override;

    // Holds `controller` (retained; null empties) under element id `index`; false for 6 and
    // above. Main thread, while no other thread looks the slot up.
    bool setController(uint32_t index, ZvController* controller);

    ZvInputServer* inputServer() const noexcept { return inputServer_.get(); }

    // ---- Settings spanning the decks (preferences pages)
    int32_t spinDownTime();
    void setSpinDownTime(int32_t value);
    int32_t spinUpTime();
    void setSpinUpTime(int32_t value);
    bool usbAudioAutoConnect() const noexcept { return usbAudioAutoConnect_; }
    void setUsbAudioAutoConnect(bool flag);

    // Sets the mixer's current device again, which restarts its soundcard.
    void reconnectAudio();
    // Restarts the plug-in whose name the given one contains (null: every plug-in, with progress).
    void restartPlugins(const Zelvora::ZvString* name);
    // Asks the quit question while a deck plays; false when the user said no. True also tells
    // the plug-ins they will stop and asks the library scanner to stop.
    bool confirmQuit();
    void startLibraryScanner();
    void matchSampleRates();
    void matchSampleRate(uint32_t index);
    // The master (its clock counts the frames rendered at its rate) at the mixer's rate.
    void matchMasterSampleRate();

    // Armed device timers, for the program's state and tests.
    bool isArrivalTimerArmed() const noexcept { return arrivalTimer_ != 0; }
    bool isReenableTimerArmed() const noexcept { return reenableTimer_ != 0; }

    // ---- Progress: passed on to the delegate given to createShared (nothing without one).
    bool beginProgress(const Zelvora::ZvString* title, bool cancellable, int32_t reserved,
                       bool lastPathComponentOnly) override;
    bool setProgress(const Zelvora::ZvString* text, int32_t percent) override;
    bool stepProgress(const Zelvora::ZvString* text) override;
    void endProgress() override;

    // ---- Notifications and unit events
    void handleNotification(Zelvora::ZvNotification* notification) override;
    void audioUnitEvent(const Zelvora::AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;

    // ZvObject and the graph both declare a virtual destructor.
    ~ZvEngine() override;

protected:
    ZvEngine() = default;

private:
    enum class Timer
    {
        Arrival,
        Removal,
        Reenable,
    };

    // The set-up in order; false leaves a partly made engine for its release.
    bool setUp(int32_t mainWindowId);
    void armTimer(Timer timer, uint32_t milliseconds);
    void killTimer(Timer timer);
    void timerFired(Timer timer);
    uint32_t& timerId(Timer timer) noexcept;
    void setDeckStep(uint32_t property, int32_t value);
    int32_t deckStep(uint32_t property);
    void setOnDecks(uint32_t property, Zelvora::ZvObject* value);
    // The library's autoplay fade length or mix end (its property id) handed to the three decks.
    void passAutoplaySettingToDecks(uint32_t libraryProperty);
    // The library controller's property `id`, scope 0, element 0, without an object.
    void tellLibrary(uint32_t id);
    static void pause(double seconds);

    Zelvora::ZvObjectPtr<Zelvora::ZvString> lastDeviceId_;
    bool usbAudioAutoConnect_ = false;
    std::array<std::atomic<ZvController*>, kControllerCount> controllers_{};  // each retained once
    Zelvora::ZvObjectPtr<ZvInputServer> inputServer_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitEventListener> listener_;
    bool observing_ = false;
    uint32_t arrivalTimer_ = 0;
    uint32_t removalTimer_ = 0;
    uint32_t reenableTimer_ = 0;
};
