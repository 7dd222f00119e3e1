// ZvFrameOMBREL: the program's only top-level window. It carries the main menu, hosts the
// library browser as its client (an empty 1000 x 690 client until the browser is there), and
// runs the orderly part of the shut-down when the user closes it. Made hidden by the
// application's start-up; main thread.
#pragma once

#include "gui/ZvFrameWindow.h"

class ZvFrameOMBREL : public Zelvora::Gui::ZvFrameWindow
{
public:
    static constexpr int32_t kClientWidth = 1000;
    static constexpr int32_t kClientHeight = 690;
    static constexpr int32_t kPreferencesCommand = 165;

    // Makes the hidden window titled "Torvex" with menu and accelerators 128; false when it
    // cannot be made.
    bool createFrame();

protected:
    // The close sequence: the quit question, the wait list and the window placement stored,
    // the vinyl plug-in's window closed, the scanner stopped, then the framework's close.
    void onClose() override;
    bool onCommand(int32_t commandId) override;

private:
    void saveWindowPlacement();
};
