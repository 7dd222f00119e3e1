/*
 * Decides which map files run on which devices and owns the controllers that result. A start
 * stores the host, puts the system scripts on disk, then filters the map headers by enabled state,
 * device presence and interface version before createInstances opens MIDI ports or HID paths. The
 * instance list is shared under a mutex: readers take out a retained reference and use it
 * unlocked, and a stop empties the list before it waits for anything. Learn data runs the other
 * way, from input threads past an atomic flag and a throttle to the thread that ran init.
 */
#include "plugins/userinput/ZvInputDriverUser.h"

#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "platform/PlatformFolders.h"
#include "plugins/framework/ZvMidiPortList.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/hid/ZvHidNotifier.h"
#include "plugins/userinput/ZvDataMonitorWindow.h"
#include "plugins/userinput/ZvDriverWindows.h"
#include "plugins/userinput/ZvHostWaitScope.h"
#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/ZvUserText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace Zelvora::UserInput {

namespace {

constexpr char16_t kMenuTitle[] = u"Controller mapping...";
constexpr uint32_t kInstanceCapacity = 5;
constexpr uint32_t kTakenInputsCapacity = 10;
// The prefixes a map's Name may carry before the input's name.
constexpr const char16_t* kPortPrefixes[] = {u"00 ", u"01 ", u"02 ", u"03 "};
// Must equal the length of the entries above, two digits and a space, because withoutPortPrefix
// both compares and cuts by it.
constexpr size_t kPortPrefixLength = 3;
// The HID scan reads this many characters of the map's USB ids.
constexpr int32_t kUsbIdDigits = 4;

ZvObjectPtr<ZvString> text(const char16_t* value)
{
    return ZvString::stringWithWideChars(value);
}

// A null string becomes an empty one, so callers that must tell missing from empty have to test
// the pointer first.
std::u16string wide(const ZvString* string)
{
    return string ? std::u16string(string->wideChars(), string->length()) : std::u16string();
}

// The preference's boolean; `fallback` when the domain or the value is missing.
bool preferenceFlag(const char16_t* key, bool fallback, bool* domainOpened = nullptr)
{
    ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(kPreferenceDomain).get());
    if (domainOpened) *domainOpened = preferences != nullptr;
    if (!preferences) return fallback;
    ZvObjectPtr<ZvObject> value = preferences->objectForKey(text(key).get());
    // A value of another type than number counts as missing, so a damaged preference yields the
    // fallback instead of a bad cast.
    return value && isNumberObject(value.get()) ? static_cast<ZvNumber*>(value.get())->boolValue() : fallback;
}

// A header value can be present and still hold the text "(null)"; start treats that like an absent
// USB id and keeps what its scan read.
bool isNullText(const ZvString* string)
{
    return !string || wide(string) == u"(null)";
}

// The map's Name without a leading "00 ".."03 ", when it has one.
std::u16string withoutPortPrefix(const std::u16string& name, bool* hadPrefix = nullptr)
{
    for (const char16_t* prefix : kPortPrefixes) {
        // Just one prefix is cut: "01 DeckPad" gives "DeckPad", while "04 DeckPad" comes back
        // whole with hadPrefix false. A name shorter than three characters can't match, since
        // compare clamps its range.
        if (name.compare(0, kPortPrefixLength, prefix) == 0) {
            if (hadPrefix) *hadPrefix = true;
            return name.substr(kPortPrefixLength);
        }
    }
    if (hadPrefix) *hadPrefix = false;
    return name;
}

using Port = MidiPort::ZvListedMidiPort;

// Compares characters, not object identity, because the keys are wrapped in new strings each time.
// A null array holds nothing, and items that aren't strings are skipped.
bool arrayHoldsText(const ZvArray* array, const std::u16string& value)
{
    for (uint32_t at = 0; array && at < array->count(); ++at) {
        ZvObject* item = array->objectAtIndex(at);
        if (item->isKindOfClass(&ZvString::classRecord) && wide(static_cast<ZvString*>(item)) == value) return true;
    }
    return false;
}

// Hands over the length explicitly, where text above has only a pointer and so needs a terminated
// literal.
ZvObjectPtr<ZvString> stringOf(const std::u16string& value)
{
    return ZvString::stringWithCharacters(value.data(), uint32_t(value.size()));
}

// Reads the whole text, unlike start's device scan, which stops at kUsbIdDigits.
uint32_t hexOfAll(const ZvString* value)
{
    const std::string digits = utf8Of(value);
    return hexToInt(digits.c_str(), int32_t(digits.size()));
}

// Sends the map's resolution to the controllers at 0, 1 and 2, passing over absent ones. The host
// is dereferenced at once, so callers test it first; without a graph nothing is set.
void setJogWheelResolution(ZvInputHost* host, int32_t resolution)
{
    AudioUnit::ZvAudioUnitGraph* graph = host->graph();
    for (uint32_t deck = 0; graph && deck < 3; ++deck) {
        if (AudioUnit::ZvAudioUnit* unit = graph->controller(deck))
            unit->setParameterAtOffset(PlayerParameter_HL_JogWheelResolution, 0, 0, float(resolution), 0);
    }
}

} // namespace

bool ZvInputDriverUser::init()
{
    instances_ = ZvMutableArray::arrayWithCapacity(kInstanceCapacity);
    // Learn records are later delivered on whichever thread runs init, so this has to be the GUI
    // thread, the one that owns learnReceiver_.
    mainThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    return instances_ != nullptr;
}

ZvInputDriverUser::~ZvInputDriverUser()
{
    if (wizard_) wizard_->closeWindows();
    // The wizard goes before the settings window: the window's handlers test wizard_, so a closing
    // call during the delete below finds none instead of one half torn down. The final stop then
    // has no wizard to close, and its null host means no wait is announced.
    wizard_.reset();
    if (settingsWindow_) delete settingsWindow_.data();
    closeWindow(progressWindow_);
    stop(nullptr);
}

ZvObjectPtr<ZvString>* ZvInputDriverUser::name(ZvObjectPtr<ZvString>* out)
{
    *out = text(kDriverName);
    return out;
}

ZvObjectPtr<ZvString>* ZvInputDriverUser::menuTitle(ZvObjectPtr<ZvString>* out)
{
    *out = text(kMenuTitle);
    return out;
}

ZvObjectPtr<ZvArray>* ZvInputDriverUser::settings(ZvObjectPtr<ZvArray>* out)
{
    out->reset();
    return out;
}

// Matches when the id contains the driver's name anywhere, with both sides upper-cased so that
// case doesn't count. A null id never matches.
bool ZvInputDriverUser::matchesDevice(const ZvString* deviceId)
{
    if (!deviceId) return false;
    return deviceId->uppercaseString()->rangeOfString(text(kDriverName)->uppercaseString().get()).length != 0;
}

// The count is read once and the lock is not held while an instance ticks. If the list shrinks
// meanwhile, instanceAtIndex returns null and the slot is skipped; the result is still the count
// from the beginning.
int32_t ZvInputDriverUser::tick()
{
    const uint32_t count = instanceCount();
    for (uint32_t at = 0; at < count; ++at) {
        if (ZvObjectPtr<ZvInputHardwareUser> instance = instanceAtIndex(at)) instance->tick();
    }
    return int32_t(count);
}

int32_t ZvInputDriverUser::showWindow(ZvInputHost*, ZvInputWindowHandle)
{
    // A second call while the window is open changes nothing. The handlers look at wizard_ when
    // they fire, not now, so the window also works without a wizard or with one set later.
    if (settingsWindow_) return 0;
    ZvSettingsWindowHandlers handlers;
    handlers.clicked = [this](int32_t id) {
        if (wizard_) wizard_->settingsClicked(id);
    };
    handlers.closing = [this] {
        if (wizard_) wizard_->settingsClosing();
        settingsWindow_ = nullptr; // going: the next showWindow makes a new one
    };
    settingsWindow_ = openSettingsWindow(ZvSettingsWindowModel::fromPreferences(), std::move(handlers));
    return 0;
}

void ZvInputDriverUser::didStart()
{
    ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(kPreferenceDomain).get());
    if (!preferences || !preferenceFlag(u"showDialog", false)) return;
    // The flag works once: it is cleared before the window opens, so the next start doesn't show
    // the window again unless something sets the flag anew.
    preferences->setObjectForKey(ZvNumber::numberWithBool(false).get(), text(u"showDialog").get());
    showWindow(host_, nullptr);
}

std::string ZvInputDriverUser::mapFolderPath()
{
    return Platform::localApplicationDataFolder() + "/Zelvora/Torvex/CtrlMapsV108";
}

std::string ZvInputDriverUser::systemFolderPath()
{
    return mapFolderPath() + "/ZvSystem";
}

void ZvInputDriverUser::setLearnDataReceiver(ZvLearnDataReceiver* receiver) noexcept
{
    // Input threads look only at the atomic flag, never at this pointer. Clearing it here also
    // disarms records already queued for this thread, since deliverLearnData tests it again.
    learnReceiver_ = receiver;
    learnListening_ = receiver != nullptr;
}

void ZvInputDriverUser::postLearnData(ZvObject* sender, int32_t instanceIdx, int32_t inputType, int32_t cookie,
                                      const uint8_t* bytes, size_t length)
{
    // The order of the tests matters: admit changes the throttle's state, so it may run only once
    // a receiver is known to listen.
    if (!learnListening_.load() || !learnThrottle_.admit() || !mainThread_) return;
    ZvObjectPtr<ZvDictionary> record = makeLearnRecord(sender, instanceIdx, inputType, cookie, bytes, length);
    if (record) mainThread_->performSelector(&deliverLearnData, this, record.get());
}

// Static because performSelector takes a plain function; the driver comes back as the first
// argument. It runs on mainThread_, which is why it may read learnReceiver_ without a lock.
int32_t ZvInputDriverUser::deliverLearnData(ZvObject* driver, ZvObject* record)
{
    // The wizard may have stopped listening while the record was on its way.
    auto* self = static_cast<ZvInputDriverUser*>(driver);
    if (self->learnReceiver_) self->learnReceiver_->handleLearnData(static_cast<ZvDictionary*>(record));
    return 0;
}

uint32_t ZvInputDriverUser::instanceCount() const
{
    std::lock_guard lock(instancesMutex_);
    return instances_->count();
}

ZvObjectPtr<ZvInputHardwareUser> ZvInputDriverUser::instanceAtIndex(uint32_t index) const
{
    std::lock_guard lock(instancesMutex_);
    if (index >= instances_->count()) return nullptr;
    // The reference is taken while the mutex is still held. Otherwise stopInstances on another
    // thread could release the instance between the lookup and the retain.
    return ZvObjectPtr<ZvInputHardwareUser>(static_cast<ZvInputHardwareUser*>(instances_->objectAtIndex(index)));
}

void ZvInputDriverUser::addInstance(ZvInputHardwareUser* instance)
{
    std::lock_guard lock(instancesMutex_);
    instances_->addObject(instance);
}

// Monitor windows have to be collected before stopInstances, which empties the list they are found
// through. QPointer turns null if a window goes on its own in between, and deleting null does
// nothing. With keepWindowsOnStop_ set the collection stays empty and only the instances stop.
bool ZvInputDriverUser::stop(ZvInputHost* host)
{
    // A stop may come before the host unloads the module: no window of the plug-in may outlive it.
    std::vector<QPointer<QWidget>> monitors;
    if (!keepWindowsOnStop_) {
        if (wizard_) wizard_->closeWindows();
        if (settingsWindow_) delete settingsWindow_.data();
        for (uint32_t at = 0; at < instanceCount(); ++at)
            if (ZvObjectPtr<ZvInputHardwareUser> instance = instanceAtIndex(at))
                monitors.emplace_back(instance->monitorWindow());
    }
    stopInstances(host);
    // A stopped instance only closes its monitor, which would go on the next event-loop turn:
    // after the host unloads the module.
    for (QPointer<QWidget>& monitor : monitors) delete monitor.data();
    running_ = false;
    return true;
}

void ZvInputDriverUser::stopInstances(ZvInputHost* host)
{
    // From the host's stop, or the driver's own (the wizard's map and input choices, a map's
    // deletion): the maps' shut-down handlers and the callbacks the stop cuts short have what
    // they ask of the GUI thread refused while it waits for them.
    const ZvHostWaitScope waiting(host);
    // Declared after the wait scope and therefore destroyed before it, so the references held here
    // are dropped while the host still refuses calls that would need the GUI thread.
    std::vector<ZvObjectPtr<ZvInputHardwareUser>> stopping;
    {
        // The lock covers only the move into the local list. The mutex isn't recursive, so waiting
        // for instances while holding it would deadlock with a thread that asks for instanceCount
        // or instanceAtIndex.
        std::lock_guard lock(instancesMutex_);
        for (uint32_t at = 0; instances_ && at < instances_->count(); ++at)
            stopping.emplace_back(static_cast<ZvInputHardwareUser*>(instances_->objectAtIndex(at)));
        if (instances_) instances_->removeAllObjects();
    }
    // All are asked first, so that their scripts end (or are given up) side by side: the stop
    // takes one instance's bound, not one per instance.
    for (const ZvObjectPtr<ZvInputHardwareUser>& instance : stopping)
        instance->requestStop();
    for (const ZvObjectPtr<ZvInputHardwareUser>& instance : stopping)
        instance->stop();
}

// Writes the scripts that are missing or were just removed as outdated, and leaves the others as
// they are. start must have set host_ before, because the engine parameter lines come from its
// graph. The first failed write ends the run and makes start fail; scripts already written stay.
bool ZvInputDriverUser::installSystemScripts()
{
    const std::string folder = systemFolderPath();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    bool showProgress = false;
    for (const ZvSystemScript& script : kSystemScripts) {
        const std::string path = folder + "/" + script.fileName;
        // Removal comes first so that the existence test below serves both cases: an outdated
        // script and one never installed are each written afresh.
        removeOutdatedScript(path, script.requiredMajor, script.requiredMinor);
        if (std::filesystem::exists(path, error)) continue;
        // Only a start that writes the first script shows its progress.
        if (&script == &kSystemScripts[0]) {
            showProgress = true;
            progressWindow_ = openProgressWindow();
        }
        if (!writeTemplateFile(path, script.resourceId)) {
            closeWindow(progressWindow_);
            return false;
        }
        if (script.resourceId == kEngineParamsResource) {
            const std::string lines = engineParameterLines(host_ ? host_->graph() : nullptr);
            // Opened for appending, as the template text just written has to stay in front. A
            // script that already existed was skipped above, so its lines aren't added twice.
            if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
                std::fwrite(lines.data(), 1, lines.size(), file);
                std::fclose(file);
            }
        }
        if (showProgress) setProgress(progressWindow_, script.progress);
    }
    closeWindow(progressWindow_);
    return true;
}

bool ZvInputDriverUser::start(ZvInputHost* host)
{
    // Stored before the first early return and before the scripts are installed:
    // installSystemScripts and createInstances read the member, and the wizard's later calls rely
    // on it even though they pass no host.
    host_ = host;
    if (!preferenceFlag(u"enabled", true)) return false;
    isVistaOrLater_ = true;
    mapFolder_ = stringFromUtf8(systemFolderPath());
    if (!installSystemScripts()) return false;
    mapFolder_ = stringFromUtf8(mapFolderPath());

    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mapFolderPath(), error))
        entries.push_back(entry.path().filename().string());
    // The list also holds the system folder's own name, which goes through readMapHeader like the
    // rest. A folder that can't be listed leaves it empty, and the start fails.
    if (entries.empty()) return false;
    // Directory order is unspecified, but the order decides who gets an input: the first map to
    // take one puts it in takenInputs and later maps pass it by. The sort is by bytes, so "B"
    // comes before "a".
    std::sort(entries.begin(), entries.end());

    ZvObjectPtr<ZvArray> hidDevices = Hid::ZvHidNotifier::devices(0, 0, 0, 0, true);
    const ZvObjectPtr<ZvDictionary> sourceList = MidiPort::ZvSourceMidiPort::sources();
    const std::vector<Port> inputs = MidiPort::zvMidiPortsInKeyOrder(sourceList.get());
    ZvObjectPtr<ZvMutableArray> takenInputs = ZvMutableArray::arrayWithCapacity(kTakenInputsCapacity);
    bool anyCreated = false;

    for (const std::string& entry : entries) {
        ZvMapHeader header;
        const ZvObjectPtr<ZvString> entryName = stringFromUtf8(entry);
        if (!readMapHeader(stringFromUtf8(mapFolderPath() + "/" + entry).get(), header) || !header.Enabled) continue;
        bool found = false;
        uint32_t vendor = 0;
        uint32_t product = 0;
        // This runs for MIDI maps too: when the USB ids of one match a connected device, the port
        // name test below is skipped. A HID map has no other way to be found, so without both ids
        // it doesn't run.
        if (header.VendorId && header.ProductId) {
            const std::string vendorText = utf8Of(header.VendorId.get());
            const std::string productText = utf8Of(header.ProductId.get());
            for (uint32_t at = 0; hidDevices && at < hidDevices->count() && !found; ++at) {
                auto* device = static_cast<ZvDictionary*>(hidDevices->objectAtIndex(at));
                ZvObject* deviceVendor = device->objectForKey(text(u"VendorIdKey").get());
                ZvObject* deviceProduct = device->objectForKey(text(u"ProductIdKey").get());
                if (!deviceVendor || !deviceProduct || !isNumberObject(deviceVendor) || !isNumberObject(deviceProduct))
                    continue;
                vendor = hexToInt(vendorText.c_str(), kUsbIdDigits);
                product = hexToInt(productText.c_str(), kUsbIdDigits);
                found = static_cast<ZvNumber*>(deviceVendor)->unsignedIntValue() == vendor &&
                        static_cast<ZvNumber*>(deviceProduct)->unsignedIntValue() == product;
            }
        }
        if (header.Type == ZvMapTypeMidi && !found) {
            if (!header.Name) continue;
            const std::u16string mapName = wide(header.Name.get());
            bool hadPrefix = false;
            const std::u16string stripped = withoutPortPrefix(mapName, &hadPrefix);
            for (const Port& input : inputs) {
                // The whole name has to be equal, with or without its prefix: "01 DeckPad" accepts
                // an input called "DeckPad" or "01 DeckPad", but not "DeckPad 2".
                if ((hadPrefix && input.name == stripped) || input.name == mapName) {
                    found = true;
                    break;
                }
            }
        }
        // A map without an InterfaceVersion counts as 0, falls below 10000 and is left out. Both
        // ends of the range are accepted.
        const int32_t version = header.InterfaceVersion ? header.InterfaceVersion->intValue() : 0;
        if (!found || version < kLowestInterfaceVersion || version > kHighestInterfaceVersion) continue;
        // Replaces the ids from the scan, which read only the first digits, with the full texts.
        // When either text is "(null)", both scanned values stay.
        if (header.VendorId && header.ProductId && !isNullText(header.VendorId.get()) &&
            !isNullText(header.ProductId.get())) {
            vendor = hexOfAll(header.VendorId.get());
            product = hexOfAll(header.ProductId.get());
        }
        createInstances(header, takenInputs.get(), entryName.get(), anyCreated, vendor, product, true, host);
    }
    // A start that finds maps but makes no instance reports failure, just like a disabled driver.
    running_ = anyCreated;
    return anyCreated;
}

// For MIDI, each matching input is paired with an output of the same name; for HID, each device
// path gets an instance. An instance is claimed and listed only after its init succeeded, so a
// failed one leaves the device free for another map.
void ZvInputDriverUser::createInstances(const ZvMapHeader& header, ZvMutableArray* takenInputs, const ZvString* mapName,
                                        bool& created, uint32_t vendorId, uint32_t productId, bool, ZvInputHost* host)
{
    const ZvObjectPtr<ZvString> mapPath = stringFromUtf8(mapFolderPath() + "/" + utf8Of(mapName));
    if (header.Type == ZvMapTypeMidi) {
        int32_t lastSourceId = -1;
        int32_t lastDestinationId = -1;
        int32_t index = 0;
        // The port lists are read anew on each pass, with as many passes as there were inputs at
        // first. What keeps an input from being opened twice is takenInputs or, when the caller
        // gives none, lastSourceId in the Vista branch.
        const size_t scans = MidiPort::zvMidiPortsInKeyOrder(MidiPort::ZvSourceMidiPort::sources().get()).size();
        for (size_t scan = 0; scan < scans; ++scan) {
            const ZvObjectPtr<ZvDictionary> sourceList = MidiPort::ZvSourceMidiPort::sources();
            const ZvObjectPtr<ZvDictionary> destinationList = MidiPort::ZvTargetMidiPort::destinations();
            const std::vector<Port> inputs = MidiPort::zvMidiPortsInKeyOrder(sourceList.get());
            const std::vector<Port> outputs = MidiPort::zvMidiPortsInKeyOrder(destinationList.get());
            for (const Port& input : inputs) {
                if (takenInputs && arrayHoldsText(takenInputs, input.key)) continue;
                const ZvString* const xpNames[] = {header.Name1XP.get(), header.Name2XP.get(), header.Name3XP.get(),
                                                   header.Name4XP.get()};
                // In the older branch, index picks the name and moves on only after a match, so
                // Name2XP waits until Name1XP has matched. A missing name leaves index where it
                // is, and no further input matches.
                const ZvString* portName = isVistaOrLater_ ? header.Name.get() : (index < 4 ? xpNames[index] : nullptr);
                if (!portName) continue;
                const std::u16string p = wide(portName);
                // The two branches search in opposite directions: the first looks for the input's
                // name inside the map's, so "01 DeckPad" finds "DeckPad" at position 3; the second
                // looks for the map's name inside the input's. The number test makes identical
                // devices advance instead of matching the same port again.
                const bool matches = isVistaOrLater_
                                         ? p.find(input.name) != std::u16string::npos && input.number > lastSourceId
                                         : input.name.find(p) != std::u16string::npos;
                if (!matches) continue;
                // Stays null for a device without an output, and the instance then runs on input
                // alone. With two "DeckPad" inputs and outputs numbered 1 and 2 in that order, the
                // first instance takes 1 and raises lastDestinationId, so the second skips it and
                // takes 2.
                const Port* output = nullptr;
                for (const Port& candidate : outputs) {
                    if (candidate.name == input.name && (!isVistaOrLater_ || candidate.number > lastDestinationId)) {
                        output = &candidate;
                        break;
                    }
                }
                // The prefix is left out of the claim: "01 DeckPad" on an input with key "3"
                // claims "DeckPad3", and so would "02 DeckPad". Another map name gives another
                // claim for the same input, so inside one start takenInputs does the separating.
                const ZvObjectPtr<ZvString> claimId =
                    isVistaOrLater_ ? stringOf(withoutPortPrefix(wide(header.Name.get())) + input.key)
                                    : stringOf(input.name);
                if (!host || !host->isDeviceClaimed(claimId.get())) {
                    ZvObjectPtr<ZvInputHardwareUser> instance = ZvInputHardwareUser::createInstance();
                    // Takes the member host_, not the parameter: the wizard passes a null host to
                    // skip claims and the resolution, yet its instances still need the host of the
                    // last start.
                    if (instance && instance->initWithMidiPort(
                                        this, stringOf(input.name).get(), index, input.description,
                                        output ? output->description : nullptr, mapPath.get(), host_)) {
                        if (host) setJogWheelResolution(host, header.JogwheelResolution);
                        lastSourceId = input.number;
                        if (output) lastDestinationId = output->number;
                        if (takenInputs) takenInputs->addObject(stringOf(input.key).get());
                        instance->setOnlyChangedData(header.IgnoreRepeats);
                        instance->setMidiOmni(header.MidiOmni);
                        instance->setInstanceOmni(header.InstanceOmni);
                        instance->setControlSettings(header);
                        if (host) host->claimDevice(claimId.get());
                        if (host_ && host_->graph()) {
                            float rate = 0.0f;
                            uint32_t offset = 0;
                            AudioUnit::ZvAudioUnit* mixer = host_->graph()->controller(4);
                            // The factor is set only with a sample rate and a resolution that
                            // aren't zero, the latter being a divisor. At 44100 and a resolution
                            // of 1000 it is 44100 / (1000 * 0.5555...), about 79.38.
                            if (mixer && mixer->getScheduledParameter(MixerParameter_SampleRate, 0, 0, &rate, &offset) &&
                                rate != 0.0f && header.JogwheelResolution != 0)
                                instance->setJogFactor(double(rate) / (double(header.JogwheelResolution) * kJogK));
                        }
                        // Comes after all settings, because from here on tick and stop can reach
                        // the instance.
                        addInstance(instance.get());
                        created = true;
                    }
                }
                // Counts matches, not instances: a claimed input or a failed init also uses up a
                // number, so the indexes handed to instances may have gaps.
                ++index;
            }
        }
        return;
    }
    if (header.Type != ZvMapTypeHid) return;
    // With false as the last argument the list holds device paths as strings, not the dictionaries
    // start reads. The path is also the claim id, so two identical devices are claimed separately.
    ZvObjectPtr<ZvArray> paths = Hid::ZvHidNotifier::devices(0, 0, uint16_t(vendorId), uint16_t(productId), false);
    for (uint32_t at = 0; paths && at < paths->count(); ++at) {
        auto* path = static_cast<ZvString*>(paths->objectAtIndex(at));
        if (host && host->isDeviceClaimed(path)) continue;
        ZvObjectPtr<ZvInputHardwareUser> instance = ZvInputHardwareUser::createInstance();
        if (!instance || !instance->initWithHidDevice(this, header.Name.get(), int32_t(at), path, mapPath.get(), host_))
            continue;
        if (host) setJogWheelResolution(host, header.JogwheelResolution);
        instance->setOnlyChangedData(header.IgnoreRepeats);
        instance->setMidiOmni(header.MidiOmni);
        instance->setInstanceOmni(header.InstanceOmni);
        instance->setControlSettings(header);
        if (header.DataFilter) {
            ZvObjectPtr<ZvArray> items = header.DataFilter->componentsSeparatedByString(text(u",").get());
            // Half a pair is dropped, and values above 255 are cut to 255: "3,300,7" has three
            // items, which makes one pair, and adds the filter (3, 255) while 7 is ignored. Fewer
            // than two items add nothing.
            const uint32_t pairs = items && items->count() >= 2 ? items->count() / 2 : 0;
            for (uint32_t pair = 0; pair < pairs; ++pair) {
                auto value = [&](uint32_t item) {
                    return std::min(static_cast<ZvString*>(items->objectAtIndex(item))->intValue(), 255);
                };
                instance->addDataFilter(value(pair * 2), value(pair * 2 + 1));
            }
        }
        if (host) host->claimDevice(path);
        addInstance(instance.get());
        created = true;
    }
}

} // namespace Zelvora::UserInput
