// ZvApplicationOMBREL: the program. One object per process: it guards against a second running
// copy, starts the services and the toolkit, chooses the library folder, loads the user's theme,
// makes the main frame, sets up and starts the engine, fills the "Window" menu with the input
// plug-ins and shows the frame; on the way out it stops the engine before the frame goes and
// ends everything in the reverse order. It also runs the commands that belong to no window,
// shows the errors deeper layers post, and turns the playlist model's long operations into a
// progress dialog. Main thread.
//
//     int main(int argc, char** argv) { ZvApplicationOMBREL application; return application.Run(argc, argv); }
#pragma once

#include "app/library/ZvDialogProgress.h"
#include "app/program/ZvViewProgressDialogBridge.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvString.h"
#include "gui/ZvApplication.h"
#include "gui/ZvSingleInstance.h"
#include "library/ZvPlaylistDelegate.h"

#include <functional>
#include <memory>
#include <string>

namespace Zelvora::AudioUnit {
class ZvAudioUnit;
}

class ZvFrameOMBREL;

class ZvApplicationOMBREL : public Zelvora::Gui::ZvApplication,
                            public Zelvora::ZvNotificationObserver,
                            public Zelvora::Recordcase::ZvPlaylistDelegate
{
public:
    // Commands of the main menu the application runs.
    static constexpr int32_t kCommandAddFile = 153;
    static constexpr int32_t kCommandAddFolder = 154;
    static constexpr int32_t kCommandChangeDatabase = 32911;
    static constexpr int32_t kCommandCheckForUpdates = 32929;
    static constexpr int32_t kCommandHelp = 32927;
    static constexpr int32_t kCommandAbout = 57664;
    static constexpr int32_t kCommandExit = 57665;

    // How long a playlist operation runs before its progress dialog shows.
    static constexpr uint32_t kProgressDelayMilliseconds = 2000;

    // The choose-library dialog's answer: its result (1307, 1308, 2 for "Quit", ...) and, for
    // 1307, the folder. Seam: tests answer it; empty runs the dialog.
    using ChooseLibrary = std::function<int32_t(Zelvora::ZvObjectPtr<Zelvora::ZvString>* folder)>;
    static void setChooseLibraryHandler(ChooseLibrary handler);
    // Where the single-instance guard's lock and socket are named ("torvex" unless set).
    static void setInstanceName(std::string name);

    ZvApplicationOMBREL();
    ~ZvApplicationOMBREL() override;

    // The one application object; null when none exists.
    static ZvApplicationOMBREL* instance() noexcept;

    bool InitInstance() override;
    int32_t ExitInstance() override;
    // Stops the engine; true.
    bool SaveAllModified() override;
    bool OnCommand(int32_t commandId) override;

    ZvFrameOMBREL* frame() const noexcept;
    ZvViewProgressDialogBridge* progressBridge() const noexcept { return progressBridge_.get(); }
    // The playlist operation's dialog (its window exists only once the operation lasted 2 s).
    ZvDialogProgress& playlistProgressDialog() noexcept { return playlistProgress_; }

    // The windows other parts of the program bring. Each answers whether a window opened.
    // The preferences sheet (command 165); false while the program has no sheet to open.
    bool openPreferences();
    // The editor of an output-effect plug-in, titled with its description: an editor already
    // open with that title is brought forward; false when none is and no editor can be made.
    bool openVstEditor(Zelvora::AudioUnit::ZvAudioUnit* plugin, const Zelvora::ZvString* description);

    // ---- Notifications: "ZvOmbrelError" and "ZvVstOpenEditor"
    void handleNotification(Zelvora::ZvNotification* notification) override;
    // The text of an error code's string; empty for a code without one.
    static Zelvora::ZvObjectPtr<Zelvora::ZvString> errorText(int32_t code);

    // ---- The playlist model's progress
    void beginProgress(const Zelvora::ZvString* title) override;
    bool stepProgress(const Zelvora::ZvString* text) override;
    bool stepProgressWithPercent(const Zelvora::ZvString* text, int32_t percentage) override;
    bool fileProcessed() override;
    void endProgress() override;
    bool beginRemoval() override;
    bool stepRemoval(int32_t done, int32_t total) override;
    void endRemoval() override;

private:
    int32_t runChooseLibrary(Zelvora::ZvObjectPtr<Zelvora::ZvString>* folder);
    void applyLibraryChoice(int32_t result, const Zelvora::ZvString* folder);
    void loadTheme();
    void openConsole();
    void buildPluginMenu();
    void addFiles();
    void addFolder();
    void setLibraryPaths(Zelvora::ZvArray* paths);
    void armProgressTimer();
    void stopProgressTimer();
    void showPlaylistProgress();

    std::unique_ptr<Zelvora::Gui::ZvSingleInstance> instanceGuard_;
    std::unique_ptr<ZvViewProgressDialogBridge> progressBridge_;
    ZvDialogProgress playlistProgress_;
    uint32_t progressTimer_ = 0;
    bool servicesStarted_ = false;
    bool toolkitStarted_ = false;
    bool observing_ = false;
    bool console_ = false;
};
