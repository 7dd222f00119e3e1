// The library's dialogs on Qt's offscreen platform, driven as a user would (QTest clicks and
// keys) and found by their control ids.
#include "app/library/ZvDialogProgress.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/library/ZvLibraryProgress.h"
#include "gui/ZvAlert.h"
#include "gui/ZvFolderBrowser.h"
#include "tests/app/library/EditorDialogsFixture.h"
#include "tests/support/TestHome.h"

#include <QAbstractButton>
#include <QString>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace Zelvora;

namespace {

// Checks the progress dialog, the small modal dialogs and the object that shows progress over the
// main frame. Modal cases hand their clicks and keys to runModal, which queues them to run inside
// the dialog's own loop, and then compare the returned id and what the dialog kept. Progress cases
// need no such loop: they create the window, call the reporting methods directly and read the
// controls back by id. The alert owner and the folder browser handler are shared by all cases, so
// a case that sets one clears it again at its end.
ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// UTF-8, so that failures print.
std::string str(const ZvString* value)
{
    // A missing string reads as "<null>", so a check against "" tells an empty text from no text
    // at all.
    if (!value)
        return "<null>";
    return QString::fromUtf16(value->wideChars(), value->length()).toStdString();
}

// ASSERT_NE returns from this helper only, which is why it is void; the calling case goes on after
// a missing button.
void click(Gui::ZvDialog& dialog, int32_t id)
{
    // The cast gives null for a null widget and also for a widget that is not a button, so one
    // check covers both.
    auto* button = qobject_cast<QAbstractButton*>(dialog.itemWidget(id));
    ASSERT_NE(button, nullptr) << "no button " << id;
    // Press and release are delivered before this call returns, so a caller can look at the
    // dialog's state right after it.
    QTest::mouseClick(button, Qt::LeftButton);
}

// Runs `step` once the modal loop of the dialog is running, then lets doModal return.
int32_t runModal(Gui::ZvDialog& dialog, std::function<void()> step, QWidget* owner = nullptr)
{
    // doModal blocks, so the step has to be queued before it; a zero timer fires only once an
    // event loop runs, which here is the dialog's own. The step must end the dialog, or doModal
    // does not return. It is captured by value, while the dialog outlives the call and can be held
    // by reference.
    QTimer::singleShot(0, [&dialog, step] {
        // Without a window there are no controls to click, so the step is left out.
        if (dialog.isWindow())
            step();
    });
    return dialog.doModal(owner);
}

// Answers the dialog's folder question with a fixed string for as long as it lives, and records
// how often and under what title it was asked. A null answer stands for a cancelled browser.
struct FolderBrowserAnswer
{
    explicit FolderBrowserAnswer(ZvObjectPtr<ZvString> answer)
    {
        // The handler keeps a pointer to this object, so the object has to stay where it was built
        // until its destructor takes the handler out.
        Gui::ZvSetFolderBrowserHandler([this, answer](const ZvString* title, QWidget*) {
            ++calls;
            // Kept as a string of its own, so the title can be checked after the dialog has
            // closed.
            lastTitle = str(title);
            return answer;
        });
    }
    // An empty handler replaces the one that points here, before the members it writes to are
    // gone.
    ~FolderBrowserAnswer() { Gui::ZvSetFolderBrowserHandler({}); }
    int calls = 0;
    std::string lastTitle;
};

} // namespace

// ---- Progress dialog

TEST(ProgressDialog, OpensEmptyWithTitleAndStop)
{
    ZvDialogProgress progress;
    progress.setTitle(text(u"Adding music").get());
    ASSERT_TRUE(progress.create());
    EXPECT_EQ(str(progress.windowText().get()), "Adding music");
    EXPECT_EQ(str(progress.itemText(ZvDialogProgress::textId).get()), "");
    EXPECT_EQ(str(progress.itemText(ZvDialogProgress::stopId).get()), "Stop");
    auto* bar = qobject_cast<QProgressBar*>(progress.itemWidget(ZvDialogProgress::barId));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(progress.shouldContinue());
}

TEST(ProgressDialog, PathModeShowsFileNameWithoutExtension)
{
    struct Case
    {
        bool pathMode;
        const char16_t* given;
        const char16_t* shown;
    };
    // With path mode on, folders and extension are cut at either kind of separator:
    // "C:\\Music\\Old\\Song.flac" gives "Song". With it off the path is shown whole.
    const Case cases[] = {
        {true, u"/music/House/Deep Track.mp3", u"Deep Track"},
        {true, u"C:\\Music\\Old\\Song.flac", u"Song"},
        {false, u"/music/House/Deep Track.mp3", u"/music/House/Deep Track.mp3"},
    };
    for (const Case& c : cases) {
        // A new dialog for each row, so the text and the 40 can come only from this row's report.
        ZvDialogProgress progress;
        progress.setPathMode(c.pathMode);
        ASSERT_TRUE(progress.create());
        EXPECT_TRUE(progress.setProgress(40, text(c.given).get()));
        EXPECT_EQ(str(progress.itemText(ZvDialogProgress::textId).get()), str(text(c.shown).get())) << str(text(c.given).get());
        EXPECT_EQ(progress.position(ZvDialogProgress::barId), 40);
    }
}

TEST(ProgressDialog, SamePercentTwiceSetsTheBarOnce)
{
    ZvDialogProgress progress;
    ASSERT_TRUE(progress.create());
    auto* bar = qobject_cast<QProgressBar*>(progress.itemWidget(ZvDialogProgress::barId));
    int changes = 0;
    // Connected after create, so values set while the window is built are not counted.
    QObject::connect(bar, &QProgressBar::valueChanged, [&changes] { ++changes; });
    progress.setProgress(30, text(u"a").get());
    // The bar went from 0 to 30 with the first report and has nothing to change now, but the text
    // must still move on from "a" to "b".
    progress.setProgress(30, text(u"b").get());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(str(progress.text().get()), "b");
}

TEST(ProgressDialog, StopAnswersFalseUntilTheWindowIsDestroyed)
{
    ZvDialogProgress progress;
    ASSERT_TRUE(progress.create());
    progress.showWindow(true);
    click(progress, ZvDialogProgress::stopId);
    EXPECT_TRUE(progress.isWindow()) << "Stop leaves the dialog open";
    // One click on Stop is remembered: all three reporting methods answer false from then on, not
    // just the first one called.
    EXPECT_FALSE(progress.setProgress(10, text(u"x").get()));
    EXPECT_FALSE(progress.trackAdded(text(u"x").get()));
    EXPECT_FALSE(progress.fileProcessed());
    // Destroying the window also forgets the Stop, so the same object can serve another run and
    // its reports answer true again.
    progress.destroyWindow();
    EXPECT_TRUE(progress.shouldContinue());
    EXPECT_TRUE(progress.setProgress(10, text(u"x").get()));
}

TEST(ProgressDialog, StopClickedWhileTheOwnerWorksIsSeenAtTheNextReport)
{
    ZvDialogProgress progress;
    ASSERT_TRUE(progress.create());
    progress.showWindow(true);
    // The button is also the timer's context object, so a click still pending would be dropped if
    // the button were destroyed.
    auto* stop = progress.itemWidget(ZvDialogProgress::stopId);
    // A click queued as an event, as a real click arrives while the owner is busy: only the
    // report's own message pass delivers it.
    QTimer::singleShot(0, stop, [stop] { QTest::mouseClick(stop, Qt::LeftButton); });
    // The report has to handle pending events before it takes its answer. If it read the answer
    // first, it would return true here and Stop would act one report late.
    EXPECT_FALSE(progress.setProgress(5, text(u"x").get()));
}

TEST(ProgressDialog, CountsTracksAndFilesAndStepsTheBar)
{
    ZvDialogProgress progress;
    ASSERT_TRUE(progress.create());
    progress.trackAdded(text(u"/m/One.mp3").get());
    progress.trackAdded(text(u"/m/Two.mp3").get());
    // setPathMode is not called here: a new dialog already cuts a path down to the file name.
    EXPECT_EQ(str(progress.itemText(ZvDialogProgress::textId).get()), "Two");
    EXPECT_EQ(progress.position(ZvDialogProgress::barId), 20) << "the bar's own step of 10";
    progress.fileProcessed();
    // The text ends in a space, which the exact comparison needs.
    EXPECT_EQ(str(progress.itemText(ZvDialogProgress::textId).get()), "Tracks added: 2, Files processed: 2 ");
    progress.fileProcessed();
    EXPECT_EQ(str(progress.itemText(ZvDialogProgress::textId).get()), "Tracks added: 2, Files processed: 3 ");
    EXPECT_EQ(progress.tracksAdded(), 2);
    // fileProcessed counts into filesSkipped and leaves tracksAdded alone, so two calls of each
    // method give 2 and 2.
    EXPECT_EQ(progress.filesSkipped(), 2);
}

TEST(ProgressDialog, CountsGoOnAfterTheWindowWasDestroyedByItsOwner)
{
    auto owner = std::make_unique<QWidget>();
    ZvDialogProgress progress;
    // The window becomes a child of the owner, and Qt deletes children with their parent.
    ASSERT_TRUE(progress.create(owner.get()));
    progress.trackAdded(text(u"a").get());
    owner.reset(); // destroys the dialog window with it
    EXPECT_FALSE(progress.isWindow());
    // The counts belong to the dialog object, not to its window: tracksAdded goes from 1 to 2 with
    // no controls left to write to, and the answer stays true so the work is not taken for
    // stopped.
    EXPECT_TRUE(progress.trackAdded(text(u"b").get()));
    EXPECT_TRUE(progress.fileProcessed());
    EXPECT_TRUE(progress.fileProcessed());
    EXPECT_EQ(progress.tracksAdded(), 2);
    EXPECT_EQ(progress.filesSkipped(), 2);
}

// ---- Choose library

TEST(ChooseLibraryDialog, QuitWithoutMainFrameCancelWithIt)
{
    {
        ZvDialogChooseLibrary dialog;
        std::string label;
        // The label is read inside the step, while the window and its controls exist; after
        // runModal there is nothing left to read.
        const int32_t result = runModal(dialog, [&] {
            label = str(dialog.itemText(ZvDialogChooseLibrary::quitId).get());
            click(dialog, ZvDialogChooseLibrary::quitId);
        });
        EXPECT_EQ(label, "Quit");
        EXPECT_EQ(result, Gui::ZvDialogIdCancel);
        EXPECT_FALSE(dialog.chosenFolder());
    }
    QWidget mainFrame;
    // The alert owner is what tells the dialog that a main frame exists, since runModal passes no
    // owner in either half of this case.
    Gui::ZvSetAlertOwner(&mainFrame);
    ZvDialogChooseLibrary dialog;
    std::string label;
    const int32_t result = runModal(dialog, [&] {
        label = str(dialog.itemText(ZvDialogChooseLibrary::quitId).get());
        click(dialog, ZvDialogChooseLibrary::quitId);
    });
    // Cleared before mainFrame goes out of scope, so no later case finds a pointer to a destroyed
    // widget.
    Gui::ZvSetAlertOwner(nullptr);
    EXPECT_EQ(label, "Cancel");
    // The button ends the dialog with the cancel id under either label, so callers need not tell
    // Quit from Cancel.
    EXPECT_EQ(result, Gui::ZvDialogIdCancel);
}

TEST(ChooseLibraryDialog, ChosenFolderEndsWithChooseFolder)
{
    const auto folder = std::filesystem::path(TestHome::path()) / "Library Here";
    // The folder must really exist: the dialog stays open on an answer it cannot read, and doModal
    // would then not return.
    std::filesystem::create_directories(folder);
    FolderBrowserAnswer browser(ZvString::stringWithUTF8String(folder.c_str()));
    ZvDialogChooseLibrary dialog;
    const int32_t result = runModal(dialog, [&] { click(dialog, ZvDialogChooseLibrary::chooseFolderId); });
    EXPECT_EQ(result, ZvDialogChooseLibrary::chooseFolderId);
    EXPECT_EQ(browser.lastTitle, "Choose Library Folder");
    ASSERT_TRUE(dialog.chosenFolder());
    EXPECT_EQ(str(dialog.chosenFolder().get()), str(ZvString::stringWithUTF8String(folder.c_str()).get()));
}

TEST(ChooseLibraryDialog, CancelledOrUnreadableFolderKeepsTheDialogOpen)
{
    // Null is the cancelled browser; the path names a folder that does not exist.
    const ZvObjectPtr<ZvString> answers[] = {nullptr, text(u"/no/such/folder/anywhere")};
    for (const auto& answer : answers) {
        FolderBrowserAnswer browser(answer);
        ZvDialogChooseLibrary dialog;
        bool stillOpen = false;
        const int32_t result = runModal(dialog, [&] {
            click(dialog, ZvDialogChooseLibrary::chooseFolderId);
            // Taken between the two clicks, as the window no longer shows once doModal has
            // returned.
            stillOpen = dialog.isWindow() && dialog.window()->isVisible();
            // Neither answer ends the dialog, so this second click is what lets doModal return.
            click(dialog, ZvDialogChooseLibrary::useDefaultFolderId);
        });
        EXPECT_EQ(browser.calls, 1);
        EXPECT_TRUE(stillOpen);
        // The rejected path must not stay behind as the choice when the user then takes the
        // default folder.
        EXPECT_FALSE(dialog.chosenFolder());
        EXPECT_EQ(result, ZvDialogChooseLibrary::useDefaultFolderId);
    }
}

// ---- Set name

TEST(SetNameDialog, EmptyNameWithOkGivesOneAndEmptyName)
{
    ZvSetNameDlg dialog;
    const int32_t result = runModal(dialog, [&] { click(dialog, Gui::ZvDialogIdOk); });
    EXPECT_EQ(result, Gui::ZvDialogIdOk);
    // The name is an empty string, not null, which str would give as "<null>".
    EXPECT_EQ(str(dialog.name().get()), "");
}

TEST(SetNameDialog, TypedNameAndCaptionAndCancel)
{
    ZvSetNameDlg dialog;
    // Name and caption are set before the window exists; the step then checks that both reached
    // it.
    dialog.setName(text(u"Old").get());
    dialog.setCaption(text(u"Rename list").get());
    std::string caption, shown;
    const int32_t result = runModal(dialog, [&] {
        caption = str(dialog.windowText().get());
        shown = str(dialog.itemText(ZvSetNameDlg::editId).get());
        auto* edit = qobject_cast<QLineEdit*>(dialog.itemWidget(ZvSetNameDlg::editId));
        // With the old text selected, typing replaces it; otherwise "Warm up" would be added to
        // "Old".
        edit->selectAll();
        QTest::keyClicks(edit, "Warm up");
        click(dialog, Gui::ZvDialogIdOk);
    });
    EXPECT_EQ(caption, "Rename list");
    EXPECT_EQ(shown, "Old");
    EXPECT_EQ(result, Gui::ZvDialogIdOk);
    EXPECT_EQ(str(dialog.name().get()), "Warm up");

    ZvSetNameDlg cancelled;
    cancelled.setName(text(u"Keep").get());
    // Escape goes to the dialog window itself, not to a button, and must end with the same id as
    // Cancel.
    EXPECT_EQ(runModal(cancelled, [&] { QTest::keyClick(cancelled.window(), Qt::Key_Escape); }),
              Gui::ZvDialogIdCancel);
    EXPECT_EQ(str(cancelled.name().get()), "Keep");
}

// ---- Ask group

TEST(AskGroupDialog, EachAnswerEndsWithItsOwnId)
{
    const int32_t answers[] = {ZvAskGroupInsertDlg::addToGroupId, ZvAskGroupInsertDlg::insertAfterGroupId,
                               Gui::ZvDialogIdCancel};
    for (int32_t answer : answers) {
        ZvAskGroupInsertDlg dialog;
        std::string question;
        const int32_t result = runModal(dialog, [&] {
            question = str(dialog.itemText(ZvAskGroupInsertDlg::questionId).get());
            click(dialog, answer);
        });
        EXPECT_EQ(result, answer);
        EXPECT_EQ(question, "Add to group or insert after group ?");
    }
    // The loop checked the default question; this dialog shows that a question set beforehand
    // replaces it, quotes included.
    ZvAskGroupInsertDlg dialog;
    dialog.setQuestion(text(u"Move \"Warm up\" into \"Friday\" ?").get());
    std::string question;
    runModal(dialog, [&] {
        question = str(dialog.itemText(ZvAskGroupInsertDlg::questionId).get());
        click(dialog, Gui::ZvDialogIdCancel);
    });
    EXPECT_EQ(question, "Move \"Warm up\" into \"Friday\" ?");
}

TEST(AboutDialog, OkCloses)
{
    ZvAboutDlg dialog;
    std::string caption;
    const int32_t result = runModal(dialog, [&] {
        caption = str(dialog.windowText().get());
        click(dialog, Gui::ZvDialogIdOk);
    });
    EXPECT_EQ(result, Gui::ZvDialogIdOk);
    EXPECT_EQ(caption, "About Torvex");
}

// Each small dialog laid out in the units of its own font: every control whole inside the window,
// none covering another.
TEST(LibraryDialogs, EveryControlHasItsOwnRoomInsideTheWindow)
{
    ZvDialogChooseLibrary choose;
    ZvSetNameDlg name;
    ZvAskGroupInsertDlg ask;
    ZvAboutDlg about;
    ZvDialogProgress stoppable;
    ZvDialogProgress unstoppable;
    for (Gui::ZvDialog* dialog : std::initializer_list<Gui::ZvDialog*>{&choose, &name, &ask, &about, &stoppable,
                                                                       &unstoppable}) {
        // Names the dialog by its resource id in every failure below, since the loop runs the same
        // checks on all six.
        SCOPED_TRACE(dialog->dialogTemplate().resourceId);
        ASSERT_TRUE(dialog->create());
        // Changed on the open window. Its twin keeps Stop, so both layouts of the progress dialog
        // are measured.
        if (dialog == &unstoppable)
            unstoppable.setStoppable(false);
        // The helper returns one text for each control that is cut off, and ADD_FAILURE does not
        // stop the case, so a single run reports them all.
        for (const std::string& cut : EditorDialogs::controlsOutside(*dialog))
            ADD_FAILURE() << cut;
        for (const std::string& covered : EditorDialogs::controlsOverlapping(*dialog))
            ADD_FAILURE() << covered;
        dialog->destroyWindow();
    }
}

// ---- The library's progress behind the main frame

TEST(LibraryProgress, UnstoppableProgressWidensTheBarAndHidesStop)
{
    QWidget mainFrame;
    Gui::ZvSetAlertOwner(&mainFrame);
    ZvLibraryProgress progress;
    // The owner is looked up from the alert owner, which therefore has to be set first.
    ASSERT_TRUE(progress.findProgressOwner());
    progress.showProgress(text(u"Updating database").get(), false, false);
    // The reference stays good after closeProgress, which destroys the window but not the dialog
    // object.
    ZvDialogProgress& dialog = progress.progressDialog();
    // The main frame takes no input while progress shows; closeProgress has to enable it again.
    EXPECT_FALSE(mainFrame.isEnabled());
    EXPECT_TRUE(progress.isProgressShowing());
    EXPECT_FALSE(dialog.isItemShown(ZvDialogProgress::stopId));
    // The bar spans the text line above it, in whatever font the dialog shows, and keeps its
    // height.
    ZvDialogProgress fresh;
    // A second dialog left in its stoppable layout gives the height to compare with.
    ASSERT_TRUE(fresh.create());
    EXPECT_EQ(dialog.itemHeight(ZvDialogProgress::barId), fresh.itemHeight(ZvDialogProgress::barId));
    EXPECT_EQ(dialog.itemX(ZvDialogProgress::barId), dialog.itemX(ZvDialogProgress::textId));
    EXPECT_EQ(dialog.itemX(ZvDialogProgress::barId) + dialog.itemWidth(ZvDialogProgress::barId),
              dialog.itemX(ZvDialogProgress::textId) + dialog.itemWidth(ZvDialogProgress::textId));
    for (const std::string& cut : EditorDialogs::controlsOutside(dialog))
        ADD_FAILURE() << cut;
    EXPECT_TRUE(progress.updateProgress(text(u"Track: 3 of 9 ").get(), 33));
    EXPECT_EQ(str(dialog.itemText(ZvDialogProgress::textId).get()), "Track: 3 of 9 ") << "path mode is off";
    // Stoppable again while the dialog is open: "Stop" comes back beside the bar.
    progress.showProgress(text(u"Adding music").get(), true, false);
    EXPECT_TRUE(dialog.isItemShown(ZvDialogProgress::stopId));
    // The bar's right edge must lie left of the button, so the widening done for the unstoppable
    // run has been undone.
    EXPECT_LT(dialog.itemX(ZvDialogProgress::barId) + dialog.itemWidth(ZvDialogProgress::barId),
              dialog.itemX(ZvDialogProgress::stopId));
    for (const std::string& covered : EditorDialogs::controlsOverlapping(dialog))
        ADD_FAILURE() << covered;
    progress.closeProgress();
    EXPECT_TRUE(mainFrame.isEnabled());
    EXPECT_FALSE(dialog.isWindow());
    Gui::ZvSetAlertOwner(nullptr);
}

TEST(LibraryProgress, RecordcaseReportsGoOnWhenNothingShows)
{
    // Before the main frame exists nothing is shown, and the recordcase must not take that
    // for a cancel.
    ZvLibraryProgress progress;
    auto* delegate = progress.recordcaseDelegate();
    delegate->beginProgress(text(u"Creating Torvex Database").get(), true, 0);
    EXPECT_FALSE(progress.progressDialog().isWindow());
    // True although no window was created: with nothing shown there is no Stop to press.
    EXPECT_TRUE(delegate->updateProgress(text(u"Creating track table...").get(), 10));
    EXPECT_TRUE(delegate->showProgressText(text(u"/music/a.mp3").get()));
    // Ends the first run, so the same progress object can begin another one below.
    delegate->endProgress(text(u"Database created.").get(), 100);

    QWidget mainFrame;
    Gui::ZvSetAlertOwner(&mainFrame);
    // The main frame appeared between the two runs, and beginProgress finds it by itself: this
    // case never calls findProgressOwner.
    delegate->beginProgress(text(u"Adding music").get(), true, 0);
    EXPECT_TRUE(progress.progressDialog().isItemShown(ZvDialogProgress::stopId));
    EXPECT_TRUE(delegate->showProgressText(text(u"/music/Deep Track.mp3").get()));
    // The recordcase reports whole paths, and the dialog shows only the file name without its
    // extension.
    EXPECT_EQ(str(progress.progressDialog().itemText(ZvDialogProgress::textId).get()), "Deep Track");
    click(progress.progressDialog(), ZvDialogProgress::stopId);
    EXPECT_FALSE(delegate->updateProgress(text(u"x").get(), 50)) << "Stop reaches the recordcase";
    delegate->endProgress(text(u"Add cancelled.").get(), 100);
    // The frame is enabled again after a stopped run too, as long as the recordcase ends its
    // progress.
    EXPECT_TRUE(mainFrame.isEnabled());
    Gui::ZvSetAlertOwner(nullptr);
}
