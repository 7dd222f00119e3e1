// The select-playlist dialog: its names sorted with case ignored, the first chosen at once,
// a changed choice, and no names at all.
#include "app/browser/ZvSelectPlaylistDlg.h"
#include "tests/app/library/EditorDialogsFixture.h"
#include "tests/app/program/ProgramFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace ProgramTest;

namespace {

// Builds an array of the names in the order given; an empty list gives an empty array, not null.
// Callers pass `names(...).get()` straight on, so the array pointer they hand over is released
// when that statement ends, and the dialog has to keep what it needs by then.
ZvObjectPtr<ZvArray> names(std::initializer_list<const char*> list)
{
    auto made = ZvMutableArray::arrayWithCapacity(uint32_t(list.size()));
    for (const char* name : list)
        made->addObject(zv(name).get());
    return made;
}

// Runs the dialog; `step` acts on its window once it shows.
int32_t runDialog(ZvSelectPlaylistDlg& dialog, const std::function<void()>& step)
{
    // doModal() blocks, so the step has to be queued before it. The zero timer fires only once an
    // event loop runs, which here is the dialog's own. The step is copied into the lambda, while
    // the dialog is held by reference and outlives the call.
    QTimer::singleShot(0, [&dialog, step] {
        if (dialog.isWindow())
            step();
    });
    // Returns only when something ends the dialog, so a step must finish by clicking OK or by
    // calling endDialog(); otherwise the test waits here.
    return dialog.doModal();
}

TEST(SelectPlaylistDialog, ShowsTheNamesSortedAndChoosesTheFirst)
{
    ZvSelectPlaylistDlg dialog;
    dialog.setPlaylistNames(names({"Zeta", "alpha", "Beta"}).get());
    QStringList shown;
    const int32_t result = runDialog(dialog, [&] {
        EXPECT_EQ(dialog.windowText() ? utf8(dialog.windowText().get()) : "", "Select playlist");
        auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(ZvSelectPlaylistDlg::comboId));
        ASSERT_TRUE(combo);
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        // OK is clicked without touching the list, so a chosen name of "alpha" below can only come
        // from the dialog's own first selection.
        QTest::mouseClick(qobject_cast<QAbstractButton*>(dialog.itemWidget(Gui::ZvDialogIdOk)), Qt::LeftButton);
    });
    EXPECT_EQ(result, Gui::ZvDialogIdOk);
    // Tells apart the two orders: by character code the capitals come first, giving "Beta",
    // "Zeta", "alpha".
    EXPECT_EQ(shown, QStringList({"alpha", "Beta", "Zeta"}));
    EXPECT_EQ(utf8(dialog.chosenName().get()), "alpha");
}

TEST(SelectPlaylistDialog, ANameComesBeforeTheLongerNamesItBegins)
{
    // `given` is the order handed in, `shown` the order expected. In the second case "House" and
    // "HOUSE" are equal with case ignored, so they are expected in the order they were given.
    struct Case
    {
        std::initializer_list<const char*> given;
        QStringList shown;
    } cases[] = {
        {{"Mix 2", "Mix", "Mix 1"}, {"Mix", "Mix 1", "Mix 2"}},
        {{"house deep", "House", "HOUSE", "Ho"}, {"Ho", "House", "HOUSE", "house deep"}},
        {{"Warm-up", "Warm", "Late", "Warm-up late", "W"}, {"Late", "W", "Warm", "Warm-up", "Warm-up late"}},
    };
    for (const Case& c : cases) {
        ZvSelectPlaylistDlg dialog;
        dialog.setPlaylistNames(names(c.given).get());
        QStringList shown;
        runDialog(dialog, [&] {
            auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(ZvSelectPlaylistDlg::comboId));
            ASSERT_TRUE(combo);
            for (int i = 0; i < combo->count(); ++i)
                shown << combo->itemText(i);
            // Cancelled on purpose: the name checked after the loop must be there without OK
            // having been clicked.
            dialog.endDialog(Gui::ZvDialogIdCancel);
        });
        // Joined into one string so that a failure prints both complete orders side by side.
        EXPECT_EQ(shown.join(" | ").toStdString(), c.shown.join(" | ").toStdString());
        EXPECT_EQ(utf8(dialog.chosenName().get()), c.shown.front().toStdString());
    }
}

TEST(SelectPlaylistDialog, AnotherChoiceIsTheChosenName)
{
    ZvSelectPlaylistDlg dialog;
    // Sorted, these are Late, Party, Warm-up. Index 2 is therefore "Warm-up" in the list but
    // "Late" in the array given, so a choice looked up in the unsorted array would fail the test.
    dialog.setPlaylistNames(names({"Party", "Warm-up", "Late"}).get());
    const int32_t result = runDialog(dialog, [&] {
        auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(ZvSelectPlaylistDlg::comboId));
        ASSERT_TRUE(combo);
        combo->setCurrentIndex(2);   // the sorted third: Warm-up
        QTest::mouseClick(qobject_cast<QAbstractButton*>(dialog.itemWidget(Gui::ZvDialogIdOk)), Qt::LeftButton);
    });
    EXPECT_EQ(result, Gui::ZvDialogIdOk);
    EXPECT_EQ(utf8(dialog.chosenName().get()), "Warm-up");
}

TEST(SelectPlaylistDialog, WithoutNamesOkIsDisabledAndNothingIsChosen)
{
    // Both forms of having no names, a null array and an empty one, must behave alike.
    for (const bool null : {true, false}) {
        SCOPED_TRACE(null);
        ZvSelectPlaylistDlg dialog;
        dialog.setPlaylistNames(null ? nullptr : names({}).get());
        // Starts as true so that the test fails if the step never runs.
        bool okEnabled = true;
        const int32_t result = runDialog(dialog, [&] {
            okEnabled = dialog.isItemEnabled(Gui::ZvDialogIdOk);
            dialog.endDialog(Gui::ZvDialogIdCancel);
        });
        EXPECT_EQ(result, Gui::ZvDialogIdCancel);
        EXPECT_FALSE(okEnabled);
        // With nothing chosen the result is an empty string, not a null pointer, so callers can
        // read its length without a null check.
        ASSERT_TRUE(dialog.chosenName());
        EXPECT_EQ(dialog.chosenName()->length(), 0u);
    }
}

// The list box's template height counts its open list; the closed box must leave OK and Cancel
// below it uncovered.
TEST(SelectPlaylistDialog, TheClosedListLeavesTheButtonsUncovered)
{
    ZvSelectPlaylistDlg dialog;
    dialog.setPlaylistNames(names({"Party", "Warm-up"}).get());
    // Creates the window without the modal loop, enough to lay out the controls. No step closes
    // it, so the test destroys it itself at the end.
    ASSERT_TRUE(dialog.create());
    // Each entry returned becomes a failure of its own, so one run reports all the misplaced
    // controls; an empty result passes.
    for (const std::string& covered : EditorDialogs::controlsOverlapping(dialog))
        ADD_FAILURE() << covered;
    for (const std::string& cut : EditorDialogs::controlsOutside(dialog))
        ADD_FAILURE() << cut;
    dialog.destroyWindow();
}

} // namespace
