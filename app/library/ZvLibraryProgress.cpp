/*
 * Puts a progress dialog over the main frame during a long operation, and takes it down again. The
 * disabled state of the owner window doubles as the record that a dialog is up: showProgress sets
 * it, isProgressShowing and closeProgress read it, so no separate flag is kept. A recordcase run
 * finds the owner, shows the dialog, reports text and percent, then finishes and closes. The bool
 * answered by the reports is the continue flag, which comes from the dialog while one shows and is
 * true otherwise.
 */
#include "app/library/ZvLibraryProgress.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvWindowState.h"

using namespace Zelvora;

ZvLibraryProgress::ZvLibraryProgress() = default;

ZvLibraryProgress::~ZvLibraryProgress() { closeProgress(); }

QWidget* ZvLibraryProgress::findProgressOwner()
{
    progressOwner_ = Gui::ZvWindowRef(Gui::ZvMainFrameWindow());
    return progressOwner_.get();
}

bool ZvLibraryProgress::isProgressShowing() const
{
    // The three tests cover an owner that was never found or has gone, an owner that was not
    // disabled by showProgress, and a dialog whose window no longer exists.
    return progressOwner_.get() && !Gui::ZvIsWindowEnabled(progressOwner_.get()) && progressDialog_.isWindow();
}

bool ZvLibraryProgress::showProgress(const ZvString* title, bool stoppable, bool pathMode)
{
    Gui::ZvEnableWindow(progressOwner_.get(), false);
    progressDialog_.setTitle(title);
    progressDialog_.setPathMode(pathMode);
    // A second showProgress reuses the open window, so nested or consecutive operations change its
    // title and mode instead of stacking dialogs.
    if (!progressDialog_.isWindow())
        progressDialog_.create(progressOwner_.get());
    progressDialog_.setStoppable(stoppable);
    progressDialog_.centerWindow();
    progressDialog_.showWindow(true);
    return true;
}

bool ZvLibraryProgress::updateProgress(const ZvString* text, int32_t percent)
{
    if (!isProgressShowing())
        return true;
    return progressDialog_.setProgress(percent, text);
}

void ZvLibraryProgress::closeProgress()
{
    // The destructor comes through here too, often with nothing showing; that case takes the early
    // return and leaves the owner's enabled state alone.
    QWidget* owner = progressOwner_.get();
    if (!owner || Gui::ZvIsWindowEnabled(owner)) {
        // No owner was disabled; a dialog opened without one still goes.
        progressDialog_.destroyWindow();
        return;
    }
    progressDialog_.destroyWindow();
    Gui::ZvEnableWindow(owner, true);
}

void ZvLibraryProgress::recordcaseWillBegin(const ZvString* title, bool stoppable)
{
    // Without a main frame no dialog is made, and the later reports of the same run find nothing
    // showing and answer true.
    if (findProgressOwner())
        showProgress(title, stoppable, true);
}

bool ZvLibraryProgress::recordcaseProgress(const ZvString* text, int32_t percent)
{
    // Nothing shows before the main frame exists: the operation goes on unseen rather than
    // being cancelled at its first report.
    if (!isProgressShowing())
        return true;
    return progressDialog_.setProgress(percent, text);
}

bool ZvLibraryProgress::recordcaseTrackAdded(const ZvString* text)
{
    if (!isProgressShowing())
        return true;
    return progressDialog_.trackAdded(text);
}

void ZvLibraryProgress::recordcaseDidFinish(const ZvString* text, int32_t percent)
{
    if (!isProgressShowing())
        return;
    progressDialog_.setProgress(percent, text);
    // Leave the final text up for a moment, still answering the window system.
    const double until = ZvTimeNow() + finishedDialogSeconds;
    // The loop sleeps 0.01 s a round, so a 0.5 s display takes at most about 50 rounds, with
    // pending messages handled in each.
    while (ZvTimeNow() < until) {
        Gui::ZvDialog::pumpPendingMessages();
        Threads::ZvThread::sleepForTimeInterval(0.01);
    }
    closeProgress();
}

bool ZvLibraryProgress::askImportMusic()
{
    return Gui::ZvRunAlert(
        ZvString::stringWithWideChars(u"Recordcase is empty!").get(),
        ZvString::stringWithWideChars(
            u"To add music to Torvex you can simply drag and drop directories \nonto the recordcase window, or use "
            u"menu:'File/Add file to library'\nor 'File/Add folder to library'\n\nDo you want to scan your "
            u"documents and music directory for music ? ")
            .get(),
        false, true);
}
