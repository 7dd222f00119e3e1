// ZvApplication: the base of the program's application object. Run makes Qt's application
// when none exists, feeds the modifier keys held at start to the platform keyboard, then runs
// InitInstance, Qt's event loop (whose wake handler, installed by the toolkit's start, runs the
// calls posted to the main thread) until the main frame is gone, and ExitInstance. One object
// per process; main thread only.
//
//     class App : public ZvApplication { bool InitInstance() override; int32_t ExitInstance() override; };
//     int main(int argc, char** argv) { App app; return app.Run(argc, argv); }
#pragma once

#include "gui/ZvFrameWindow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Zelvora::Gui {

class ZvApplication
{
public:
    ZvApplication();
    virtual ~ZvApplication();
    ZvApplication(const ZvApplication&) = delete;
    ZvApplication& operator=(const ZvApplication&) = delete;

    // The one application object; null when none exists.
    static ZvApplication* current() noexcept;

    // The whole life: false from InitInstance destroys the main frame if one exists and goes
    // straight to ExitInstance. Answers ExitInstance's code.
    int32_t Run(int argc, char** argv);

    // Start-up; false ends the program.
    virtual bool InitInstance() = 0;
    // Teardown after the loop (or after a failed start); the process's exit code.
    virtual int32_t ExitInstance();
    // Asked when the main frame closes, before it is destroyed; false keeps it open.
    virtual bool SaveAllModified();
    // Commands no window handled; true when handled.
    virtual bool OnCommand(int32_t commandId);

    // The main frame, owned by the application; null when none (or after it was destroyed).
    ZvFrameWindow* mainWindow() const noexcept { return mainWindow_.get(); }
    // Takes the frame over, registers it as the main frame; a previous one is destroyed.
    void setMainWindow(std::unique_ptr<ZvFrameWindow> frame);

    // The arguments after the program's name, joined by spaces.
    const std::string& commandLine() const noexcept { return commandLine_; }
    bool commandLineContains(std::string_view text) const;

    // The framework's exit: a close request to the main frame.
    void exitApplication();
    // Handles every event and posted call waiting for the main thread, without waiting.
    static void pumpMessages();

    // Called by the main frame as it goes.
    void mainWindowDestroyed(ZvFrameWindow* frame);

private:
    std::unique_ptr<ZvFrameWindow> mainWindow_;
    std::unique_ptr<ZvFrameWindow> destroyedWindow_; // deleted once the loop is left
    std::string commandLine_;
    bool running_ = false;
};

} // namespace Zelvora::Gui
