// ZvLibraryProgress: how the library shows its long operations. It owns the progress dialog,
// disables the main frame behind it, and answers the recordcase's progress calls and its
// question whether to import music into an empty library. The library controller derives from
// it; the opening and the upgrade of the library file use it before the controller is whole.
// GUI thread only.
#pragma once

#include "app/library/ZvDialogProgress.h"
#include "gui/ZvWindowState.h"
#include "library/ZvRecordcaseDelegate.h"

class QWidget;

class ZvLibraryProgress
{
public:
    ZvLibraryProgress();
    virtual ~ZvLibraryProgress();
    ZvLibraryProgress(const ZvLibraryProgress&) = delete;
    ZvLibraryProgress& operator=(const ZvLibraryProgress&) = delete;

    // Disables the progress owner and opens the dialog over it with the title; without
    // `stoppable` the bar is widened over the hidden "Stop" button. A dialog already open is
    // retitled. Answers true.
    bool showProgress(const Zelvora::ZvString* title, bool stoppable, bool pathMode);
    // Sets the dialog's text and bar while a dialog shows; answers the continue flag (true
    // when nothing shows).
    bool updateProgress(const Zelvora::ZvString* text, int32_t percent);
    // Closes the dialog and enables the owner again, when a dialog shows.
    void closeProgress();
    // Whether the dialog shows: the owner is disabled behind it.
    bool isProgressShowing() const;

    // Looks up the main frame as the progress owner; null when there is none.
    QWidget* findProgressOwner();
    QWidget* progressOwner() const noexcept { return progressOwner_.get(); }
    ZvDialogProgress& progressDialog() noexcept { return progressDialog_; }

    // ---- The recordcase's delegate
    void recordcaseWillBegin(const Zelvora::ZvString* title, bool stoppable);
    bool recordcaseProgress(const Zelvora::ZvString* text, int32_t percent);
    bool recordcaseTrackAdded(const Zelvora::ZvString* text);
    void recordcaseDidFinish(const Zelvora::ZvString* text, int32_t percent);
    bool askImportMusic();

    // The recordcase's delegate interface over the operations above (its names differ).
    Zelvora::Recordcase::ZvRecordcaseDelegate* recordcaseDelegate() noexcept { return &recordcaseAdapter_; }

    // How long the finished dialog stays up with its last text.
    static constexpr double finishedDialogSeconds = 0.5;

private:
    class RecordcaseAdapter : public Zelvora::Recordcase::ZvRecordcaseDelegate
    {
    public:
        explicit RecordcaseAdapter(ZvLibraryProgress& owner) : owner_(owner) {}
        void beginProgress(const Zelvora::ZvString* title, bool cancellable, int32_t) override
        {
            owner_.recordcaseWillBegin(title, cancellable);
        }
        bool updateProgress(const Zelvora::ZvString* text, int32_t percent) override
        {
            return owner_.recordcaseProgress(text, percent);
        }
        bool showProgressText(const Zelvora::ZvString* text) override { return owner_.recordcaseTrackAdded(text); }
        void endProgress(const Zelvora::ZvString* text, int32_t percent) override
        {
            owner_.recordcaseDidFinish(text, percent);
        }
        bool shouldAddMusicWhenEmpty() override { return owner_.askImportMusic(); }

    private:
        ZvLibraryProgress& owner_;
    };

    RecordcaseAdapter recordcaseAdapter_{*this};

    ZvDialogProgress progressDialog_;
    // Guarded: the main frame may go while the dialog is open.
    Zelvora::Gui::ZvWindowRef progressOwner_;
};
