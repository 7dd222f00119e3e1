// The smart-list editor: rules composed into the condition, the boxes that follow the field,
// OK, and "Test query" on a real library, where a clause that would write is refused and typed
// values stay values.
#include "tests/app/library/EditorDialogsFixture.h"
#include "tests/app/library/LibraryControllerFixture.h"

#include "app/library/ZvSmartListDlg.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "gui/ZvDialogControls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Zelvora;
using namespace EditorDialogs;
using Dlg = ZvSmartListDlg;

namespace {

// One dialog lives as long as one test. A test first calls makeLibrary(), then open(), since
// open() hands over the path of that library file. From then on rule() works the controls as a
// user would, query() reads back the condition text, and cell() reads the list that a test query
// fills. The checks go through the controls or the dialog's getters, and in some tests also
// through SQL on the file itself.
class SmartListDialogTest : public LibraryControllerTest
{
protected:
    // A dialog over the library file with every column of the tracks table, made modeless.
    void open(const char* sortField = "Key", bool descending = false, const char* where = nullptr)
    {
        // The inputs all go in before create(), and the tests then check what the controls show,
        // so a new input belongs above create() too.
        dialog.setFields(Dlg::tracksFieldNames().get(), Dlg::tracksFieldTypes().get());
        dialog.setLibraryPath(zs(libraryFile()).get());
        dialog.setListName(zs("My list").get());
        dialog.setSortField(zs(sortField).get());
        dialog.setSortDescending(descending);
        // Without a clause the setter is not called at all, so the dialog opens with no condition,
        // the state in which OK is disabled.
        if (where)
            dialog.setWhereClause(zs(where).get());
        // The assertion returns from the function it stands in, which is why open() and rule() are
        // void.
        ASSERT_TRUE(dialog.create(nullptr));
    }

    // Enters one rule and presses the given button, addAndId or addOrId, which decides the
    // connector. The second value is written for conditions that take one value as well; the tests
    // then pass an empty text.
    void rule(const std::string& field, const std::string& condition, const std::string& first,
              const std::string& second, int32_t button)
    {
        // The field goes first because it decides which conditions are offered: "contains" can be
        // picked after Title, but is not in the list after Bpm.
        ASSERT_TRUE(selectEntry(dialog, Dlg::fieldId, field)) << field;
        ASSERT_TRUE(selectEntry(dialog, Dlg::conditionId, condition)) << condition;
        setItemText(dialog, Dlg::firstValueId, first);
        setItemText(dialog, Dlg::secondValueId, second);
        ASSERT_TRUE(click(dialog, button));
    }

    std::string query() { return itemText(dialog, Dlg::queryId); }
    // Row and column count from 0. After a query that ran, column 0 is Key and column 17 is Title;
    // after a failed one there is a single column holding the message.
    std::string cell(int32_t row, int32_t column)
    {
        return utf8(Gui::reportCellText(dialog, Dlg::testListId, row, column).get());
    }

    Dlg dialog;
    RecordingLibraryView view;
};

// One rule as typed, and the clause it must give. The clause leaves out the line break that
// precedes it in the query box.
struct RuleCase
{
    const char* field;
    const char* condition;
    const char* first;
    const char* second;
    const char* clause;
};

} // namespace

TEST_F(SmartListDialogTest, EachConditionWritesItsClause)
{
    makeLibrary();
    // The rows pin down quoting as well as wording. A single quote is doubled, so O'Neil becomes
    // 'O''Neil%'. On a numeric field, text that is a number is written bare, as in -6.5, while
    // other text becomes a quoted literal.
    const RuleCase cases[] = {
        {"Title", "contains", "mix", "", "Title like '%mix%'"},
        {"Title", "does not contain", "mix", "", "Title not like '%mix%'"},
        {"Title", "starts with", "The", "", "Title like 'The%'"},
        {"Title", "does not start with", "O'Neil", "", "Title not like 'O''Neil%'"},
        {"Album", "ends with", "Live", "", "Album like '%Live'"},
        {"Album", "does not end with", "Live", "", "Album not like '%Live'"},
        {"Artist", "is", "Björk", "", "Artist = 'Björk'"},
        {"Artist", "is not", "Sigur Rós", "", "Artist <> 'Sigur Rós'"},
        {"Bpm", "is in the range", "120", "130", "(Bpm>=120 and Bpm<=130)"},
        {"Bpm", "is not in the range", "1", "5", "(Bpm<1 or Bpm>5)"},
        {"Rating", "is greater", "3", "", "Rating>3"},
        {"Year", "is less", "1990", "", "Year<1990"},
        {"PlayCount", "is", "0", "", "PlayCount = 0"},
        {"ReplayGain", "is not", "-6.5", "", "ReplayGain <> -6.5"},
        // A date uses the numeric conditions; its text stays a literal.
        {"Added", "is greater", "2009-05-01", "", "Added>'2009-05-01'"},
        // Typed text never becomes SQL of its own.
        {"Title", "is", "x'; DROP TABLE tracks; --", "", "Title = 'x''; DROP TABLE tracks; --'"},
        {"Bpm", "is greater", "1 or 1=1", "", "Bpm>'1 or 1=1'"},
    };
    open();
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.clause);
        // Each case must start from an empty box; otherwise the previous clause would follow the
        // new one, with a connector between them.
        ASSERT_TRUE(click(dialog, Dlg::clearQueryId));
        rule(c.field, c.condition, c.first, c.second, Dlg::addAndId);
        // The first rule has no connector; the line break lands where the caret stood: first.
        EXPECT_EQ(query(), std::string("\n") + c.clause);
    }
}

TEST_F(SmartListDialogTest, NewestRuleStandsFirstWithItsConnector)
{
    makeLibrary();
    open();
    // This "or" leaves no trace, as there is nothing yet to connect to. The next rule is put in
    // front with its own "and" behind it, then the third in front of that with "or", which gives
    // the order Rating, Bpm, Title.
    rule("Title", "contains", "a", "", Dlg::addOrId);
    rule("Bpm", "is greater", "100", "", Dlg::addAndId);
    rule("Rating", "is", "5", "", Dlg::addOrId);
    EXPECT_EQ(query(), "\nRating = 5 or\nBpm>100 and\nTitle like '%a%'");
    // The getter hands back the text as it stands, leading line break included.
    EXPECT_EQ(utf8(dialog.whereClause().get()), query());
}

TEST_F(SmartListDialogTest, ConditionsFollowTheFieldKind)
{
    makeLibrary();
    open();
    ASSERT_TRUE(selectEntry(dialog, Dlg::fieldId, "Artist"));
    EXPECT_EQ(entries(dialog, Dlg::conditionId),
              (std::vector<std::string>{"contains", "does not contain", "starts with", "does not start with",
                                        "ends with", "does not end with", "is", "is not"}));
    // Text conditions compare with one value, so the second box and its label are hidden, not
    // merely disabled.
    EXPECT_FALSE(dialog.isItemShown(Dlg::secondValueId));
    EXPECT_FALSE(dialog.isItemShown(Dlg::toLabelId));
    for (const char* numeric : {"Bpm", "Key", "LastPlayed"}) {
        SCOPED_TRACE(numeric);
        ASSERT_TRUE(selectEntry(dialog, Dlg::fieldId, numeric));
        EXPECT_EQ(entries(dialog, Dlg::conditionId),
                  (std::vector<std::string>{"is in the range", "is not in the range", "is greater", "is less", "is",
                                            "is not"}));
        EXPECT_TRUE(dialog.isItemShown(Dlg::secondValueId));
        EXPECT_TRUE(dialog.isItemEnabled(Dlg::secondValueId));
        // For numeric fields the second box stays visible but is enabled just for the two range
        // conditions. Going from a range to "is greater" and back to a range checks both
        // directions.
        ASSERT_TRUE(selectEntry(dialog, Dlg::conditionId, "is greater"));
        EXPECT_FALSE(dialog.isItemEnabled(Dlg::secondValueId));
        EXPECT_FALSE(dialog.isItemEnabled(Dlg::toLabelId));
        ASSERT_TRUE(selectEntry(dialog, Dlg::conditionId, "is not in the range"));
        EXPECT_TRUE(dialog.isItemEnabled(Dlg::secondValueId));
    }
    // The two field lists hold the same 36 columns that a test query shows as its columns.
    EXPECT_EQ(dialog.entryCount(Dlg::fieldId), 36);
    EXPECT_EQ(dialog.entryCount(Dlg::sortFieldId), 36);
}

TEST_F(SmartListDialogTest, OpeningShowsTheInputsAndOkNeedsFiveCharacters)
{
    makeLibrary();
    // The lower-case name is on purpose: the sort box must find "Bpm" from "bpm", and sortField()
    // must then return the spelling of the list.
    open("bpm", true);
    EXPECT_EQ(utf8(dialog.windowText().get()), "Smart playlist:My list");
    EXPECT_EQ(itemText(dialog, Dlg::sortFieldId), "Bpm") << "the first entry beginning with the text, case aside";
    EXPECT_EQ(utf8(dialog.sortField().get()), "Bpm");
    EXPECT_EQ(dialog.currentSelection(Dlg::sortOrderId), 1);
    EXPECT_TRUE(dialog.sortDescending());
    EXPECT_EQ(itemText(dialog, Dlg::fieldId), "Key");
    EXPECT_FALSE(dialog.isItemEnabled(Gui::ZvDialogIdOk)) << "no condition yet";

    // These two texts sit on either side of the limit: "Key>" has four characters and leaves OK
    // disabled, "Key>1" has five and enables it.
    setItemText(dialog, Dlg::queryId, "Key>");
    EXPECT_FALSE(dialog.isItemEnabled(Gui::ZvDialogIdOk));
    setItemText(dialog, Dlg::queryId, "Key>1");
    EXPECT_TRUE(dialog.isItemEnabled(Gui::ZvDialogIdOk));
    // The button must update OK as well as empty the box, just as typing does.
    ASSERT_TRUE(click(dialog, Dlg::clearQueryId));
    EXPECT_EQ(query(), "");
    EXPECT_FALSE(dialog.isItemEnabled(Gui::ZvDialogIdOk));

    ASSERT_TRUE(selectEntry(dialog, Dlg::sortFieldId, "Title"));
    ASSERT_TRUE(selectEntry(dialog, Dlg::sortOrderId, "Ascending"));
    EXPECT_EQ(utf8(dialog.sortField().get()), "Title");
    EXPECT_FALSE(dialog.sortDescending());
}

TEST_F(SmartListDialogTest, EnterInTheQueryMakesANewLine)
{
    makeLibrary();
    open("Key", false, "Bpm>100");
    // The keys go to the real edit widget, because the point is that Return stays in the box as a
    // line break and does not act on the dialog.
    auto* edit = dialog.window()->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(edit);
    // The typed text has to land behind the existing clause, so the caret is moved there first.
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "and Rating>2");
    EXPECT_EQ(query(), "Bpm>100\nand Rating>2");
    EXPECT_EQ(utf8(dialog.whereClause().get()), "Bpm>100\nand Rating>2");
}

TEST_F(SmartListDialogTest, TestQueryShowsAtMostAHundredRowsInTheFieldColumns)
{
    // All 150 titles match the clause below, so the 100 rows counted later come from the limit and
    // not from the condition.
    makeLibrary(150);
    open("Key", true, "Title like 'Track%'");
    ASSERT_TRUE(click(dialog, Dlg::testQueryId));
    ASSERT_EQ(Gui::reportColumnCount(dialog, Dlg::testListId), 36);
    EXPECT_EQ(utf8(Gui::reportColumnTitle(dialog, Dlg::testListId, 0).get()), "Key");
    EXPECT_EQ(utf8(Gui::reportColumnTitle(dialog, Dlg::testListId, 17).get()), "Title");
    EXPECT_EQ(Gui::reportColumnWidth(dialog, Dlg::testListId, 0), 120);
    EXPECT_EQ(Gui::reportRowCount(dialog, Dlg::testListId), 100);
    // Keys start at 1 and titles at "Track 0", so the highest key, 150, belongs to "Track 149".
    EXPECT_EQ(cell(0, 0), "150") << "sorted by the sort field, descending";
    EXPECT_EQ(cell(0, 17), "Track 149");

    // A second run starts from an empty list.
    setItemText(dialog, Dlg::queryId, "Title = 'Track 7'");
    // If the old rows were kept, the count would be 101. The exact comparison also leaves out
    // titles such as "Track 70".
    ASSERT_TRUE(click(dialog, Dlg::testQueryId));
    EXPECT_EQ(Gui::reportRowCount(dialog, Dlg::testListId), 1);
    EXPECT_EQ(cell(0, 17), "Track 7");
}

TEST_F(SmartListDialogTest, BadOrWritingClausesShowAnErrorAndChangeNothing)
{
    makeLibrary(20);
    // The bytes are taken before the dialog opens. Comparing them at the end catches any write to
    // the file, even one that leaves the row counts alone.
    const std::string before = fileBytes(libraryFile());
    open();
    // In the clauses with a semicolon the part before it is a valid condition, so the refusal must
    // come from the second statement. The first and last rows cover plain mistakes, which take the
    // same way to the error list.
    const std::pair<const char*, const char*> cases[] = {
        {"Nope = 1", "no such column: Nope"},
        {"1; DROP TABLE tracks", "only one statement"},
        {"1; DELETE FROM tracks", "only one statement"},
        {"Key in (select Key from tracks); update tracks set Title='x'", "only one statement"},
        {"Title like", "syntax error"},
    };
    for (const auto& [clause, message] : cases) {
        SCOPED_TRACE(clause);
        setItemText(dialog, Dlg::queryId, clause);
        ASSERT_TRUE(click(dialog, Dlg::testQueryId));
        // An error replaces the whole list, columns included: one column named "Error" with one
        // row, where a query that ran has 36 columns.
        ASSERT_EQ(Gui::reportColumnCount(dialog, Dlg::testListId), 1);
        EXPECT_EQ(utf8(Gui::reportColumnTitle(dialog, Dlg::testListId, 0).get()), "Error");
        EXPECT_EQ(Gui::reportColumnWidth(dialog, Dlg::testListId, 0), 200);
        ASSERT_EQ(Gui::reportRowCount(dialog, Dlg::testListId), 1);
        // The message is looked for inside the cell, so other text around it does not matter.
        EXPECT_NE(cell(0, 0).find(message), std::string::npos) << cell(0, 0);
    }
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 20);
    EXPECT_EQ(sqlCount("select count(*) from tracks where Title='x'"), 0);
    EXPECT_EQ(fileBytes(libraryFile()), before);
    // OK stays possible with a clause that does not run.
    EXPECT_TRUE(dialog.isItemEnabled(Gui::ZvDialogIdOk));
}

TEST_F(SmartListDialogTest, HostileRuleValuesAreSearchedForAsText)
{
    makeLibrary(5);
    // The doubled quote is SQL spelling; the stored title is "it's ok". The rule below is given
    // that plain text and must do the doubling itself.
    ASSERT_TRUE(sql("update tracks set Title='it''s ok' where Key=3"));
    open();
    rule("Title", "is", "it's ok", "", Dlg::addAndId);
    ASSERT_TRUE(click(dialog, Dlg::testQueryId));
    ASSERT_EQ(Gui::reportRowCount(dialog, Dlg::testListId), 1);
    EXPECT_EQ(cell(0, 0), "3");
    ASSERT_TRUE(click(dialog, Dlg::clearQueryId));
    rule("Title", "contains", "%'; DROP TABLE tracks; --", "", Dlg::addAndId);
    ASSERT_TRUE(click(dialog, Dlg::testQueryId));
    // No title holds this text, so an empty list is expected. The 36 columns tell that apart from
    // a failed query, which would leave one column and one row.
    EXPECT_EQ(Gui::reportColumnCount(dialog, Dlg::testListId), 36) << cell(0, 0);
    EXPECT_EQ(Gui::reportRowCount(dialog, Dlg::testListId), 0);
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 5);
}

TEST_F(SmartListDialogTest, OkSendsTheListToTheLibrary)
{
    makeLibrary(3);
    auto controller = makeController();
    ASSERT_TRUE(controller);
    controller->setAutoScan(false);
    controller->setView(&view);
    // The modal run is answered from inside its own loop, as a user would.
    QTimer::singleShot(0, [] {
        // editSmartList() does not return until its dialog closes, so this work is queued before
        // the call and runs once the dialog's loop turns. By then the dialog is the active modal
        // widget.
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_TRUE(modal);
        auto* edit = modal->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(edit);
        // The text must come before the click: OK is disabled below five characters, and a
        // disabled button ignores click().
        edit->setPlainText("Rating>=4");
        auto* ok = modal->findChild<QPushButton*>("item1");
        ASSERT_TRUE(ok);
        ok->click();
    });
    // The name, sort field and direction passed here must come back from the queries table, the
    // direction as 1, while the command is the text typed inside the loop.
    EXPECT_TRUE(Dlg::editSmartList(controller.get(), zs("Best").get(), nullptr, zs("Title").get(), true, nullptr));
    // Letting go of the controller first means the checks read what reached the file, not what the
    // controller still holds.
    controller = nullptr;
    EXPECT_EQ(sqlValue("select command from queries where Name='Best'"), "Rating>=4");
    EXPECT_EQ(sqlValue("select SortField from queries where Name='Best'"), "Title");
    EXPECT_EQ(sqlValue("select SortDescending from queries where Name='Best'"), "1");
}
