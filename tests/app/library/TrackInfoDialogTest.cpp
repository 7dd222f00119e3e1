// The track information dialog on a real library: what it shows, how it steps, the statements
// its edits make for one track and for several, the tags of MP3 files, and the rescans.
#include "tests/app/library/EditorDialogsFixture.h"
#include "tests/app/library/LibraryControllerFixture.h"

#include "app/library/ZvScanData.h"
#include "app/library/ZvTrackInfoDlg.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "gui/ZvAlert.h"
#include "library/ZvTrack.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace Zelvora;
using namespace EditorDialogs;
using Dlg = ZvTrackInfoDlg;

namespace {

// The browser as the dialog sees it: a list of track keys with a focused row.
class TestOpener : public ZvTrackInfoOpener
{
public:
    // The view is held by reference and not owned, so it must outlive the opener.
    explicit TestOpener(RecordingLibraryView& view) : view_(view) {}
    // Replaces the list and focuses one row. The list must not be empty and the row must lie
    // within it, because focus() indexes without a check.
    void show(std::vector<int> keys, size_t focused)
    {
        rows_ = std::move(keys);
        at_ = focused;
        focus();
    }
    // Records the call, then moves the focus by one row and stops at either end. With rows {1,2,3}
    // and the first focused, a step up is logged as "tracks up" but key 1 stays focused.
    void stepListFocus(bool waitList, bool up) override
    {
        // The kind of list goes into the log and nowhere else; both kinds move through the same
        // rows.
        steps.push_back(std::string(waitList ? "wait " : "tracks ") + (up ? "up" : "down"));
        if (up && at_ > 0)
            --at_;
        else if (!up && at_ + 1 < rows_.size())
            ++at_;
        focus();
    }
    ZvControllerLibraryView* libraryView() override { return &view_; }
    std::vector<std::string> steps;

private:
    // The same key goes to all three focus fields of the view, so the dialog finds the right track
    // whichever list it asks about.
    void focus()
    {
        const std::string key = std::to_string(rows_[at_]);
        view_.focusedKey = view_.focusedWaitKey = view_.focusedStaticKey = key;
    }
    RecordingLibraryView& view_;
    std::vector<int> rows_;
    size_t at_ = 0;
};

// Runs its work the moment a progress dialog shows, while the application filters events
// through it.
class WhenProgressShows : public QObject
{
public:
    // A filter on the application object sees the events of its widgets, including a dialog that
    // does not exist yet when the filter is installed.
    explicit WhenProgressShows(std::function<void(QWidget* progress)> work) : work_(std::move(work))
    {
        qApp->installEventFilter(this);
    }
    // The filter is removed while this object is still whole, so no event can reach eventFilter()
    // after work_ is gone.
    ~WhenProgressShows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Just the show event of the one dialog with this object name counts. The cast gives null
        // for objects that are not widgets, hence the test of the pointer.
        if (event->type() == QEvent::Show && widget && widget->objectName() == "dialog104") {
            // The work runs inside the delivery of the show event, before the progress dialog
            // itself has handled it. Whatever the work reads is therefore the state at that
            // moment.
            ++shown;
            work_(widget);
        }
        // The filter watches without consuming, so the dialog still gets its show event.
        return false;
    }
    // Lets a test tell that no progress appeared, or exactly one.
    int shown = 0;

private:
    std::function<void(QWidget*)> work_;
};

// A test calls openLibrary() once and openDialog() for each dialog it needs, edits through the
// controls, and checks the outcome with text() for the dialog or column() for the stored row. The
// view is shared: the controller reports to it, and the opener puts the focused key into it, so a
// test that steps or rescans calls opener.show() first.
class TrackInfoDialogTest : public LibraryControllerTest
{
protected:
    void TearDown() override
    {
        // The order matters: the dialog was given a plain pointer to the controller, so it goes
        // before the controller, and both go before the base class tears down.
        dialog.reset();
        controller = nullptr;
        LibraryControllerTest::TearDown();
    }

    // A library of `tracks` tracks, the controller over it, and the dialog for the ids.
    void openLibrary(int tracks)
    {
        // In a made library key n has the title "Track n-1" and the file name "track(n-1).mp3",
        // with no such file on disk. Tests that need real files pass 0 and insert their own rows,
        // whose keys then start at 1.
        makeLibrary(tracks);
        controller = makeController();
        ASSERT_TRUE(controller);
        controller->setAutoScan(false);
        controller->setView(&view);
    }

    void setSaveToTag(bool on)
    {
        // The tests set this preference before they open a dialog, and the dialog reports it
        // through saveToTag().
        auto preferences = ZvPreferences::preferencesForDomain(zs("com.zelvora.torvex").get());
        preferences->setObjectForKey(ZvNumber::numberWithBool(on).get(), zs("SaveToTag").get());
    }

    // One id gives the single-track dialog, several ids the one with checkboxes. Each call
    // replaces the dialog before it, so a reference from an earlier call must not be used
    // afterwards.
    Dlg& openDialog(std::vector<int> ids, Dlg::Navigation navigation = Dlg::Navigation::TrackList)
    {
        auto array = ZvMutableArray::array();
        for (int id : ids)
            array->addObject(ZvNumber::numberWithInt(id).get());
        dialog = std::make_unique<Dlg>();
        dialog->setLibrary(controller.get());
        dialog->setOpener(&opener);
        dialog->setTrackIds(array.get());
        dialog->setNavigation(navigation);
        // A fixed clock makes the Modified value known in advance: a row written by the dialog
        // carries 2009-05-01 21:15:00.
        dialog->setLocalClock([] { return ZvTimeFromString(zs("2009-05-01 21:15:00").get()); });
        // This is EXPECT and not ASSERT because a fatal assertion needs a function that returns
        // void.
        EXPECT_TRUE(dialog->create(nullptr));
        return *dialog;
    }

    std::string text(int32_t id) { return itemText(*dialog, id); }
    // The name is pasted into the statement as it is, and the value comes back as the database
    // prints it: a tempo of 128 reads "128.0" here but "128.00" in the dialog.
    std::string column(const std::string& name, int key)
    {
        return sqlValue("select " + name + " from tracks where Key=" + std::to_string(key));
    }

    ZvObjectPtr<ZvControllerLibrary> controller;
    // The view stands before the opener because the opener takes a reference to it when the
    // fixture is built.
    RecordingLibraryView view;
    TestOpener opener{view};
    std::unique_ptr<Dlg> dialog;
};

} // namespace

TEST_F(TrackInfoDialogTest, TempoCandidatesLieBetween60And180)
{
    openLibrary(2);
    ASSERT_TRUE(sql("update tracks set Bpm=120.0 where Key=1"));
    ASSERT_TRUE(sql("update tracks set Bpm=128.0 where Key=2"));
    // Both rows use the same eleven ratios to the stored tempo, from one half up to 1.33. For 120
    // one half gives 60.00, so the lower limit itself is allowed, while the double, 240, is
    // missing. Each value for 128 is the one for 120 times 128/120, for example 75.00 becomes
    // 80.00.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {1, {"60.00", "68.57", "75.00", "79.80", "90.23", "96.00", "105.00", "120.00", "137.14", "150.00", "159.60"}},
        {2, {"64.00", "73.14", "80.00", "85.12", "96.24", "102.40", "112.00", "128.00", "146.29", "160.00", "170.24"}},
    };
    for (const auto& [key, candidates] : cases) {
        SCOPED_TRACE(key);
        openDialog({key});
        EXPECT_EQ(entries(*dialog, Dlg::bpmId), candidates);
        // The stored tempo is among its own candidates and is the one shown.
        EXPECT_EQ(text(Dlg::bpmId), key == 1 ? "120.00" : "128.00");
    }
}

TEST_F(TrackInfoDialogTest, OneTrackShowsItsValuesFormatAndLocation)
{
    openLibrary(3);
    ASSERT_TRUE(sql("update tracks set Artist='Björk',Album='Post',Genre='Trip-Hop',Year=1995,Rating=4,"
                    "ReplayGain=-3.5,AutoCue=1200,TrackNumber=0,TrackTotal=0,Kind='MPEG Layer 3',BitRate=192,"
                    "SampleRate=44100,Channels=2,PlayLength='03:30.00' where Key=2"));
    Dlg& info = openDialog({2});
    // The caption takes the file name without its extension, not the title, which is "Track 1".
    EXPECT_EQ(utf8(info.windowText().get()), "Info: track1");
    EXPECT_EQ(text(Dlg::titleId), "Track 1");
    EXPECT_EQ(text(Dlg::artistId), "Björk");
    EXPECT_EQ(text(Dlg::genreId), "Trip-Hop");
    EXPECT_EQ(text(Dlg::yearId), "1995");
    EXPECT_EQ(text(Dlg::gainId), "-3.50");
    EXPECT_EQ(text(Dlg::autoCueId), "1200");
    EXPECT_EQ(text(Dlg::trackNumberId), "") << "a stored 0 is no number";
    EXPECT_EQ(text(Dlg::trackTotalId), "0");
    EXPECT_EQ(text(Dlg::bpmId), "") << "an unanalysed track has no tempo";
    EXPECT_EQ(info.entryCount(Dlg::bpmId), 0);
    EXPECT_EQ(text(Dlg::folderId), folder);
    EXPECT_EQ(text(Dlg::fileNameId), "track1.mp3");
    // The library consists of rows alone at this point, so there is no file to measure.
    EXPECT_EQ(text(Dlg::sizeId), "(File missing)");
    EXPECT_EQ(text(Dlg::encodingId), "MPEG Layer 3");
    EXPECT_EQ(text(Dlg::bitRateId), "192 Kbit");
    EXPECT_EQ(text(Dlg::sampleRateId), "44100");
    EXPECT_EQ(text(Dlg::lengthId), "03:30.00");
    // With one track the commands for stepping, rescanning and reading tags are there and the
    // checkboxes are not. The test for several tracks checks the reverse.
    for (int32_t id : {Dlg::previousId, Dlg::nextId, Dlg::rescanBpmId, Dlg::rescanGridId, Dlg::readTagId,
                       Dlg::fileNameId, Dlg::formatGroupId})
        EXPECT_TRUE(info.isItemShown(id)) << id;
    for (int32_t id : {Dlg::titleCheckId, Dlg::bpmCheckId, Dlg::folderCheckId, Dlg::trackNumberCheckId})
        EXPECT_FALSE(info.isItemShown(id)) << id;

    // A file that is there gives its size.
    std::ofstream(folder + "/track1.mp3", std::ios::binary) << std::string(3 * 1048576 / 2, 'x');
    // The file just written has 1,572,864 bytes. Divided by 1,048,576 bytes per MB that is 1.50.
    // The dialog is opened again to look at the file afresh.
    openDialog({2});
    EXPECT_EQ(text(Dlg::sizeId), "1.50 MB");
}

TEST_F(TrackInfoDialogTest, GenresAreTheClassicListSorted)
{
    openLibrary(1);
    Dlg& info = openDialog({1});
    const auto genres = entries(info, Dlg::genreId);
    // The count and the exact spellings below pin the list, so an entry added, dropped or
    // corrected makes the test fail.
    ASSERT_EQ(genres.size(), 148u);
    EXPECT_TRUE(std::is_sorted(genres.begin(), genres.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    }));
    EXPECT_EQ(genres.front(), "A capella");
    // This pair shows that case is ignored: after the common "Altern" an "a" sorts before an "R",
    // whereas a plain byte comparison would put the capital first.
    EXPECT_LT(std::find(genres.begin(), genres.end(), "Alternative"), std::find(genres.begin(), genres.end(), "AlternRock"));
    // The odd spellings and the blank after "Christian Rock" are expected exactly as they stand.
    for (const char* spelling : {"Psychadelic", "Christian Rock ", "Trash Metal", "Blues", "Synthpop"})
        EXPECT_NE(std::find(genres.begin(), genres.end(), spelling), genres.end()) << spelling;
}

TEST_F(TrackInfoDialogTest, SeveralTracksStartEmptyWithEveryCheckbox)
{
    openLibrary(3);
    Dlg& info = openDialog({1, 3});
    EXPECT_EQ(utf8(info.windowText().get()), "Info: multiple tracks");
    // No field is filled in from either of the tracks, so an empty field here says nothing about
    // what is stored.
    for (int32_t id : {Dlg::titleId, Dlg::artistId, Dlg::genreId, Dlg::bpmId, Dlg::yearId, Dlg::folderId})
        EXPECT_EQ(text(id), "") << id;
    const int32_t checks[] = {1221, 1222, 1224, 1226, 1228, 1231, 1233, 1235, 1237, 1239, 1241,
                              1243, 1245, 1247, 1232, 1250, 1271, 1275, 1273, 1276, 1278};
    // Stops the build when the dialog gains or loses a checkbox and this list of 21 ids is not
    // brought into line.
    static_assert(sizeof checks / sizeof checks[0] == Dlg::checkboxCount);
    for (int32_t id : checks) {
        EXPECT_TRUE(info.isItemShown(id)) << id;
        EXPECT_FALSE(info.isItemChecked(id)) << id;
    }
    for (int32_t id : {Dlg::previousId, Dlg::nextId, Dlg::rescanBpmId, Dlg::readTagId, Dlg::formatGroupId})
        EXPECT_FALSE(info.isItemShown(id)) << id;
}

TEST_F(TrackInfoDialogTest, AnIdWithoutATrackLeavesAnEmptyDialogWhoseOkTouchesNothing)
{
    openLibrary(2);
    // Title and time of both rows are joined into one text, so a change to either column in either
    // row shows up.
    const std::string before = sqlValue("select group_concat(Title||Modified) from tracks");
    Dlg& info = openDialog({99});
    EXPECT_FALSE(info.track());
    EXPECT_FALSE(info.isItemShown(Dlg::previousId));
    EXPECT_EQ(text(Dlg::titleId), "");
    // Something has to be typed: OK then has an edit it could write, and must drop it because no
    // track stands behind the dialog.
    setItemText(info, Dlg::titleId, "Typed");
    ASSERT_TRUE(click(info, Gui::ZvDialogIdOk));
    EXPECT_EQ(sqlValue("select group_concat(Title||Modified) from tracks"), before);
}

TEST_F(TrackInfoDialogTest, OneStatementCarriesEveryChangedFieldAndTheTime)
{
    openLibrary(42);
    ASSERT_TRUE(sql("update tracks set Bpm=120.0,TrackNumber=3 where Key=42"));
    Dlg& info = openDialog({42});
    // The statement is null when the fields still match the stored values. A tempo and a track
    // number are stored beforehand, so their way into the fields and back must not count as a
    // change.
    EXPECT_FALSE(info.singleTrackStatement()) << "nothing edited, nothing to write";
    setItemText(info, Dlg::titleId, "Song");
    setItemText(info, Dlg::bpmId, "128.00");
    // The title was typed first but the tempo comes first: the order is the dialog's own. The
    // track number is missing because it was not edited, and the time closes the list.
    EXPECT_EQ(utf8(info.singleTrackStatement().get()),
              "Update tracks set Bpm=128.00,Title='Song',Modified='2009-05-01 21:15:00'");
    ASSERT_TRUE(click(info, Gui::ZvDialogIdOk));
    EXPECT_TRUE(info.libraryChanged());
    EXPECT_EQ(info.result(), 1);
    EXPECT_EQ(column("Title", 42), "Song");
    EXPECT_EQ(column("Bpm", 42), "128.0");
    EXPECT_EQ(column("Modified", 42), "2009-05-01 21:15:00");
    EXPECT_EQ(column("TrackNumber", 42), "3");
    // The statement above names no key, so the neighbouring row is checked to show that the update
    // stayed with track 42.
    EXPECT_EQ(column("Title", 41), "Track 40");
}

// One edit to one field and the column value it must leave. The expected value also chooses the
// starting track number, see the reset at the top of the loop.
struct EditCase
{
    const char* name;
    int32_t field;
    const char* typed;
    const char* column;
    const char* stored; // "" with `unchanged`: the statement must not exist
    bool unchanged;
};

TEST_F(TrackInfoDialogTest, SingleTrackEdgeCases)
{
    const EditCase cases[] = {
        {"blanks are trimmed", Dlg::titleId, " New Title ", "Title", "New Title", false},
        {"quotes stay text", Dlg::titleId, "O'Brien", "Title", "O'Brien", false},
        {"empty track number with none stored", Dlg::trackNumberId, "", "TrackNumber", "", true},
        {"a cleared track number is 0", Dlg::trackNumberId, "", "TrackNumber", "0", false},
        {"integers compare without case", Dlg::yearId, "2001", "Year", "2001", false},
        {"the folder moves only the record", Dlg::folderId, "/elsewhere", "PathOnly", "/elsewhere", false},
        {"the file name too", Dlg::fileNameId, "renamed.mp3", "Filename", "renamed.mp3", false},
        {"gain has two decimals", Dlg::gainId, "-2.345", "ReplayGain", "-2.35", false},
    };
    openLibrary(2);
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An expected value starting with 0 begins with track number 7, so clearing the field is a
        // real change. The other cases begin with 0, which shows as an empty field, so typing
        // nothing there changes nothing. Modified is emptied because the cases share one track and
        // each must prove its own time stamp.
        ASSERT_TRUE(sql("update tracks set TrackNumber=" + std::string(c.stored[0] == '0' ? "7" : "0") +
                        ",Modified='' where Key=1"));
        Dlg& info = openDialog({1});
        setItemText(info, c.field, c.typed);
        if (c.unchanged) {
            // Without a statement OK must also leave the time alone, so a look at an unedited
            // track does not mark it as modified.
            EXPECT_FALSE(info.singleTrackStatement());
            ASSERT_TRUE(click(info, Gui::ZvDialogIdOk));
            EXPECT_EQ(column("Modified", 1), "");
            continue;
        }
        ASSERT_TRUE(click(info, Gui::ZvDialogIdOk));
        std::string stored = column(c.column, 1);
        // The column is read back as a floating-point number, so it is brought to two decimals
        // before the texts are compared.
        if (std::string(c.column) == "ReplayGain")
            stored = QString::number(std::stod(stored), 'f', 2).toStdString();
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(column("Modified", 1), "2009-05-01 21:15:00");
        // The edit of the folder changes a column and nothing on disk: the real folder is still
        // there and the new one was not made.
        EXPECT_TRUE(std::filesystem::exists(folder) && !std::filesystem::exists("/elsewhere"));
    }
}

TEST_F(TrackInfoDialogTest, ASelectedCandidateIsWhatIsWritten)
{
    openLibrary(1);
    ASSERT_TRUE(sql("update tracks set Bpm=128.0 where Key=1"));
    Dlg& info = openDialog({1});
    // Picks an entry of the list where other tests type into the box. 64.00 is half the stored
    // 128, so it is certain to be offered.
    ASSERT_TRUE(selectEntry(info, Dlg::bpmId, "64.00"));
    ASSERT_TRUE(click(info, Gui::ZvDialogIdOk));
    EXPECT_EQ(column("Bpm", 1), "64.0");
}

TEST_F(TrackInfoDialogTest, SeveralTracksWriteOnlyCheckedFieldsThatDiffer)
{
    openLibrary(4);
    ASSERT_TRUE(sql("update tracks set Album='Kept',Mood='' where Key in (1,3)"));
    // The two tracks now differ in mood, so clearing the mood changes track 3 while track 1
    // already has it empty.
    ASSERT_TRUE(sql("update tracks set Mood='Happy',Year=1999 where Key=3"));
    // Key 77 has no row. It must not keep the other two from being written.
    Dlg& info = openDialog({1, 3, 77});
    setItemText(info, Dlg::titleId, " New Title ");
    info.checkItem(Dlg::titleCheckId, true);
    // The text is typed but its checkbox stays clear, and it is the checkbox that decides.
    setItemText(info, Dlg::albumId, "Not written");
    setItemText(info, Dlg::moodId, "");
    info.checkItem(Dlg::moodCheckId, true);
    // An empty year is stored as 0, whereas an empty mood stays an empty text.
    setItemText(info, Dlg::yearId, "");
    info.checkItem(Dlg::yearCheckId, true);
    setItemText(info, Dlg::folderId, "/music/new");
    info.checkItem(Dlg::folderCheckId, true);
    ASSERT_TRUE(click(info, Gui::ZvDialogIdOk));
    EXPECT_TRUE(info.libraryChanged());
    for (int key : {1, 3}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(column("Title", key), "New Title");
        EXPECT_EQ(column("Album", key), "Kept");
        EXPECT_EQ(column("Mood", key), "");
        EXPECT_EQ(column("Year", key), "0");
        EXPECT_EQ(column("PathOnly", key), "/music/new");
        EXPECT_EQ(column("Modified", key), "2009-05-01 21:15:00");
    }
    EXPECT_EQ(column("Filename", 1), "track0.mp3") << "each keeps its own file name";
    EXPECT_EQ(column("Filename", 3), "track2.mp3");
    // Track 2 lies between the edited keys, so an update reaching beyond the chosen ids would show
    // here.
    EXPECT_EQ(column("Title", 2), "Track 1") << "unselected tracks stay";
    EXPECT_EQ(column("Modified", 2), "");
}

TEST_F(TrackInfoDialogTest, Mp3TagsFollowTheEditsAndOtherFilesStay)
{
    openLibrary(0);
    // Tags are written only with this preference on, so it is set before the first dialog opens.
    setSaveToTag(true);
    const std::string mp3 = encodedClickTrack(folder + "/tagged.mp3", 120, 4);
    const std::string second = encodedClickTrack(folder + "/second.mp3", 128, 4);
    const std::string flac = encodedClickTrack(folder + "/lossless.flac", 120, 4);
    // The rows go into an empty library in this order, so the MP3 files get keys 1 and 2 and the
    // FLAC file key 3.
    for (const auto& path : {mp3, second, flac})
        ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename) values ('t','" + folder + "','" +
                        std::filesystem::path(path).filename().string() + "')"));
    const std::string flacBefore = fileBytes(flac);

    Dlg& one = openDialog({1});
    EXPECT_TRUE(one.saveToTag());
    setItemText(one, Dlg::titleId, " New Title ");
    setItemText(one, Dlg::bpmId, "121.5");
    setItemText(one, Dlg::trackNumberId, "4");
    ASSERT_TRUE(click(one, Gui::ZvDialogIdOk));
    // The tag gets the same form as the column here: blanks trimmed from the title, and 121.5
    // written with two decimals as 121.50.
    EXPECT_EQ(id3Frame(mp3, "TIT2"), "New Title");
    EXPECT_EQ(id3Frame(mp3, "TBPM"), "121.50");
    // Just the beginning is compared, since this ID3 frame may carry a total after the number, as
    // in "4/9".
    EXPECT_EQ(id3Frame(mp3, "TRCK").rfind("4", 0), 0u) << id3Frame(mp3, "TRCK");

    Dlg& several = openDialog({1, 2, 3});
    setItemText(several, Dlg::titleId, " Both ");
    several.checkItem(Dlg::titleCheckId, true);
    ASSERT_TRUE(click(several, Gui::ZvDialogIdOk));
    EXPECT_EQ(id3Frame(mp3, "TIT2"), " Both ") << "several tracks tag the text as typed";
    EXPECT_EQ(id3Frame(second, "TIT2"), " Both ");
    // The record of the FLAC track takes the new title, trimmed, although its file is left as it
    // was.
    EXPECT_EQ(column("Title", 3), "Both");
    EXPECT_EQ(fileBytes(flac), flacBefore) << "only MP3 files are tagged";
}

TEST_F(TrackInfoDialogTest, ReadTagFillsOnlyWhatTheFileHas)
{
    openLibrary(0);
    const std::string mp3 = encodedClickTrack(folder + "/read.mp3", 120, 4);
    // Gives the file a title and a tempo frame but no album, so that one field has a tag to read
    // and another has none.
    ASSERT_TRUE(runQuietly("/usr/bin/python3 -c \"import mutagen.id3 as i,sys; t=i.ID3(sys.argv[1]); "
                           "t.add(i.TIT2(encoding=3,text='From tag')); t.add(i.TBPM(encoding=3,text='99')); "
                           "t.save(v2_version=3)\" '" + mp3 + "'"));
    ASSERT_TRUE(sql("insert into tracks (Title,Album,PathOnly,Filename) values ('Old','Album','" + folder + "','read.mp3')"));
    ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename) values ('Gone','" + folder + "','gone.mp3')"));
    Dlg& info = openDialog({1});
    // The typed album differs from the stored one, so the check below tells a field left alone
    // from one refilled from the library.
    setItemText(info, Dlg::albumId, "Typed album");
    ASSERT_TRUE(click(info, Dlg::readTagId));
    EXPECT_EQ(text(Dlg::titleId), "From tag");
    EXPECT_EQ(text(Dlg::albumId), "Typed album") << "a key the file lacks leaves the field";
    EXPECT_EQ(column("Title", 1), "Old") << "nothing is written by reading";

    std::vector<std::pair<std::string, std::string>> alerts;
    // The handler collects the alerts, so the test can check that exactly one came and what it
    // said.
    Gui::ZvSetAlertHandler([&](const ZvString* caption, const ZvString* message, bool isError, bool) {
        EXPECT_TRUE(isError);
        alerts.emplace_back(utf8(caption), utf8(message));
        return true;
    });
    Dlg& gone = openDialog({2});
    EXPECT_EQ(text(Dlg::sizeId), "(File missing)");
    ASSERT_TRUE(click(gone, Dlg::readTagId));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], (std::pair<std::string, std::string>{"Error", "Failed to read tag!"}));
    // After the failure the fields keep what they showed.
    EXPECT_EQ(text(Dlg::titleId), "Gone");
}

TEST_F(TrackInfoDialogTest, StepsApplyEditsAndFollowTheList)
{
    openLibrary(3);
    // The opener has to list the dialog's track as the focused one, since a step takes its next
    // track from the focused key.
    opener.show({1, 2, 3}, 0);
    Dlg& info = openDialog({1});
    setItemText(info, Dlg::titleId, "Edited first");
    // Already on the first row, the opener logs the step but the focus stays on key 1. The dialog
    // loads that track again, now with the title it has just stored.
    ASSERT_TRUE(click(info, Dlg::previousId));
    EXPECT_EQ(column("Title", 1), "Edited first") << "the edits are applied before the step";
    EXPECT_EQ(text(Dlg::titleId), "Edited first") << "the first row stays where it is";
    // The focus moves from key 1 to key 2, whose title is "Track 1".
    ASSERT_TRUE(click(info, Dlg::nextId));
    EXPECT_EQ(text(Dlg::titleId), "Track 1");
    EXPECT_EQ(utf8(info.windowText().get()), "Info: track1");
    EXPECT_EQ(opener.steps, (std::vector<std::string>{"tracks up", "tracks down"}));

    opener.steps.clear();
    // The order is the list's, not that of the keys: from 3 the next one down is 2.
    opener.show({3, 2}, 0);
    Dlg& waiting = openDialog({3}, Dlg::Navigation::WaitListSteps);
    ASSERT_TRUE(click(waiting, Dlg::nextId));
    EXPECT_EQ(opener.steps, (std::vector<std::string>{"wait down"}));
    EXPECT_EQ(text(Dlg::titleId), "Track 1");
}

TEST_F(TrackInfoDialogTest, EditedTracksAreFoundByTheirNewWordsAtOnceAndAfterReopening)
{
    openLibrary(4);
    ASSERT_TRUE(sql("update tracks set Title='Dawn Patrol',Artist='Ferro' where Key=1"));
    ASSERT_TRUE(sql("update tracks set Title='Quartz',Artist='Brook' where Key in (2,3)"));
    // The words were changed by SQL behind the controller's back, so the search table is rebuilt
    // first. The two searches after it prove that the old words can be found; without that, their
    // absence later would mean nothing.
    ASSERT_TRUE(controller->setProperty(LibraryProperty_RebuildFreeTextSearchTable, 0, 0, nullptr));
    ASSERT_EQ(keysFoundBySearch(controller.get(), view, "Dawn"), std::vector<int>{1});
    ASSERT_EQ(keysFoundBySearch(controller.get(), view, "Quartz"), (std::vector<int>{2, 3}));

    Dlg& one = openDialog({1});
    setItemText(one, Dlg::titleId, "Solar Ramp (Extended)");
    ASSERT_TRUE(click(one, Gui::ZvDialogIdOk));
    Dlg& several = openDialog({2, 3});
    setItemText(several, Dlg::titleId, "Lumen");
    several.checkItem(Dlg::titleCheckId, true);
    setItemText(several, Dlg::artistId, "Idris Vale");
    several.checkItem(Dlg::artistCheckId, true);
    ASSERT_TRUE(click(several, Gui::ZvDialogIdOk));
    ASSERT_EQ(column("Title", 1), "Solar Ramp (Extended)");
    ASSERT_EQ(column("Artist", 3), "Idris Vale");

    // Old words must find nothing and new ones the edited tracks. "Ferro" still finds track 1
    // because its artist was not edited, and "solar ramp" shows that case does not matter.
    const std::pair<const char*, std::vector<int>> searches[] = {
        {"Extended", {1}}, {"solar ramp", {1}}, {"Ferro", {1}},    {"Dawn", {}},   {"Patrol", {}},
        {"Idris", {2, 3}}, {"Vale", {2, 3}},    {"Lumen", {2, 3}}, {"Quartz", {}}, {"Brook", {}},
    };
    // The first round asks the controller that made the edits, the second a new one that knows
    // just what is in the file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "at once" : "after reopening");
        for (const auto& [words, keys] : searches)
            EXPECT_EQ(keysFoundBySearch(controller.get(), view, words), keys) << words;
        dialog.reset();
        // The old controller is released before the new one is made; a single assignment would
        // have both open on the library for a moment. The dialog goes first because it points to
        // the controller.
        controller = nullptr;
        controller = makeController();
        ASSERT_TRUE(controller);
        controller->setAutoScan(false);
        controller->setView(&view);
    }
}

// ---- Rescans over click tracks

TEST_F(TrackInfoDialogTest, ReScanBpmStoresTheTempoAndTagsOnlyMp3)
{
    openLibrary(0);
    setSaveToTag(true);
    const std::string mp3 = encodedClickTrack(folder + "/beat.mp3", 120, 20);
    const std::string flac = encodedClickTrack(folder + "/beat.flac", 120, 20);
    for (const char* name : {"beat.mp3", "beat.flac"})
        ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename,Bpm,Scanned) values ('b','" + folder + "','" +
                        name + "',0,0)"));
    const std::string flacBefore = fileBytes(flac);
    for (int key : {1, 2}) {
        SCOPED_TRACE(key);
        // The focused key must name the dialog's track before the rescan begins.
        opener.show({key}, 0);
        Dlg& info = openDialog({key});
        bool busySeen = false;
        // The state has to be read while the progress shows, because by the time the click returns
        // the dialog is free again.
        WhenProgressShows probe([&](QWidget*) {
            busySeen = info.isBusy() && !info.isItemEnabled(Gui::ZvDialogIdOk);
            // A second rescan asked for meanwhile starts nothing.
            info.onReScanGrid();
        });
        // The checks follow without waiting, so the click returns only when the analysis is over
        // and its result stored.
        ASSERT_TRUE(click(info, Dlg::rescanBpmId));
        // A second rescan getting through would have shown a second progress dialog.
        EXPECT_EQ(probe.shown, 1);
        // The tempo is measured from sound, so anything from 119.4 to 120.6 passes.
        EXPECT_NEAR(std::stod(column("Bpm", key)), 120.0, 0.6);
        EXPECT_EQ(column("Scanned", key), "1");
        EXPECT_NEAR(std::stod(text(Dlg::bpmId)), 120.0, 0.6);
        EXPECT_FALSE(info.isBusy());
        EXPECT_TRUE(info.isItemEnabled(Gui::ZvDialogIdOk));
        EXPECT_TRUE(busySeen) << "the dialog takes no command while the progress shows";
    }
    EXPECT_EQ(sqlCount("select count(*) from beatgrid"), 0) << "the rescan asked for meanwhile never ran";
    // Both tracks have their tempo stored, but just the MP3 file gets it as a tag; the FLAC file
    // keeps its bytes.
    EXPECT_NEAR(std::stod(id3Frame(mp3, "TBPM")), 120.0, 0.6);
    EXPECT_EQ(fileBytes(flac), flacBefore);
}

TEST_F(TrackInfoDialogTest, ReScanGridUsesTheShownTempoWhileTheScannerRuns)
{
    openLibrary(0);
    const std::string wav = encodedClickTrack(folder + "/grid.wav", 128, 20);
    const std::string other = encodedClickTrack(folder + "/other.wav", 120, 240);
    // The grid for 64 BPM as one record alone makes it.
    std::string alone;
    {
        // The expected grid is made here by the scanning code itself, with no dialog and no second
        // scan in between. The steps have to come in this order: prepare, analyse to the end, then
        // build the grid.
        ScanData scan;
        ASSERT_TRUE(scan.prepare(zs(wav).get(), true, false, false, false));
        // The condition does the work. It stops when a step reports false or when the scan is
        // done.
        while (scan.analyseStep() && !scan.done) {
        }
        scan.buildBeatGrid(64.0f);
        ASSERT_TRUE(scan.beatGridData);
        // Room for two hex digits and the closing zero. Capitals are used because hex() in SQLite
        // writes capitals, so the two texts can be compared directly.
        char digits[3];
        for (uint32_t i = 0; i < scan.beatGridData->length(); ++i) {
            std::snprintf(digits, sizeof digits, "%02X", scan.beatGridData->bytes()[i]);
            alone += digits;
        }
    }
    ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename,Bpm,Scanned) values ('g','" + folder +
                    "','grid.wav',128.0,1)"));
    ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename,Scanned) values ('o','" + folder + "','other.wav',0)"));
    opener.show({1}, 0);
    Dlg& info = openDialog({1});
    // The shown tempo now differs from the stored 128, so the grid tells which of the two was
    // used.
    ASSERT_TRUE(selectEntry(info, Dlg::bpmId, "64.00"));
    // The background scanner analyses the other track meanwhile, with files of its own.
    ASSERT_TRUE(controller->startScanner(true));
    // Waits up to 60 seconds for a percentage in the status, the sign that the scanner is in the
    // middle of a file. Starting the grid earlier might miss the overlap this test is about.
    ASSERT_TRUE(pumpGuiUntil([&] { return view.scanStatus.find("%") != std::string::npos; }, 60.0)) << view.scanStatus;
    ASSERT_TRUE(click(info, Dlg::rescanGridId));
    controller->stopScanner();
    EXPECT_EQ(column("Bpm", 1), "128.0") << "the stored tempo is left alone";
    EXPECT_EQ(column("Scanned", 1), "1");
    // Equal bytes mean that the two analyses running side by side did not mix their data.
    EXPECT_EQ(sqlValue("select hex(BeatData) from beatgrid where TrackKey=1"), alone);
    // This guards the test itself: had the other track been finished, the two might not have
    // overlapped the whole time.
    EXPECT_EQ(column("Scanned", 2), "0") << "the scanner was stopped before it finished";
}

TEST_F(TrackInfoDialogTest, RescansWithoutTempoOrFileDoNothing)
{
    openLibrary(0);
    // The tempo of 0 leaves the field empty, and no file of this name is made, so each of the two
    // rescans lacks something it needs.
    ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename,Bpm) values ('g','" + folder + "','missing.wav',0)"));
    opener.show({1}, 0);
    Dlg& info = openDialog({1});
    // The probe does nothing when called; its count is what the test needs.
    WhenProgressShows probe([](QWidget*) {});
    // The button itself works and the click succeeds, but the command ends before any progress
    // appears.
    ASSERT_TRUE(click(info, Dlg::rescanGridId)) << "empty tempo field";
    ASSERT_TRUE(click(info, Dlg::rescanBpmId)) << "file gone";
    EXPECT_EQ(probe.shown, 0);
    EXPECT_EQ(column("Scanned", 1), "0");
    EXPECT_EQ(sqlCount("select count(*) from beatgrid"), 0);
}

TEST_F(TrackInfoDialogTest, StoppingARescanStoresNothing)
{
    openLibrary(0);
    // A long track, so that the analysis cannot be over before the stop takes effect.
    const std::string wav = encodedClickTrack(folder + "/long.wav", 120, 240);
    ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename,Bpm,Scanned) values ('l','" + folder + "','long.wav',0,0)"));
    opener.show({1}, 0);
    Dlg& info = openDialog({1});
    // "Stop" is pressed as soon as the progress dialog shows.
    bool stopped = false;
    WhenProgressShows stopper([&](QWidget* progress) {
        // The button is looked up by name in the dialog just shown, and the flag keeps it to one
        // press should the dialog show again.
        if (auto* stop = progress->findChild<QPushButton*>("item1"); stop && !stopped) {
            stop->click();
            stopped = true;
        }
    });
    ASSERT_TRUE(click(info, Dlg::rescanBpmId));
    EXPECT_TRUE(stopped);
    // The column still says unscanned, so the stopped analysis does not pass for a finished one.
    // The tempo stays 0, which the dialog shows as an empty field.
    EXPECT_EQ(column("Scanned", 1), "0");
    EXPECT_EQ(column("Bpm", 1), "0.0");
    EXPECT_EQ(text(Dlg::bpmId), "");
}
