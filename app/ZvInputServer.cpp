/*
 * Keeps the input plug-ins in load order and carries calls between the program and their drivers.
 * Lookups by name and calls to several drivers go through forEach, which raises walkDepth_ while
 * it visits. Above zero, that depth makes unloaded plug-ins move to retired_ instead of being
 * freed, and puts posted restarts off until the outermost walk ends. A counter shared by all
 * servers tells other threads that a stop is in progress.
 */
#include "app/ZvInputServer.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "gui/ZvFrameWindow.h"
#include "platform/PlatformFolders.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <filesystem>
#include <system_error>

using namespace Zelvora;

namespace {

constexpr uint32_t kClaimedDeviceCapacity = 10;
constexpr uint32_t kSettingsCapacity = 15;
constexpr const char* kModuleSuffix = ".so";

// Stops and unloads of plug-ins under way, of every server.
std::atomic<int32_t> pluginStops{0};

// Published for the whole of a stop: the plug-ins' threads may be waiting for the GUI thread,
// which is inside the stop waiting for them.
class StopUnderWay
{
public:
    // A count, not a flag, because stops nest: stopPlugins raises it from 0 to 1, unloadAll inside
    // it to 2, and it is 0 again when the outer guard goes.
    StopUnderWay() { pluginStops.fetch_add(1); }
    ~StopUnderWay() { pluginStops.fetch_sub(1); }
    StopUnderWay(const StopUnderWay&) = delete;
    StopUnderWay& operator=(const StopUnderWay&) = delete;
};

// Plug-in strings come from another copy of the foundation: their class record is not ours,
// so they are compared and copied by their characters.
bool sameText(const ZvString* a, const ZvString* b)
{
    // Null equals nothing, not even another null, so a driver that gives no name is never found.
    if (!a || !b)
        return false;
    const uint32_t length = a->length();
    // Lengths are compared first, so memcmp stays within both buffers.
    return length == b->length() && std::memcmp(a->wideChars(), b->wideChars(), length * sizeof(char16_t)) == 0;
}

ZvObjectPtr<ZvString> ownCopy(const ZvString* text)
{
    if (!text)
        return {};
    return ZvString::stringWithCharacters(text->wideChars(), text->length());
}

bool isOfClassNamed(const ZvObject* object, const char* className)
{
    // Goes by name because a record's address differs between copies of the foundation.
    // Superclasses are followed, so a subclass of ZvString counts as a ZvString too.
    for (const CLASSINFO* record = object->classInfo(); record; record = record->superclass) {
        if (std::strcmp(record->className, className) == 0)
            return true;
    }
    return false;
}

// Strings and numbers a plug-in hands over become our own, so that nothing the program keeps
// runs a module's code after the module is gone. Other objects pass as they are.
ZvObjectPtr<ZvObject> ownObject(ZvObject* object)
{
    if (!object)
        return {};
    if (isOfClassNamed(object, "ZvString"))
        return ownCopy(static_cast<const ZvString*>(object));
    if (isOfClassNamed(object, "ZvNumber")) {
        const auto* number = static_cast<const ZvNumber*>(object);
        // The kind is kept so that a boolean stays a boolean and 0.5 is not cut to 0 by the long
        // long branch, which takes the remaining kinds.
        switch (number->numberKind()) {
        case ZvNumber::KindBoolean:
            return ZvNumber::numberWithBool(number->boolValue());
        case ZvNumber::KindFloatingPoint:
            return ZvNumber::numberWithDouble(number->doubleValue());
        default:
            return ZvNumber::numberWithLongLong(number->longLongValue());
        }
    }
    return ZvObjectPtr<ZvObject>(object);
}

bool hasModuleSuffix(const std::string& fileName)
{
    const size_t suffixLength = std::strlen(kModuleSuffix);
    // The name must be longer than the suffix: "a.so" passes, while ".so" alone, 3 characters
    // against 3, does not.
    if (fileName.size() <= suffixLength)
        return false;
    const std::string tail = fileName.substr(fileName.size() - suffixLength);
    // Just the file's characters are lowered, so kModuleSuffix itself has to be lower case.
    // Without the cast, tolower would be undefined for negative char values.
    return std::equal(tail.begin(), tail.end(), kModuleSuffix,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

ZvObjectPtr<ZvString> driverName(ZvInputDriver* driver)
{
    ZvObjectPtr<ZvString> name;
    driver->name(&name);
    return name;
}

// The module's driver, or null (the module is then closed).
ZvInputDriver* driverOfModule(Platform::ModuleHandle module)
{
    auto factory = reinterpret_cast<ZvNewInputDriverFunction>(Platform::moduleSymbol(module, kZvNewInputDriverSymbol));
    if (!factory)
        return nullptr;
    Platform::AsioUnknown* first = factory();
    if (!first)
        return nullptr;
    void* driver = nullptr;
    if (first->queryInterface(kZvInputDriverInterfaceId, &driver) != Platform::kResultOk)
        driver = nullptr;
    // The factory's reference goes on success and failure alike; a successful query added its own,
    // which ZvInputPluginInstance later takes over.
    first->release();
    return static_cast<ZvInputDriver*>(driver);
}

} // namespace

const CLASSINFO* ZvInputServer::classInfo() const { return &classRecord; }

std::string ZvInputServer::defaultPluginFolder() { return Platform::executableFolder() + "/input"; }

ZvObjectPtr<ZvInputServer> ZvInputServer::create(AudioUnit::ZvAudioUnitGraph* graph, RestartPlugins restart,
                                                 std::string folder)
{
    auto server = ZvObjectPtr<ZvInputServer>::adopt(ZvNew("ZvInputServer::create", [] { return new ZvInputServer; }));
    if (!server)
        return {};
    server->graph_ = graph;
    server->restart_ = std::move(restart);
    server->folder_ = folder.empty() ? defaultPluginFolder() : std::move(folder);
    // Restarts are posted to the thread recorded here, so create has to run on the GUI thread.
    server->guiThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    server->claimedDevices_ = ZvMutableArray::arrayWithCapacity(kClaimedDeviceCapacity);
    if (!server->claimedDevices_)
        return {};
    return server;
}

bool ZvInputServer::isStoppingPlugins() noexcept { return pluginStops.load() > 0; }

void ZvInputServer::hostBeginPluginWait() { pluginStops.fetch_add(1); }

void ZvInputServer::hostEndPluginWait()
{
    // Must pair with hostBeginPluginWait: an extra end would take away the count of another stop
    // still under way.
    [[maybe_unused]] const int32_t before = pluginStops.fetch_sub(1);
    assert(before > 0);
}

ZvInputServer::~ZvInputServer()
{
    // Lives to the end of the body, so the count stays raised while both lists are emptied; left
    // to member destruction, the drivers would go after it had dropped.
    const StopUnderWay stopping;
    // Drivers first, while the claimed list their stop might still read exists.
    plugins_.clear();
    retired_.clear();
}

template <class Visit>
void ZvInputServer::forEach(bool all, Visit&& visit)
{
    ++walkDepth_;
    // By index: a plug-in's call may run a nested loop that changes the list.
    for (size_t index = 0; index < plugins_.size(); ++index) {
        // If a nested loop calls unloadAll during the visit, the driver stays alive, because at
        // this depth its instance moves to retired_ with the reference. The size is read again on
        // each pass, so an emptied list ends the loop.
        ZvInputDriver* driver = plugins_[index].driver();
        if (!driver || (!all && driver->isDisabled()))
            continue;
        if (!visit(driver))
            break;
    }
    endWalk();
}

void ZvInputServer::endWalk()
{
    assert(walkDepth_ > 0);
    // Going from 2 to 1 posts nothing; going from 1 to 0 sends what was kept. The list is moved
    // out first, so the loop does not walk a list that can change under it.
    if (--walkDepth_ == 0 && !deferredRestarts_.empty()) {
        auto deferred = std::move(deferredRestarts_);
        deferredRestarts_.clear();
        for (auto& name : deferred)
            postRestart(name.get());
    }
}

ZvInputDriver* ZvInputServer::find(const ZvString* name, bool all)
{
    ZvInputDriver* found = nullptr;
    forEach(all, [&](ZvInputDriver* driver) {
        if (!sameText(driverName(driver).get(), name))
            return true;
        // The pointer is borrowed: the list's instance keeps the reference, so callers must not
        // release it or keep it past an unload.
        found = driver;
        return false;
    });
    return found;
}

bool ZvInputServer::loadPlugins()
{
    // Modules retired earlier get a chance to be freed before the folder's modules are opened
    // again.
    sweepRetired();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder_, error);
    // A folder that is missing or cannot be opened counts as having no plug-ins.
    if (error)
        return true;
    for (const auto& entry : entries) {
        const std::string path = entry.path().string();
        if (!hasModuleSuffix(entry.path().filename().string()))
            continue;
        Platform::ModuleHandle module = Platform::openModule(path);
        if (!module)
            continue;
        ZvInputDriver* driver = driverOfModule(module);
        if (!driver) {
            Platform::closeModule(module);
            continue;
        }
        plugins_.emplace_back(module, driver);
    }
    return true;
}

bool ZvInputServer::startPlugins(const ZvString* name)
{
    const auto userDefined = ZvString::stringWithWideChars(kUserDefinedInputName);
    // Emptied before the driver starts, so that it can claim afresh. Starting this plug-in after
    // the others would wipe claims they had already made or checked.
    if (sameText(name, userDefined.get()))
        claimedDevices_->removeAllObjects();
    if (plugins_.empty())
        loadPlugins();
    if (name) {
        ZvInputDriver* driver = find(name, false);
        return driver && driver->start(this);
    }
    forEach(false, [&](ZvInputDriver* driver) {
        if (!sameText(driverName(driver).get(), userDefined.get()))
            driver->start(this);
        return true;
    });
    return true;
}

bool ZvInputServer::stopPlugins(const ZvString* name)
{
    const StopUnderWay stopping;
    if (name) {
        ZvInputDriver* driver = find(name, false);
        return driver && driver->stop(this);
    }
    bool anyStopped = false;
    forEach(false, [&](ZvInputDriver* driver) {
        // The stop call stands left of ||, so it runs for each driver visited; with the operands
        // swapped, the first true answer would keep later drivers from being stopped.
        anyStopped = driver->stop(this) || anyStopped;
        return true;
    });
    // Called after the walk, since inside it walkDepth_ would send everything to retired_.
    // Disabled plug-ins, which the walk skipped, are unloaded too.
    unloadAll();
    return anyStopped;
}

void ZvInputServer::unloadAll()
{
    // A driver released while it still runs stops as it goes.
    const StopUnderWay stopping;
    // The list is taken out before any driver is released, so a call that comes back in meanwhile
    // finds no half-unloaded plug-ins.
    auto unloading = std::move(plugins_);
    plugins_.clear();
    for (auto& plugin : unloading) {
        // Inside a call into a plug-in nothing is freed: that plug-in's code is running.
        if (walkDepth_ > 0 || !plugin.tryUnload())
            retired_.push_back(std::move(plugin));
    }
}

void ZvInputServer::sweepRetired()
{
    if (walkDepth_ > 0)
        return;
    // Entries that tryUnload freed leave the list; the rest stay for a later sweep.
    std::erase_if(retired_, [](ZvInputPluginInstance& plugin) { return plugin.tryUnload(); });
}

void ZvInputServer::resetPlugins()
{
    unloadAll();
    loadPlugins();
    callEnabled(&ZvInputDriver::resetSettings);
}

void ZvInputServer::callEnabled(void (ZvInputDriver::*notice)())
{
    forEach(false, [notice](ZvInputDriver* driver) {
        (driver->*notice)();
        return true;
    });
}

void ZvInputServer::notifyPluginsReady() { callEnabled(&ZvInputDriver::didStart); }

void ZvInputServer::notifyPluginsWillStop()
{
    forEach(false, [](ZvInputDriver* driver) {
        if (driver->isRunning())
            driver->willStop();
        return true;
    });
}

void ZvInputServer::reconnectPlugins() { callEnabled(&ZvInputDriver::reconnect); }

void ZvInputServer::tickPlugins()
{
    forEach(false, [](ZvInputDriver* driver) {
        driver->tick();
        return true;
    });
    // Swept after the walk, because sweepRetired does nothing while walkDepth_ is above zero.
    if (!retired_.empty())
        sweepRetired();
}

ZvObjectPtr<ZvArray> ZvInputServer::pluginNames()
{
    auto names = ZvMutableArray::arrayWithCapacity(uint32_t(plugins_.size() + 1));
    names->addObject(ZvString::stringWithWideChars(u"None").get());
    forEach(true, [&](ZvInputDriver* driver) {
        if (auto name = ownCopy(driverName(driver).get()))
            names->addObject(name.get());
        return true;
    });
    return names;
}

ZvObjectPtr<ZvString> ZvInputServer::pluginMenuTitle(const ZvString* name)
{
    ZvInputDriver* driver = find(name, true);
    if (!driver)
        return {};
    ZvObjectPtr<ZvString> title;
    driver->menuTitle(&title);
    return ownCopy(title.get());
}

int32_t ZvInputServer::pluginMenuCommandId(const ZvString* name)
{
    ZvInputDriver* driver = find(name, true);
    return driver ? driver->menuCommandId() : 0;
}

void ZvInputServer::setPluginMenuCommandId(const ZvString* name, int32_t commandId)
{
    forEach(true, [&](ZvInputDriver* driver) {
        if (sameText(driverName(driver).get(), name))
            driver->setMenuCommandId(commandId);
        return true;
    });
}

bool ZvInputServer::pluginMatchesDevice(const ZvString* name, const ZvString* deviceId)
{
    ZvInputDriver* driver = find(name, true);
    return driver && driver->matchesDevice(deviceId);
}

ZvObjectPtr<ZvDictionary> ZvInputServer::pluginSettings(const ZvString* name)
{
    ZvInputDriver* driver = find(name, true);
    if (!driver)
        return {};
    ZvObjectPtr<ZvArray> flat;
    driver->settings(&flat);
    auto settings = ZvMutableDictionary::dictionaryWithCapacity(kSettingsCapacity);
    // The driver gives a flat list of key, value, key, value. With a count of 5 the loop reads the
    // pairs at 0 and 2 and stops at 4, because 4 + 1 is not below 5.
    const uint32_t count = flat ? flat->count() : 0;
    // A trailing key without a value is left out.
    for (uint32_t index = 0; index + 1 < count; index += 2) {
        auto key = ownObject(flat->objectAtIndex(index));
        auto value = ownObject(flat->objectAtIndex(index + 1));
        if (key && value)
            settings->setObjectForKey(value.get(), key.get());
    }
    return settings;
}

void ZvInputServer::setPluginSettings(const ZvString* name, const ZvDictionary* settings)
{
    ZvInputDriver* driver = find(name, false);
    if (!driver || !settings)
        return;
    auto keys = settings->allKeys();
    const uint32_t keyCount = keys ? keys->count() : 0;
    // The same flat layout that pluginSettings reads: 3 keys give 6 entries, each key before its
    // value.
    auto flat = ZvMutableArray::arrayWithCapacity(keyCount * 2);
    for (uint32_t index = 0; index < keyCount; ++index) {
        ZvObject* key = keys->objectAtIndex(index);
        flat->addObject(key);
        flat->addObject(settings->objectForKey(key));
    }
    driver->setSettings(flat.get());
}

int32_t ZvInputServer::showPluginWindow(const ZvString* name, ZvInputWindowHandle parent)
{
    int32_t result = 0;
    if (ZvInputDriver* driver = find(name, false)) {
        ++walkDepth_; // the window call may run a loop of its own
        result = driver->showWindow(this, parent);
        endWalk();
    }
    return result;
}

// ---- ZvInputHost

void ZvInputServer::setDisabled(const ZvString* name, bool flag)
{
    // Disabled plug-ins are visited too, or none could be enabled again.
    forEach(true, [&](ZvInputDriver* driver) {
        if (name && !sameText(driverName(driver).get(), name))
            return true;
        driver->setDisabled(flag);
        // With a name the walk ends at the first match; with null it goes on through the list.
        return name == nullptr;
    });
}

void ZvInputServer::hostRestartPlugins(const ZvString* name) { postRestart(name); }

void ZvInputServer::postRestart(const ZvString* name)
{
    Threads::ZvThread* thread = guiThread_ ? guiThread_.get() : Threads::ZvThread::currentThread();
    if (!thread)
        return; // no thread that takes posted calls: the restart could never run safely
    // The copy is our own, so the posted call does not depend on the plug-in's module. A null name
    // stays null and means all plug-ins.
    auto nameCopy = ownCopy(name);
    thread->postSelector(&ZvInputServer::runPostedRestart, this, nameCopy.get());
}

int32_t ZvInputServer::runPostedRestart(ZvObject* serverObject, ZvObject* nameObject)
{
    auto* server = static_cast<ZvInputServer*>(serverObject);
    auto* name = static_cast<ZvString*>(nameObject);
    // A nested loop can run this while a plug-in's call is still on the stack, so the name is kept
    // and endWalk posts it again.
    if (server->walkDepth_ > 0) {
        server->deferredRestarts_.emplace_back(name);
        return 0;
    }
    if (server->restart_)
        server->restart_(name);
    Gui::ZvFrameWindow::enableMainFrame();
    return 0;
}

void ZvInputServer::hostStopPlugins(const ZvString* name)
{
    const StopUnderWay stopping;
    forEach(false, [&](ZvInputDriver* driver) {
        if (name && !sameText(driverName(driver).get(), name))
            return true;
        if (driver->isRunning())
            driver->willStop();
        driver->stop(this);
        return true;
    });
}

void ZvInputServer::claimDevice(const ZvString* deviceId)
{
    // A null id is ignored. Claiming an id twice adds two entries, which does not change what
    // isDeviceClaimed answers.
    if (auto copy = ownCopy(deviceId))
        claimedDevices_->addObject(copy.get());
}

bool ZvInputServer::isDeviceClaimed(const ZvString* deviceId)
{
    const uint32_t count = claimedDevices_->count();
    for (uint32_t index = 0; index < count; ++index) {
        if (sameText(static_cast<const ZvString*>(claimedDevices_->objectAtIndex(index)), deviceId))
            return true;
    }
    return false;
}
