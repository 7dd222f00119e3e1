// ZvFrameOMBREL: the program's only top-level window. It carries the main menu, hosts the main
// window (ZvWindowOmbrel) as its 1000 x 690 client, and runs the orderly part of the shut-down
// when the user closes it. Made hidden by the application's start-up; the main window builds
// its views when the frame first shows, once the engine exists; main thread.
#pragma once

#include "gui/ZvFrameWindow.h"

class ZvWindowOmbrel;

class ZvFrameOMBREL : public Zelvora::Gui::ZvFrameWindow
{
public:
    static constexpr int32_t kClientWidth = 1000;
    static constexpr int32_t kClientHeight = 690;
    static constexpr int32_t kPreferencesCommand = 165;
    static constexpr int32_t kImportM3uCommand = 32937;

    // Makes the hidden window titled "Torvex" with menu and accelerators 128; false when it
    // cannot be made.
    bool createFrame();
    // The main window inside; null before createFrame and once the frame is going.
    ZvWindowOmbrel* mainView() const noexcept;

protected:
    // The close sequence: the quit question, the wait list and the window placement stored,
    // the vinyl plug-in's window closed, the scanner stopped, then the framework's close.
    void onClose() override;
    bool onCommand(int32_t commandId) override;
    // The View menu's items follow the views they show and hide.
    void onUpdateCommand(int32_t commandId, Zelvora::Gui::ZvCommandState* state) override;
    // The main window's update timer stops before anything of the frame goes.
    void onDestroy() override;

private:
    void saveWindowPlacement();

    ZvWindowOmbrel* mainView_ = nullptr;   // a child of the frame's widget
};
