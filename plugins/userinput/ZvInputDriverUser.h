// ZvInputDriverUser: the driver of "Torvex User defined input". Its start installs the system
// scripts, reads the header of every map in the map folder and runs one controller instance per
// enabled map and matching MIDI input or HID device; its tick and stop reach every instance.
// GUI thread only; instance threads read `wizardOpen` and nothing else of it.
#pragma once

#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvLearnDelivery.h"

#include "foundation/ZvArray.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Zelvora::UserInput {

inline constexpr char16_t kDriverName[] = u"Torvex User defined input";
inline constexpr char16_t kPreferenceDomain[] = u"com.zelvora.inputUser";
// Maps whose InterfaceVersion lies in this range are run.
inline constexpr int32_t kLowestInterfaceVersion = 10000;
inline constexpr int32_t kHighestInterfaceVersion = 19999;
// The jog factor's divisor besides the resolution: fourteen fives, not 5/9.
inline constexpr double kJogK = 0.55555555555555;

// The mapping wizard, a layer above the driver: the module gives the driver one.
class ZvDriverWizard
{
public:
    virtual ~ZvDriverWizard() = default;
    // Button 1092 of the settings window.
    virtual void openWizard() = 0;
    // Every wizard window closes: the host may unload the plug-in after the driver's stop.
    virtual void closeWindows() = 0;
    // The settings window's check box 1089 or button 1092 was clicked.
    virtual void settingsClicked(int32_t id) = 0;
    // The settings window's close box: the window goes right after.
    virtual void settingsClosing() = 0;
};

class ZvInputDriverUser final : public ZvInputDriverBase
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverUser", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    bool init() override;

    bool start(ZvInputHost* host) override;
    bool stop(ZvInputHost* host) override;
    bool isRunning() override { return running_; }
    void reconnect() override {}
    void didStart() override;
    void willStop() override {}
    ZvObjectPtr<ZvString>* name(ZvObjectPtr<ZvString>* out) override;
    bool matchesDevice(const ZvString* deviceId) override;
    ZvObjectPtr<ZvString>* menuTitle(ZvObjectPtr<ZvString>* out) override;
    ZvObjectPtr<ZvArray>* settings(ZvObjectPtr<ZvArray>* out) override;
    void setSettings(const ZvArray*) override {}
    int32_t tick() override;
    void resetSettings() override {}
    int32_t showWindow(ZvInputHost* host, ZvInputWindowHandle parent) override;

    // One instance per matching device of an enabled map (the wizard passes no host and no
    // taken list). `created` becomes true for each instance made.
    void createInstances(const ZvMapHeader& header, ZvMutableArray* takenInputs, const ZvString* mapName, bool& created,
                         uint32_t vendorId, uint32_t productId, bool fromStart, ZvInputHost* host);

    bool wizardOpen() const noexcept { return wizardOpen_.load(); }
    // Set by the mapping wizard while it is open: the instances then serialise their script
    // calls against its test runs. GUI thread.
    void setWizardOpen(bool open) noexcept { wizardOpen_ = open; }
    // The host of the last start; null before.
    ZvInputHost* host() const noexcept { return host_; }
    void setWizard(std::unique_ptr<ZvDriverWizard> wizard) noexcept { wizard_ = std::move(wizard); }
    ZvDriverWizard* wizard() const noexcept { return wizard_.get(); }
    // Stops and releases every instance; the windows stay. (stop also closes the windows.)
    // `host`, when given, is told that the GUI thread waits for the instances meanwhile.
    void stopInstances(ZvInputHost* host);
    // While set, stop leaves the windows open: the wizard asks the host to stop the plug-ins
    // from a click in the settings window.
    void setKeepWindowsOnStop(bool keep) noexcept { keepWindowsOnStop_ = keep; }
    ZvInputWindowHandle settingsWindow() const noexcept { return settingsWindow_.data(); }
    bool isVistaOrLater() const noexcept { return isVistaOrLater_; }
    // The system code page's branch for systems before Vista stays for maps written there.
    void setVistaOrLater(bool value) noexcept { isVistaOrLater_ = value; }
    // "<data>/Zelvora/Torvex/CtrlMapsV108" (the map folder) and its "ZvSystem" folder.
    static std::string mapFolderPath();
    static std::string systemFolderPath();

    uint32_t instanceCount() const;
    // Retained, or null past the end.
    ZvObjectPtr<ZvInputHardwareUser> instanceAtIndex(uint32_t index) const;

    // ---- Learn data for the mapping wizard.
    // The wizard's receiver while it listens; null when it stops listening. GUI thread.
    void setLearnDataReceiver(ZvLearnDataReceiver* receiver) noexcept;
    // Throttles one message of an instance and hands its learn record to the receiver on the
    // thread that created the driver. Without a receiver nothing is built and the throttle is
    // left alone. Input threads.
    void postLearnData(ZvObject* sender, int32_t instanceIdx, int32_t inputType, int32_t cookie, const uint8_t* bytes,
                       size_t length);
    const ZvLearnThrottle& learnThrottle() const noexcept { return learnThrottle_; }

    ~ZvInputDriverUser() override;

private:
    static int32_t deliverLearnData(ZvObject* driver, ZvObject* record);

    void addInstance(ZvInputHardwareUser* instance);
    bool installSystemScripts();

    mutable std::mutex instancesMutex_;
    ZvObjectPtr<ZvMutableArray> instances_;
    ZvObjectPtr<Threads::ZvThread> mainThread_;
    ZvObjectPtr<ZvString> mapFolder_;
    bool isVistaOrLater_ = true;
    ZvInputHost* host_ = nullptr;
    std::atomic<bool> wizardOpen_{false};
    bool running_ = false;
    QPointer<QDialog> settingsWindow_;
    QDialog* progressWindow_ = nullptr;
    ZvLearnThrottle learnThrottle_;
    std::atomic<bool> learnListening_{false};
    ZvLearnDataReceiver* learnReceiver_ = nullptr; // GUI thread
    std::unique_ptr<ZvDriverWizard> wizard_;
    bool keepWindowsOnStop_ = false;
};

} // namespace Zelvora::UserInput
