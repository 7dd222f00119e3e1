// ZvDialogProgress: the progress dialog of long library operations (a bar, a line of text and
// a "Stop" button). Its owner creates it modeless and feeds it on the GUI thread; every feed
// first takes the thread's pending messages, so the dialog answers while its owner works, and
// gives the continue flag, false once the user pressed "Stop".
//
//     progress.setTitle(title); progress.create(mainFrame); progress.showWindow(true);
//     while (work && progress.setProgress(percent, text)) ...
//     progress.destroyWindow();
#pragma once

#include "gui/ZvDialog.h"


class ZvDialogProgress : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 104;
    static constexpr int32_t barId = 1016;
    static constexpr int32_t textId = 1017;
    static constexpr int32_t stopId = Zelvora::Gui::ZvDialogIdOk;

    ZvDialogProgress();
    ~ZvDialogProgress() override;

    // Shows the text (its file name without extension in path mode) and moves the bar when it
    // stands elsewhere. Needs no window; answers the continue flag.
    bool setProgress(int32_t percent, const Zelvora::ZvString* text);
    // Shows the text as setProgress does and steps the bar; counts one added track.
    bool trackAdded(const Zelvora::ZvString* text);
    // Shows "Tracks added: %d, Files processed: %d " and steps the bar; counts one skipped file.
    bool fileProcessed();

    void setTitle(const Zelvora::ZvString* title);
    // Shows "Stop" beside the bar, or hides it and lets the bar span the dialog's text line.
    // Needs the window.
    void setStoppable(bool stoppable);
    void setPathMode(bool pathMode) noexcept { pathMode_ = pathMode; }
    bool pathMode() const noexcept { return pathMode_; }
    bool shouldContinue() const noexcept { return continue_; }
    int32_t tracksAdded() const noexcept { return tracksAdded_; }
    int32_t filesSkipped() const noexcept { return filesSkipped_; }
    Zelvora::ZvObjectPtr<Zelvora::ZvString> text() const { return text_; }
    // Starts the counts again, for an owner that reuses the dialog.
    void resetCounts() noexcept;

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onDestroy() override;

private:
    void showText(const Zelvora::ZvString* text);

    Zelvora::ZvObjectPtr<Zelvora::ZvString> title_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> text_;
    int32_t tracksAdded_ = 0;
    int32_t filesSkipped_ = 0;
    int32_t besideStopWidth_ = 0; // the bar's width while "Stop" shows
    bool pathMode_ = true;
    bool continue_ = true;
};

