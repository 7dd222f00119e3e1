// ZvViewProgressDialogBridge: where the engine's long operations (a restart of every input
// plug-in) show their progress: a progress dialog over the main frame, shown at once. The
// engine disables the main frame itself. Made and deleted by the application; main thread.
#pragma once

#include "app/ZvEngine.h"
#include "app/library/ZvDialogProgress.h"

class ZvViewProgressDialogBridge : public ZvProgressDialogDelegate
{
public:
    ZvViewProgressDialogBridge() = default;
    ~ZvViewProgressDialogBridge() override;

    // Opens the dialog with the title; without `cancellable` the bar takes the place of the
    // hidden "Stop" button. True.
    bool beginProgress(const Zelvora::ZvString* title, bool cancellable, int32_t reserved,
                       bool lastPathComponentOnly) override;
    bool setProgress(const Zelvora::ZvString* text, int32_t percent) override;
    bool stepProgress(const Zelvora::ZvString* text) override;
    void endProgress() override;

    ZvDialogProgress& dialog() noexcept { return dialog_; }

private:
    ZvDialogProgress dialog_;
};
