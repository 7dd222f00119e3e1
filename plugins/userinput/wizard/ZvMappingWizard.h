// ZvMappingWizard: the mapping wizard "External controller mapping" of the user-mapping driver.
// It owns the wizard's model (ZvWizardState) and its windows; every notification of a wizard
// control goes through one routing function, route(window, id, notification), which hands it to
// the command of that control. File dialogs go through replaceable functions so tests can
// answer them; message boxes go through the host message box. GUI thread only.
//
//     driver->setWizard(std::make_unique<ZvMappingWizard>(*driver));
//     // button 1092 of the settings window: openWizard(); the wizard stays until Close.
#pragma once

#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/authoring/ZvLearnState.h"
#include "plugins/userinput/authoring/ZvWizardState.h"
#include "plugins/userinput/wizard/ZvWizardWindows.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

namespace Zelvora::UserInput {

// The file dialogs of Import and Export; each answers an empty result for Cancel.
struct ZvWizardFileDialogs
{
    // Several existing "*.lua" files (full paths).
    std::function<QStringList(QWidget* owner)> openMaps;
    // A destination path, starting from `proposed`.
    std::function<QString(QWidget* owner, const QString& proposed)> saveMap;
};

class ZvMappingWizard final : public ZvDriverWizard, public ZvLearnDataReceiver
{
public:
    explicit ZvMappingWizard(ZvInputDriverUser& driver);
    ~ZvMappingWizard() override;

    void openWizard() override;
    void closeWindows() override;
    void settingsClicked(int32_t id) override { route(ZvWizardWindow::settings, id, kClicked); }
    void settingsClosing() override { route(ZvWizardWindow::settings, 0, kWindowClose); }
    // A controller message while the wizard is open: counted, shown, learned, and pointed out
    // in the lists.
    void handleLearnData(const ZvDictionary* record) override;

    // Routes one notification of a wizard control (or of the settings window's 1092) to its
    // command; anything else is ignored.
    void route(ZvWizardWindow window, int32_t id, int32_t notification);

    // The wizard's one text prompt: the trimmed answer, none for Cancel or only white space.
    // The host's main window takes no input while it is up.
    std::optional<QString> askName(const QString* prompt, const QString* initial);
    // The tab being left is hidden; a tab change is never refused.
    bool hideWizardPage(int32_t step);
    // Shows a step, its explanation, loads what it shows from the map and refills its lists.
    void showWizardPage(int32_t step);
    void refillPageLists(int32_t page);
    // Enables and shows the step-1 controls for the map's header and copies its control
    // settings and data filters into the running instances; answers the header's enabled flag.
    bool updateMapControls(bool queryOnly, const ZvMapHeader* header);
    // Rebuilds the device list from the present MIDI inputs and HID devices.
    void fillInputCombo();

    void setFileDialogs(ZvWizardFileDialogs dialogs) { fileDialogs_ = std::move(dialogs); }

    QDialog* frame() const { return windows_.frame; }
    QWidget* page(int32_t step) const { return frame() ? windows_.pages[size_t(step)] : nullptr; }
    QTabWidget* tabControl() const { return frame() ? windows_.tabControl : nullptr; }
    ZvWizardState& state() { return state_; }
    int32_t dataInCount() const { return dataInCount_; }
    // The item's map file name behind each entry of the map list.
    static constexpr int32_t kFileNameRole = 0x0100 + 1; // Qt::UserRole + 1

private:
    // Step 1: maps and inputs.
    void selectMap();
    void newMap();
    void deleteMap();
    void importMaps();
    void exportMap();
    void chooseInput(const QString& text, bool fromSlot);
    void chooseSlot();
    void setSwitch(int32_t id);
    void namingCommand(int32_t id);
    void setConfiguration();
    void setJogSensitivity();
    void closeWizard();

    void step1Click(int32_t id);
    void step1Selection(int32_t id, int32_t notification);

    bool readHeader(ZvMapHeader& header) const;
    // Writes the header; false after a failure was reported (mapWriteFailed).
    bool writeHeader(ZvMapHeader& header);
    // The assignments, DirectConnect lines, named controls and manual entries as the map holds them.
    void readMapLists(const ZvMapHeader& header);
    // A map write failed: "Error!", and every page's lists again from the file.
    void mapWriteFailed();
    void startMapInstances(const ZvMapHeader& header);
    void stopInstances();
    // Every instance opens (or closes) its data monitor.
    void showDataMonitors(bool shown);
    void removeTemporaryFiles(const std::string& folder) const;
    void sendDeviceAddedRequest();
    void saveEnabledSetting();
    void connectSignals();
    // False after a failure was reported.
    bool rewriteSections(const ZvMapHeader& header);
    void step2Command(int32_t id);
    void step2Selection(int32_t id);
    void step3Command(int32_t id);
    void step3Selection(int32_t id);
    void refillStep1();
    void refillStep2();
    void refillStep3();

    ZvInputDriverUser& driver_;
    ZvWizardState state_;
    ZvLearnState learn_;
    ZvWizardWindows windows_;
    QPointer<QDialog> framePointer_;
    ZvWizardFileDialogs fileDialogs_;
    int32_t dataInCount_ = 0;
    bool routing_ = false; // commands set controls without routing them again
};

} // namespace Zelvora::UserInput
