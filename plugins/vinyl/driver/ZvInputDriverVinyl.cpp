/*
 * Runs the plug-in for the host: it owns the audio side, the settings model and the settings
 * window, and orders their lifetimes. start creates the audio side and loads each deck's
 * preferences; stop and the destructor close the window before stopping the audio side it works
 * on. The decks' switches travel through settings and setSettings as a flat array of alternating
 * names and values. showWindow may start the driver itself when a parent is given. A window the
 * user has closed lingers hidden, so only a visible one counts as open.
 */
#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvPluginFunctions.h"

#include <QApplication>
#include <QWidget>

#include <string>

namespace Zelvora::Vinyl {

namespace {

constexpr const char* kTimecodeOnPrefix = "TimeCodeOnOff";
constexpr const char* kAbsoluteOnPrefix = "TimeCodeAbsOnOff";
constexpr std::u16string_view kPreferencesKey = u"Software\\zelvora\\inputvinyl";

// The deck number is appended directly and counts from 0, so deck 1 gives "TimeCodeOnOff1".
ZvObjectPtr<ZvString> settingName(const char* prefix, int32_t deck)
{
    return ZvString::stringWithUTF8String((std::string(prefix) + std::to_string(deck)).c_str());
}

// The value after the name in a name/value array, or null.
ZvNumber* settingValue(const ZvArray* settings, const ZvString* name)
{
    // Steps over name and value pairs; a trailing name without a value is never read. The first
    // match decides.
    for (uint32_t at = 0; at + 1 < settings->count(); at += 2) {
        ZvObject* key = settings->objectAtIndex(at);
        // The host's array is made by its own copy of the foundation: classes are told by name.
        if (!isObjectOfClassNamed(key, "ZvString") || !static_cast<ZvString*>(key)->isEqualToString(name))
            continue;
        ZvObject* value = settings->objectAtIndex(at + 1);
        // A value that is not a number is treated like a missing name, which leaves the deck's
        // switch unchanged in setSettings.
        return isNumberObject(value) ? static_cast<ZvNumber*>(value) : nullptr;
    }
    return nullptr;
}

} // namespace

const CLASSINFO* ZvInputDriverVinyl::classInfo() const { return &classRecord; }

// The model's constructor only stores the reference, so it makes no call into a driver that is
// still being built.
ZvInputDriverVinyl::ZvInputDriverVinyl() : model_(std::make_unique<VinylSettingsModel>(*this)) {}

ZvInputDriverVinyl::~ZvInputDriverVinyl()
{
    // The window's code goes with the module: it must not outlive the driver.
    closeWindow();
    // Unhook the renderer before the audio side goes, or the soundcard keeps calling it.
    if (hardware_)
        hardware_->stop();
}

VinylSettingsDialog* ZvInputDriverVinyl::window() const noexcept
{
    return window_ && window_->isVisible() ? window_.data() : nullptr;
}

// A visible window gets close() first so that its close handling runs before deletion. QPointer
// then becomes null by itself, which makes a second call do nothing.
void ZvInputDriverVinyl::closeWindow()
{
    if (!window_)
        return;
    if (window_->isVisible())
        window_->close();
    delete window_.data();
}

bool ZvInputDriverVinyl::start(ZvInputHost* host)
{
    hardware_ = ZvInputHardwareVinyl::create(host);
    // On failure host_ and running_ keep their values; showWindow turns this result into its
    // message about missing inputs.
    if (!hardware_)
        return false;
    host_ = host;
    for (int32_t deck = 0; deck < kVinylDeckCount; ++deck)
        hardware_->loadDeckPreferences(deck);
    running_ = true;
    return true;
}

bool ZvInputDriverVinyl::stop(ZvInputHost*)
{
    if (!hardware_)
        return false;
    // The host may unload the module next.
    closeWindow();
    hardware_->stop();
    // From here hardware() returns null, which the model's handlers test for.
    hardware_.reset();
    running_ = false;
    return true;
}

ZvObjectPtr<ZvString>* ZvInputDriverVinyl::name(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithUTF8String(kVinylDriverName);
    return out;
}

bool ZvInputDriverVinyl::matchesDevice(const ZvString* deviceId)
{
    if (!deviceId)
        return false;
    const auto wanted = ZvString::stringWithUTF8String(kVinylDriverName)->uppercaseString();
    // Both sides are upper-cased and the driver name need only occur somewhere in the id, so case
    // and surrounding text do not matter.
    return deviceId->uppercaseString()->rangeOfString(wanted.get()).length != 0;
}

ZvObjectPtr<ZvString>* ZvInputDriverVinyl::menuTitle(ZvObjectPtr<ZvString>* out)
{
    *out = ZvString::stringWithUTF8String(kVinylMenuTitle);
    return out;
}

ZvObjectPtr<ZvArray>* ZvInputDriverVinyl::settings(ZvObjectPtr<ZvArray>* out)
{
    if (!hardware_) {
        out->reset();
        return out;
    }
    // Four entries per deck, 12 for the three decks.
    auto array = ZvMutableArray::arrayWithCapacity(4 * kVinylDeckCount);
    for (int32_t deck = 0; deck < kVinylDeckCount; ++deck) {
        ZvVinylDecoder& record = hardware_->deck(deck);
        array->addObject(settingName(kTimecodeOnPrefix, deck).get());
        array->addObject(ZvNumber::numberWithBool(record.timecodeOn.load()).get());
        array->addObject(settingName(kAbsoluteOnPrefix, deck).get());
        array->addObject(ZvNumber::numberWithBool(record.absoluteMode.load()).get());
    }
    *out = std::move(array);
    return out;
}

// A name absent from the array leaves that switch as it is, so a partial array is allowed.
void ZvInputDriverVinyl::setSettings(const ZvArray* settings)
{
    if (!settings || !hardware_)
        return;
    for (int32_t deck = 0; deck < kVinylDeckCount; ++deck) {
        if (ZvNumber* on = settingValue(settings, settingName(kTimecodeOnPrefix, deck).get()))
            hardware_->setTimecodeOn(deck, on->boolValue());
        ZvNumber* absolute = settingValue(settings, settingName(kAbsoluteOnPrefix, deck).get());
        // Absolute mode is skipped for a deck without an engine or with a relative-only format.
        // The timecode switch has no such condition.
        if (absolute && hardware_->deck(deck).engine() && !ZvVinylFormatIsRelativeOnly(hardware_->deck(deck).format))
            hardware_->setAbsoluteMode(deck, absolute->boolValue());
    }
    // The model must be refreshed before the window draws from it. With no visible window nothing
    // is refreshed.
    if (VinylSettingsDialog* open = window()) {
        model_->refreshDialog();
        open->showModel();
    }
}

int32_t ZvInputDriverVinyl::tick()
{
    if (hardware_)
        hardware_->tick();
    return 0;
}

// Removes only what is stored; the decks of a running audio side keep their current values.
void ZvInputDriverVinyl::resetSettings()
{
    const Platform::RegistryKey user = Platform::RegistryKey::currentUser();
    user.deleteTree(kPreferencesKey);
    user.deleteKey(kPreferencesKey);
}

int32_t ZvInputDriverVinyl::showWindow(ZvInputHost* host, ZvInputWindowHandle parent)
{
    VinylSettingsDialog* existing = window();
    host_ = host;
    // Starts only when a parent is given, so a request to close never brings up the audio side.
    if (!hardware_ && parent && !start(host)) {
        showHostMessageBox(parent, ZvString::stringWithUTF8String("Error").get(),
                           ZvString::stringWithUTF8String(kVinylNoInputsMessage).get(), true, false);
        return 0;
    }
    if (!parent) {
        // The host closes the window this way when it exits.
        if (existing)
            closeWindow();
        return 0;
    }
    if (existing) {
        existing->raise();
        existing->activateWindow();
        return 0;
    }
    // Widgets need a QApplication; with none, or with a plain QCoreApplication, no window is made.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return 0;
    // Deletes a window left hidden by the user before window_ is pointed at the new one.
    closeWindow();
    auto* dialog = new VinylSettingsDialog(*model_, static_cast<QWidget*>(parent));
    window_ = dialog;
    const VinylDialogPlacement placement = VinylSettingsModel::storedPlacement();
    // This is a toggle, so it relies on the new dialog starting in the large layout.
    if (placement.small)
        dialog->toggleSize();
    // move takes x before y, hence left first. Placing the window before show avoids a visible
    // jump.
    if (placement.top && placement.left)
        dialog->move(*placement.left, *placement.top);
    dialog->show();
    return 0;
}

} // namespace Zelvora::Vinyl
