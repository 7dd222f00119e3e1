/*
 * Builds, runs and takes down the audio graph, in which a mixer is fed by three decks and the
 * library's player and a master supplies the decks' clock. createShared() publishes an engine and
 * runs setUp() on it; start() and stop() then switch the units and the input plug-ins, and
 * releaseShared() lets the engine go. Controllers sit in atomic slots by element id, and methods
 * look them up there and pass settings on as properties. Later changes arrive as unit events,
 * which lead to rate matching or new deck settings, and as device notifications, which arm timers
 * that end in a plug-in restart.
 */
#include "app/ZvEngine.h"

#include "app/ZvControllerServices.h"

#include "app/ZvController.h"
#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "app/ZvControllerPlayer.h"
#include "app/ZvInputServer.h"
#include "app/ZvPlayerParameters.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "gui/ZvFrameWindow.h"
#include "gui/ZvMessageBox.h"
#include "gui/ZvThreadTimer.h"
#include "platform/PlatformKeyboard.h"

#include <chrono>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

constexpr char16_t kDomain[] = u"com.zelvora.torvex";
constexpr char16_t kUsbAudioAutoConnectKey[] = u"UsbAudioAutoConnect";
constexpr char16_t kDeviceAdded[] = u"ZvDeviceAddedNotification";
constexpr char16_t kDeviceRemoved[] = u"ZvDeviceRemovedNotification";
constexpr char16_t kDeviceIdKey[] = u"ZvDeviceID";
constexpr char16_t kRestartText[] = u"Please wait, loading input plugins...";
constexpr float kStepBase = 9.1f;

std::atomic<ZvEngine*> sharedEngine_{nullptr};  // retained once
ZvProgressDialogDelegate* progressDelegate_ = nullptr; // main thread
ZvEngine::LibraryHooks libraryHooks_;
std::atomic<double> pauseScale_{1.0};
std::string pluginFolder_; // main thread

// The five names, in the order they are made.
enum NameIndex
{
    kUpdateTimer,
    kBpmClock,
    kUpdatePlayCount,
    kUpdatePlayLog,
    kThemeChanged,
    kNameCount,
};
// Indexed by NameIndex, so both lists must keep the same order. A text left out would leave a null
// pointer at the end, and createShared() would pass it to text().
constexpr const char16_t* kNameTexts[kNameCount] = {u"ZvUpdateTimer", u"ZvBpmClock", u"ZvUpdatePlayCount",
                                                    u"ZvUpdatePlayLog", u"ZvThemeChanged"};
ZvObjectPtr<ZvString> names_[kNameCount];

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObjectPtr<ZvPreferences> programPreferences() { return ZvPreferences::preferencesForDomain(text(kDomain).get()); }

// Compares the characters, not the pointers, so a name made elsewhere still matches. A null
// notification or a missing name counts as no match, which lets handleNotification() call this
// before it touches the notification.
bool named(ZvNotification* notification, const char16_t* name)
{
    return notification && notification->name() && notification->name()->isEqualToString(text(name).get());
}

// Reads a property value as a float. The class check comes before the cast because properties
// carry any object. Null and other classes give 0 with `ok` false, so a caller that must tell a
// missing number from a real 0 has to look at `ok`.
float numberValue(ZvObject* object, bool* ok)
{
    auto* number = object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(object) : nullptr;
    *ok = number != nullptr;
    return number ? number->floatValue() : 0.0f;
}

} // namespace

const CLASSINFO* ZvEngine::classInfo() const { return &classRecord; }

// The hooks are copied here and read during setUp() and startLibraryScanner(). Without `create`
// the set-up fails, while the other two may stay null and are then skipped.
void ZvEngine::setLibraryHooks(const LibraryHooks& hooks) noexcept { libraryHooks_ = hooks; }
void ZvEngine::setRestartPauseScale(double scale) noexcept { pauseScale_.store(scale); }

bool ZvEngine::isStoppingInputPlugins() noexcept { return ZvInputServer::isStoppingPlugins(); }
// setUp() hands the folder to the input server as it makes it, so a later change does not reach an
// engine that is already set up.
void ZvEngine::setInputPluginFolder(std::string folder) { pluginFolder_ = std::move(folder); }

ZvObjectPtr<ZvEngine> ZvEngine::engine()
{
    return ZvObjectPtr<ZvEngine>::adopt(ZvNew("ZvEngine::engine", [] { return new ZvEngine; }));
}

// ---- Creation

bool ZvEngine::createShared(int32_t mainWindowId, ZvProgressDialogDelegate* progress)
{
    for (int index = 0; index < kNameCount; ++index)
        names_[index] = text(kNameTexts[index]);
    // An existing engine also keeps its own progress delegate, because this return comes before
    // the delegate is replaced.
    if (sharedEngine())
        return false;
    progressDelegate_ = progress;
    ZvObjectPtr<ZvEngine> made = engine();
    if (!made)
        return false;
    // The engine is shared while it sets up: the controllers look it up as they are made.
    setSharedEngine(made.get());
    if (!made->setUp(mainWindowId)) {
        // Drops the shared reference first. The last one is then held by `made`, so the destructor
        // runs on return, when sharedEngine() already gives null.
        setSharedEngine(nullptr);
        progressDelegate_ = nullptr;
        return false;
    }
    return true;
}

// Call this after stop(), once nothing uses the engine or its controllers any more: lookups hand
// out pointers without a reference. The same goes for the five names, whose getters return
// borrowed strings.
void ZvEngine::releaseShared()
{
    setSharedEngine(nullptr);
    progressDelegate_ = nullptr;
    for (auto& name : names_)
        name.reset();
}

ZvString* ZvEngine::updateTimerNotification() noexcept { return names_[kUpdateTimer].get(); }
ZvString* ZvEngine::bpmClockNotification() noexcept { return names_[kBpmClock].get(); }
ZvString* ZvEngine::updatePlayCountNotification() noexcept { return names_[kUpdatePlayCount].get(); }
ZvString* ZvEngine::updatePlayLogNotification() noexcept { return names_[kUpdatePlayLog].get(); }
ZvString* ZvEngine::themeChangedNotification() noexcept { return names_[kThemeChanged].get(); }

// The order matters: the decks need the master's clock, the mixer's inputs need the decks and the
// library, and the plug-in server comes last because plug-ins reach the controllers through this
// engine. Each false return leaves the slots filled so far, and the destructor copes with such a
// partly made engine.
bool ZvEngine::setUp(int32_t mainWindowId)
{
    if (auto preferences = programPreferences()) {
        bool ok = false;
        // Only a stored number equal to 1 switches auto-connect on. A missing key or a value of
        // another class leaves the member at its default, false.
        const float stored = numberValue(preferences->objectForKey(text(kUsbAudioAutoConnectKey).get()).get(), &ok);
        if (ok)
            usbAudioAutoConnect_ = stored == 1.0f;
    }

    ZvObjectPtr<ZvControllerMixer> mixer = ZvControllerMixer::create(mainWindowId);
    if (!mixer)
        return false;
    setController(kElementMixer, mixer.get());

    ZvObjectPtr<ZvController> library = libraryHooks_.create ? libraryHooks_.create() : nullptr;
    if (!library)
        return false;
    setController(kElementLibrary, library.get());

    ZvObjectPtr<ZvControllerMaster> master = ZvControllerMaster::create();
    if (!master)
        return false;
    setController(kElementMaster, master.get());

    mixer->connectMaster(master.get());

    // The master's clock unit is fetched once and given to each deck below, so all three count
    // against the same clock. This is why the master is made before the decks.
    ZvObjectPtr<ZvObject> clock;
    master->getProperty(clock, MasterProperty_ClockUnit, 0, 0);

    ZvObjectPtr<ZvString> temporary = ZvFileManager::defaultManager()->temporaryDirectory();
    for (uint32_t deck = 0; deck < kDeckCount; ++deck) {
        ZvObjectPtr<ZvControllerPlayer> player = ZvControllerPlayer::controllerPlayer();
        if (!player)
            return false;
        setController(deck, player.get());
        // Each deck gets its own file, zvktmp0.raw to zvktmp2.raw, so that no two decks write to
        // the same one. Without a temporary directory the bare file name is used as the path.
        auto fileName = ZvString::stringWithFormat(u"zvktmp%d.raw", int32_t(deck));
        auto path = temporary ? temporary->stringByAppendingPathComponent(fileName.get()) : fileName;
        player->setProperty(ZvAudioUnitPlayer::PlayUnitProperty_TempPath, 0, 0, path.get());
        player->setProperty(PlayerProperty_ClockUnit, 0, deck, clock.get());
        player->restoreSettingsForKey(ZvString::stringWithFormat(u"Player%d", int32_t(deck)).get());
    }

    // The mixer's input number equals the element id: 0 to 2 for the decks and 3 for the library.
    // audioUnitEvent() relies on this when it passes an event's element straight to
    // matchSampleRate(), so the two numberings must stay equal.
    for (uint32_t input = 0; input <= kElementLibrary; ++input)
        mixer->setInput(kZvAudioUnitScopeInput, input, controller(input));

    // Runs once by hand because the listener does not exist yet; from its registration on, rate
    // changes on the mixer's inputs arrive as events.
    matchSampleRates();

    listener_ = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create());
    if (!listener_ || !listener_->init(true))
        return false;
    ZvObjectPtr<ZvObject> inputCount;
    mixer->getProperty(inputCount, kZvAudioUnitPropertyElementCount, kZvAudioUnitScopeInput, 0);
    bool ok = false;
    // The mixer is asked for its number of inputs, which need not match the number of controllers
    // feeding it. If the property gives no number, the count is 0 and no input is watched, but the
    // set-up goes on.
    const uint32_t inputs = uint32_t(numberValue(inputCount.get(), &ok));
    for (uint32_t input = 0; input < inputs; ++input) {
        for (uint32_t id : {kZvAudioUnitPropertyStreamFormat, kZvAudioUnitPropertySampleRate}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, mixer.get(), id, kZvAudioUnitScopeInput,
                                        input, 0.0f};
            listener_->addEventType(&type, this);
        }
    }
    // Registered before the library's settings are restored below, so that changes made by the
    // restore can be announced to this engine as well.
    for (uint32_t id : {LibraryProperty_AutoplayFadeOutLength, LibraryProperty_AutoplayMixEndSec}) {
        const ZvAudioUnitEvent type{kZvAudioUnitEventPropertyChange, library.get(), id, 0, 0, 0.0f};
        listener_->addEventType(&type, this);
    }

    if (libraryHooks_.restoreSettings)
        libraryHooks_.restoreSettings(library.get(), text(u"Library").get());
    // The decks start with the library's lengths, stored or default: a fresh library announces no
    // change, and the decks' own default lead would mix five seconds late.
    for (uint32_t id : {LibraryProperty_AutoplayFadeOutLength, LibraryProperty_AutoplayMixEndSec})
        passAutoplaySettingToDecks(id);

    if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter()) {
        centre->addObserver(this, text(kDeviceAdded).get(), nullptr);
        centre->addObserver(this, text(kDeviceRemoved).get(), nullptr);
        observing_ = true;
    }

    // A restart posted by a plug-in may run after this engine went: it goes to the shared one.
    inputServer_ = ZvInputServer::create(
        this,
        [](const ZvString* name) {
            if (ZvEngine* shared = sharedEngine())
                shared->restartPlugins(name);
        },
        pluginFolder_);
    // The decks reach the plug-ins (vinyl settings, ticks) through the controller services.
    ZvSetControllerInputServer(inputServer_.get());
    return inputServer_ != nullptr;
}

// Takes things down from the outside in: first whatever could call back into this object
// (observer, timers, listener), then the plug-in server, then the controllers. Every step checks
// that its part exists, since setUp() may have stopped halfway.
ZvEngine::~ZvEngine()
{
    if (observing_) {
        if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter())
            centre->removeObserver(this, nullptr, nullptr);
    }
    // The timer callbacks capture a plain `this`, so a timer left running would call into a
    // destroyed engine.
    for (Timer timer : {Timer::Arrival, Timer::Removal, Timer::Reenable})
        killTimer(timer);
    if (listener_) {
        listener_->removeAllEventTypes();
        listener_.reset();
    }
    // The controller services hold a plain pointer to the server, so it is cleared before the
    // server is released.
    if (inputServer_)
        ZvSetControllerInputServer(nullptr);
    inputServer_.reset();
    // Goes from the highest element id down: master, mixer, library, then the decks, so a unit
    // that pulls audio is released before the units it pulls from. The slot is emptied before the
    // release, and a lookup made meanwhile gets null.
    for (uint32_t index = kControllerCount; index-- > 0;) {
        if (ZvController* held = controllers_[index].exchange(nullptr))
            held->release();
    }
    lastDeviceId_.reset();
}

ZvEngine* ZvEngine::sharedEngine() noexcept { return sharedEngine_.load(std::memory_order_acquire); }

// The new engine is retained before the old one is released, so setting the engine that is already
// shared cannot bring its count to zero. The exchange comes before the release, so code run by the
// old engine's destructor no longer finds it through sharedEngine().
void ZvEngine::setSharedEngine(ZvEngine* engine)
{
    if (engine)
        engine->retain();
    if (ZvEngine* old = sharedEngine_.exchange(engine, std::memory_order_acq_rel))
        old->release();
}

// ---- The graph

ZvController* ZvEngine::controller(uint32_t index) const noexcept
{
    if (index >= kControllerCount)
        return nullptr;
    return controllers_[index].load(std::memory_order_acquire);
}

ZvObjectPtr<ZvString> ZvEngine::controllerName(uint32_t index) const
{
    const char16_t* name = u"Unknown";
    if (index <= kElementPlayer3)
        name = u"Player";
    else if (index == kElementLibrary)
        name = u"Library";
    else if (index == kElementMixer)
        name = u"Mixer";
    else if (index == kElementMaster)
        name = u"Master";
    return text(name);
}

// Retains before it releases, as setSharedEngine() does, so putting the same controller back into
// its slot is harmless. The exchange pairs with the acquiring load in controller(): a thread that
// sees the pointer also sees the object as it was when stored.
bool ZvEngine::setController(uint32_t index, ZvController* controller)
{
    if (index >= kControllerCount)
        return false;
    if (controller)
        controller->retain();
    if (ZvController* old = controllers_[index].exchange(controller, std::memory_order_acq_rel))
        old->release();
    return true;
}

bool ZvEngine::isRunning() const
{
    ZvController* mixer = controller(kElementMixer);
    if (!mixer)
        return false;
    ZvObjectPtr<ZvObject> running;
    mixer->getProperty(running, kZvAudioUnitPropertyRunning, 0, 0);
    bool ok = false;
    return numberValue(running.get(), &ok) == 1.0f;
}

// Units that started before a refusal stay started, and stop() halts them, as it does not ask
// isRunning() first. The mixer starts last, after the units that feed it, and isRunning() asks
// only the mixer.
bool ZvEngine::start()
{
    if (isRunning())
        return false;
    for (uint32_t deck = 0; deck < kDeckCount; ++deck) {
        auto* player = static_cast<ZvControllerPlayer*>(controller(deck));
        if (!player)
            return false;
        // Spaces the decks two slots apart: decks 0, 1 and 2 get slots 0, 2 and 4.
        player->setProperty(PlayerProperty_DspSlot, 0, 0, ZvNumber::numberWithInt(int32_t(2 * deck)).get());
        if (!player->start())
            return false;
        player->restoreSettingsForKey(ZvString::stringWithFormat(u"Player%d", int32_t(deck)).get());
    }
    for (uint32_t element : {kElementLibrary, kElementMaster, kElementMixer}) {
        ZvController* unit = controller(element);
        if (!unit || !unit->start())
            return false;
    }
    if (!inputServer_)
        return true;
    // Holding the left Ctrl key during start resets the plug-ins. This has to come before the
    // first startPlugins() call to have effect on the plug-ins about to start.
    if (Platform::isModifierKeyDown(Platform::ModifierKey::LeftControl))
        inputServer_->resetPlugins();
    inputServer_->startPlugins(text(ZvInputServer::kUserDefinedInputName).get());
    inputServer_->startPlugins(nullptr);
    return true;
}

// Plug-ins go first, since they can reach the controllers while they run. The mixer and master
// then stop before the decks and the library, so the pulling end is halted before its sources.
bool ZvEngine::stop()
{
    if (inputServer_)
        inputServer_->stopPlugins(nullptr);
    for (uint32_t element : {kElementMixer, kElementMaster, kElementPlayer1, kElementPlayer2, kElementPlayer3,
                             kElementLibrary}) {
        if (ZvController* unit = controller(element))
            unit->stop();
    }
    return true;
}

// ---- Settings spanning the decks

int32_t ZvEngine::deckStep(uint32_t property)
{
    ZvController* deck = controller(kElementPlayer1);
    if (!deck)
        return 0;
    ZvObjectPtr<ZvObject> value;
    deck->getProperty(value, property, 0, 0);
    bool ok = false;
    const float step = numberValue(value.get(), &ok);
    return int32_t((kStepBase - step) * 10.0f);
}

// The inverse of deckStep(): a value of 5 becomes the step 9.1 - 0.5 = 8.6. No range is checked
// here, and a value of 91 or more gives a step of about zero or below, so callers must keep within
// range.
void ZvEngine::setDeckStep(uint32_t property, int32_t value)
{
    const float step = kStepBase - float(value) / 10.0f;
    setOnDecks(property, ZvNumber::numberWithFloat(step, 2).get());
}

void ZvEngine::setOnDecks(uint32_t property, ZvObject* value)
{
    for (uint32_t deck = 0; deck < kDeckCount; ++deck) {
        if (ZvController* player = controller(deck))
            player->setProperty(property, 0, 0, value);
    }
}

int32_t ZvEngine::spinDownTime() { return deckStep(PlayerProperty_BrakeStepSize); }
void ZvEngine::setSpinDownTime(int32_t value) { setDeckStep(PlayerProperty_BrakeStepSize, value); }
int32_t ZvEngine::spinUpTime() { return deckStep(PlayerProperty_DragStepSize); }
void ZvEngine::setSpinUpTime(int32_t value) { setDeckStep(PlayerProperty_DragStepSize, value); }

void ZvEngine::setUsbAudioAutoConnect(bool flag)
{
    // An unchanged flag returns early and spares a write to the preferences. A new flag applies at
    // once, even when the preferences cannot be opened, but is then not kept for the next run.
    if (flag == usbAudioAutoConnect_)
        return;
    usbAudioAutoConnect_ = flag;
    if (auto preferences = programPreferences())
        preferences->setObjectForKey(ZvNumber::numberWithBool(flag).get(), text(kUsbAudioAutoConnectKey).get());
}

// ---- Other operations

void ZvEngine::reconnectAudio()
{
    ZvController* mixer = controller(kElementMixer);
    if (!mixer)
        return;
    ZvObjectPtr<ZvObject> device;
    mixer->getProperty(device, ZvControllerMixer::kPropertyDevice, 0, 0);
    mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, device.get());
}

// Blocks the calling thread, which in a restart is the GUI thread. A scale of 0 removes the wait.
void ZvEngine::pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * pauseScale_.load()));
}

// Both paths follow the same course: remember the menu command ids, stop, wait, reconnect the
// audio if wanted, start the user-defined plug-in before the rest, and put the ids back. The extra
// reference keeps the engine alive through the waits and the plug-in calls, even if the shared
// engine is replaced meanwhile. The main window stays disabled on return; timerFired() arms the
// timer that enables it again.
void ZvEngine::restartPlugins(const ZvString* name)
{
    ZvObjectPtr<ZvEngine> keep(this);
    if (auto* frame = Gui::ZvFrameWindow::mainFrame())
        frame->enableWindow(false);
    ZvInputServer* server = inputServer_.get();
    if (!server)
        return;
    auto userDefined = text(ZvInputServer::kUserDefinedInputName);
    if (name) {
        auto wanted = name->uppercaseString();
        auto names = server->pluginNames();
        for (uint32_t index = 0; index < names->count(); ++index) {
            auto* pluginName = static_cast<ZvString*>(names->objectAtIndex(index));
            auto upper = pluginName->uppercaseString();
            // Looks for the plug-in's name inside the given one, both in upper case, so a longer
            // name still matches: "Alpha Deck USB" finds the plug-in "alpha deck". Only the first
            // match is restarted, and with no match nothing is stopped or started.
            if (wanted->rangeOfString(upper.get()).length == 0)
                continue;
            const int32_t commandId = server->pluginMenuCommandId(name);
            // The waiting and the reconnect happen only if something was stopped; the start below
            // is made either way.
            if (server->stopPlugins(name)) {
                pause(3.0);
                if (usbAudioAutoConnect_)
                    reconnectAudio();
            }
            server->startPlugins(userDefined.get());
            server->startPlugins(name);
            server->setPluginMenuCommandId(name, commandId);
            return;
        }
        return;
    }

    auto message = text(kRestartText);
    beginProgress(text(u"Information").get(), false, 1, false);
    setProgress(message.get(), 0);
    auto names = server->pluginNames();
    // Holds a reference to each name, because the list it came from is replaced and the plug-ins
    // are unloaded before the ids are put back at the end.
    std::vector<std::pair<ZvObjectPtr<ZvString>, int32_t>> commandIds;
    for (uint32_t index = 0; index < names->count(); ++index) {
        auto* pluginName = static_cast<ZvString*>(names->objectAtIndex(index));
        commandIds.emplace_back(pluginName, server->pluginMenuCommandId(pluginName));
    }
    server->notifyPluginsWillStop();
    setProgress(message.get(), 10);
    // When nothing was stopped there is nothing to wait for, and the progress goes from 10
    // straight to 70. Otherwise the three pauses add up to three seconds at scale 1.
    if (server->stopPlugins(nullptr)) {
        pause(1.0);
        setProgress(message.get(), 30);
        pause(1.0);
        setProgress(message.get(), 50);
        pause(1.0);
        setProgress(message.get(), 60);
    }
    if (usbAudioAutoConnect_)
        reconnectAudio();
    server->startPlugins(userDefined.get());
    server->startPlugins(nullptr);
    setProgress(message.get(), 70);
    server->notifyPluginsReady();
    names = server->pluginNames();
    setProgress(message.get(), 100);
    for (auto& [pluginName, commandId] : commandIds)
        server->setPluginMenuCommandId(pluginName.get(), commandId);
    endProgress();
}

// A "no" returns before the plug-ins or the library hear anything, so the program can carry on
// unchanged.
bool ZvEngine::confirmQuit()
{
    float running = 0.0f;
    // Covers the three decks and the library's player. The loop ends after the first "yes", so the
    // question comes up once even when several of them play.
    for (uint32_t element = 0; element <= kElementLibrary; ++element) {
        ZvController* unit = controller(element);
        if (!unit)
            continue;
        unit->getParameter(PlayerParameter_Run, 0, 0, &running);
        if (running != 1.0f)
            continue;
        Gui::ZvMessageBoxRequest question;
        question.ownedByMainFrame = true;
        question.caption = text(u"Confirmation");
        question.text = text(u"Torvex is playing, do you still want to exit ?");
        question.icon = Gui::ZvMessageBoxIcon::Question;
        question.buttons = Gui::ZvMessageBoxButtons::YesNo;
        if (Gui::ZvShowMessageBox(question) != Gui::ZvMessageBoxResult::Yes)
            return false;
        break;
    }
    if (inputServer_)
        inputServer_->notifyPluginsWillStop();
    tellLibrary(LibraryProperty_StopScan);
    return true;
}

void ZvEngine::tellLibrary(uint32_t id)
{
    if (ZvController* library = controller(kElementLibrary))
        library->setProperty(id, 0, 0, nullptr);
}

void ZvEngine::startLibraryScanner()
{
    ZvController* library = controller(kElementLibrary);
    if (library && libraryHooks_.startScanner)
        libraryHooks_.startScanner(library);
}

void ZvEngine::matchSampleRates()
{
    matchMasterSampleRate();
    for (uint32_t index = 0; index <= kElementLibrary; ++index)
        matchSampleRate(index);
}

// Takes the mixer's global rate, whereas matchSampleRate() compares one mixer input with the
// output of the unit feeding it. The rate is set without a comparison, and the master is not
// stopped for it.
void ZvEngine::matchMasterSampleRate()
{
    ZvController* mixer = controller(kElementMixer);
    ZvController* master = controller(kElementMaster);
    if (!mixer || !master)
        return;
    ZvObjectPtr<ZvObject> rate;
    mixer->getProperty(rate, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeGlobal, 0);
    master->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeGlobal, 0, rate.get());
}

void ZvEngine::matchSampleRate(uint32_t index)
{
    ZvController* mixer = controller(kElementMixer);
    // Mixer inputs above the library's have no unit here to match. Their events reach this method
    // too and end at the check below.
    ZvController* unit = index <= kElementLibrary ? controller(index) : nullptr;
    if (!mixer || !unit)
        return;
    ZvObjectPtr<ZvObject> mixerRate;
    ZvObjectPtr<ZvObject> unitRate;
    mixer->getProperty(mixerRate, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeInput, index);
    unit->getProperty(unitRate, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
    bool mixerOk = false;
    bool unitOk = false;
    const float wanted = numberValue(mixerRate.get(), &mixerOk);
    const float current = numberValue(unitRate.get(), &unitOk);
    // Skips the work when both rates are known and equal, or when both are missing and read as 0.
    // If just one is missing, or they differ (48000 wanted, 44100 current), the unit is set.
    // Skipping matters because a running unit is stopped for the change, which would interrupt its
    // sound for nothing.
    if (mixerOk == unitOk && wanted == current)
        return;
    ZvObjectPtr<ZvObject> runningValue;
    unit->getProperty(runningValue, kZvAudioUnitPropertyRunning, 0, 0);
    bool ok = false;
    const bool running = numberValue(runningValue.get(), &ok) == 1.0f;
    if (running)
        unit->stop();
    unit->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0, mixerRate.get());
    if (running)
        unit->start();
}

// ---- Progress

bool ZvEngine::beginProgress(const ZvString* title, bool cancellable, int32_t reserved, bool lastPathComponentOnly)
{
    // Without a delegate the answer is true, meaning "carry on", so a long operation does not take
    // a missing dialog for a cancel. setProgress() and stepProgress() do the same.
    return progressDelegate_ ? progressDelegate_->beginProgress(title, cancellable, reserved, lastPathComponentOnly)
                             : true;
}

bool ZvEngine::setProgress(const ZvString* text, int32_t percent)
{
    return progressDelegate_ ? progressDelegate_->setProgress(text, percent) : true;
}

bool ZvEngine::stepProgress(const ZvString* text)
{
    return progressDelegate_ ? progressDelegate_->stepProgress(text) : true;
}

void ZvEngine::endProgress()
{
    if (progressDelegate_)
        progressDelegate_->endProgress();
}

// ---- Devices and timers

void ZvEngine::handleNotification(ZvNotification* notification)
{
    auto deviceId = [&]() -> ZvObjectPtr<ZvString> {
        ZvDictionary* info = notification->userInfo();
        ZvObject* id = info ? info->objectForKey(text(kDeviceIdKey).get()) : nullptr;
        if (!id || !id->isKindOfClass(&ZvString::classRecord))
            return nullptr;
        // The sender may live in another module: keep a copy of its characters.
        return ZvString::stringWithString(static_cast<ZvString*>(id));
    };
    if (named(notification, kDeviceAdded)) {
        killTimer(Timer::Arrival);
        if (notification->userInfo())
            lastDeviceId_ = deviceId();
        armTimer(Timer::Arrival, kDeviceSettleMilliseconds);
    } else if (named(notification, kDeviceRemoved)) {
        killTimer(Timer::Removal);
        armTimer(Timer::Removal, kDeviceSettleMilliseconds);
        if (notification->userInfo())
            lastDeviceId_ = deviceId();
    }
}

uint32_t& ZvEngine::timerId(Timer timer) noexcept
{
    switch (timer) {
    case Timer::Arrival:
        return arrivalTimer_;
    case Timer::Removal:
        return removalTimer_;
    case Timer::Reenable:
        break;
    }
    return reenableTimer_;
}

void ZvEngine::armTimer(Timer timer, uint32_t milliseconds)
{
    // The timer holds no reference: the engine kills its timers as it goes.
    timerId(timer) = Gui::ZvThreadTimer::setTimer(milliseconds, [this, timer](uint32_t) { timerFired(timer); });
}

// Accepts a timer that is not armed. Zeroing the id is what marks it as unarmed for the
// isArrivalTimerArmed() and isReenableTimerArmed() checks.
void ZvEngine::killTimer(Timer timer)
{
    uint32_t& id = timerId(timer);
    if (id)
        Gui::ZvThreadTimer::killTimer(id);
    id = 0;
}

void ZvEngine::timerFired(Timer timer)
{
    ZvObjectPtr<ZvEngine> keep(this);
    // Killed on its first tick, so each arming acts once. The id must be zero before the work
    // below, which may arm timers again.
    killTimer(timer);
    if (timer == Timer::Reenable) {
        if (auto* frame = Gui::ZvFrameWindow::mainFrame()) {
            frame->enableWindow(true);
            frame->restoreAndRaise();
        }
        return;
    }
    // A removal needs no restart and ends here. An arrival is dropped when no id is known, or
    // while the window still waits to be enabled after the last restart. That also keeps
    // armTimer() from overwriting the id of a running timer, which could then no longer be killed.
    if (timer == Timer::Removal || !lastDeviceId_ || reenableTimer_)
        return;
    // An empty id cannot be matched to a plug-in, so all of them restart. The window's timer is
    // armed after the restart returns, so its second starts once the pauses are over.
    if (lastDeviceId_->length() == 0) {
        restartPlugins(nullptr);
        armTimer(Timer::Reenable, kReenableMilliseconds);
        return;
    }
    ZvObjectPtr<ZvString> claimer;
    if (inputServer_) {
        auto upper = lastDeviceId_->uppercaseString();
        auto names = inputServer_->pluginNames();
        for (uint32_t index = 0; index < names->count(); ++index) {
            auto* pluginName = static_cast<ZvString*>(names->objectAtIndex(index));
            if (inputServer_->pluginMatchesDevice(pluginName, upper.get())) {
                // Takes a reference because the list of names goes away with this block, and the
                // restart below unloads the plug-in while still using its name.
                claimer = ZvObjectPtr<ZvString>(pluginName);
                break;
            }
        }
    }
    // If no plug-in claims the device, `claimer` is null and every plug-in restarts.
    restartPlugins(claimer.get());
    armTimer(Timer::Reenable, kReenableMilliseconds);
    tellLibrary(LibraryProperty_CheckLibraryLocation);
}

// ---- Unit events

void ZvEngine::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event || event->kind != kZvAudioUnitEventPropertyChange)
        return;
    if (event->scope == kZvAudioUnitScopeInput &&
        (event->id == kZvAudioUnitPropertySampleRate || event->id == kZvAudioUnitPropertyStreamFormat)) {
        // A new device rate: the master's clock counts at it, or locked decks would drift from it.
        matchMasterSampleRate();
        matchSampleRate(event->element);
        return;
    }
    // The library's two autoplay properties come in at global scope. Other property ids end in
    // passAutoplaySettingToDecks(), which knows only those two.
    if (event->scope == kZvAudioUnitScopeGlobal)
        passAutoplaySettingToDecks(event->id);
}

void ZvEngine::passAutoplaySettingToDecks(uint32_t libraryProperty)
{
    // Library and deck use different ids for the same setting, so the id is translated first; 0
    // stands for "not one of the two" and nothing is passed on. The value is read afresh from the
    // library, which lets setUp() use this method without an event.
    uint32_t deckProperty = 0;
    if (libraryProperty == LibraryProperty_AutoplayFadeOutLength)
        deckProperty = PlayerProperty_AutoplayFadeOutLength;
    else if (libraryProperty == LibraryProperty_AutoplayMixEndSec)
        deckProperty = PlayerProperty_AutoplayMixEndSec;
    ZvController* library = controller(kElementLibrary);
    if (!deckProperty || !library)
        return;
    ZvObjectPtr<ZvObject> value;
    library->getProperty(value, libraryProperty, 0, 0);
    setOnDecks(deckProperty, value.get());
}
