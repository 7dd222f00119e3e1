// Library commands over real files: re-reading tags, adding folders with things that are not
// files, static lists from file names, checking the library's location again.
#include "tests/app/library/LibraryControllerFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvPlaylistDelegate.h"
#include "gui/ZvAlert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace Zelvora;

namespace {

// True only when the shell reports exit status zero. The output is thrown away, so a missing tool
// and a failing one look the same: false.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Keeps the order of the strings, which matters to command 67006: there the first entry is the
// name of the list and the rest are files.
ZvObjectPtr<ZvArray> pathArray(const std::vector<std::string>& paths)
{
    auto array = ZvMutableArray::arrayWithCapacity(uint32_t(paths.size()));
    for (const auto& path : paths)
        array->addObject(ZvString::stringWithUTF8String(path.c_str()).get());
    return ZvObjectPtr<ZvArray>(array.get());
}

// The progress calls a playlist model made, as "begin <title>", "step", "end".
class RecordingPlaylistDelegate : public Recordcase::ZvPlaylistDelegate
{
public:
    void beginProgress(const ZvString* title) override
    {
        // The text is UTF-16 and is taken by its length, not up to a terminator. It is stored as
        // UTF-8 so that tests can compare it with plain literals.
        calls.push_back("begin " + QString::fromUtf16(title->wideChars(), title->length()).toStdString());
    }
    bool stepProgress(const ZvString*) override { return note("step"); }
    bool fileProcessed() override { return note("file"); }
    void endProgress() override { calls.push_back("end"); }
    bool beginRemoval() override { return note("beginRemoval"); }
    bool stepRemoval(int32_t, int32_t) override { return note("stepRemoval"); }
    void endRemoval() override { calls.push_back("endRemoval"); }
    std::vector<std::string> calls;

private:
    // Logs the callback and answers true, so one line serves every callback that must return a
    // bool.
    bool note(const char* call)
    {
        calls.push_back(call);
        return true;
    }
};

// Gives each test a fresh controller with a recording view and an empty audio folder. Tests send
// numbered commands through setProperty, then check the result through SQL on the library, the
// calls the view recorded, or the playlist model.
class LibraryCommandsTest : public LibraryControllerTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the lines below use the folder it provides.
        LibraryControllerTest::SetUp();
        audio = folder + "/audio";
        std::filesystem::create_directories(audio);
        controller = makeController();
        // A fatal check, since the next lines dereference the controller.
        ASSERT_TRUE(controller);
        controller->setAutoScan(false);
        controller->setView(&view);
    }
    void TearDown() override
    {
        // Let go of the controller before the base tears down what it set up, and while the view
        // it was given still exists.
        controller = nullptr;
        LibraryControllerTest::TearDown();
    }
    // A short MP3 with an ID3v2.3 title and artist.
    std::string taggedMp3(const std::string& name, const std::string& title, const std::string& artist)
    {
        const std::string path = audio + "/" + name;
        // Name, title and artist land inside single quotes in a shell command, so none of them may
        // contain a single quote. The check is EXPECT because gtest's ASSERT macros need a
        // function returning void; after a failure the path is still returned and the test runs
        // on.
        EXPECT_TRUE(run("ffmpeg -y -f lavfi -i 'sine=frequency=440:duration=2' -c:a libmp3lame -id3v2_version 3 "
                        "-metadata title='" + title + "' -metadata artist='" + artist + "' '" + path + "'"));
        return path;
    }

    std::string audio;
    RecordingLibraryView view;
    // Declared after the view, so even without TearDown it would be destroyed first.
    ZvObjectPtr<ZvControllerLibrary> controller;
};

} // namespace

TEST_F(LibraryCommandsTest, RereadTagsUpdatesExactlyTheGivenRows)
{
    const std::string first = taggedMp3("one.mp3", "First", "Band");
    const std::string second = taggedMp3("two.mp3", "Second", "Band");
    const std::string third = taggedMp3("three.mp3", "Third", "Band");
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({first, second, third}).get()));
    ASSERT_EQ(sqlCount("select count(*) from tracks"), 3);
    // The files' tags change behind the library's back; a quote in a value must not end the
    // statement's text.
    for (const auto& path : {first, second, third})
        ASSERT_TRUE(run("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                        "t.add(mutagen.id3.TPE1(encoding=3, text=[\\\"O'Neil\\\"])); "
                        "t.add(mutagen.id3.TIT2(encoding=3, text=[\\\"It's \\\" + sys.argv[1][-7:-4]])); "
                        "t.save(v2_version=3)\" '" + path + "'"));
    // Keys are looked up by file name instead of assuming 1, 2, 3. The first and third tracks are
    // chosen so that the row left alone was imported between them.
    const int firstKey = sqlCount("select Key from tracks where Filename='one.mp3'");
    const int thirdKey = sqlCount("select Key from tracks where Filename='three.mp3'");
    auto keys = ZvMutableIntegerArray::array();
    keys->addValue(firstKey);
    keys->addValue(thirdKey);
    EXPECT_TRUE(controller->setProperty(67060, 0, 0, keys.get()));

    EXPECT_EQ(sqlValue("select Artist||'|'||Title from tracks where Filename='one.mp3'"), "O'Neil|It's one");
    // The script takes the title from the path with the slice [-7:-4], the three characters before
    // the extension: "three.mp3" gives "ree", while "one.mp3" gives the whole "one".
    EXPECT_EQ(sqlValue("select Artist||'|'||Title from tracks where Filename='three.mp3'"), "O'Neil|It's ree");
    EXPECT_EQ(sqlValue("select Artist||'|'||Title from tracks where Filename='two.mp3'"), "Band|Second")
        << "a row that was not asked for changed";
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 3);
    // Two keys went in, yet exactly one recorded call may start with this text.
    EXPECT_EQ(view.callsStartingWith("refreshRows 1").size(), 1u);
}

TEST_F(LibraryCommandsTest, RereadTagsAreFoundBySearch)
{
    const std::string retagged = taggedMp3("one.mp3", "Dawn Patrol", "Ferro");
    const std::string kept = taggedMp3("two.mp3", "Quartz", "Brook");
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({retagged, kept}).get()));
    const int retaggedKey = sqlCount("select Key from tracks where Filename='one.mp3'");
    const int keptKey = sqlCount("select Key from tracks where Filename='two.mp3'");
    // Shows that the old title can be found before the change. Without this, the empty result for
    // "Dawn" further down would prove nothing.
    ASSERT_EQ(keysFoundBySearch(controller.get(), view, "Dawn"), std::vector<int>{retaggedKey});
    ASSERT_TRUE(run("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                    "t.add(mutagen.id3.TPE1(encoding=3, text=['Idris Vale'])); "
                    "t.add(mutagen.id3.TIT2(encoding=3, text=['Solar Ramp (Extended)'])); "
                    "t.save(v2_version=3)\" '" +
                    retagged + "'"));
    // Each track is re-read by its own command. The second one's tags did not change, so this also
    // checks that a re-read without news leaves a track findable.
    for (const std::string& path : {retagged, kept}) {
        auto keys = ZvMutableIntegerArray::array();
        keys->addValue(path == retagged ? retaggedKey : keptKey);
        EXPECT_TRUE(controller->setProperty(67060, 0, 0, keys.get()));
    }
    ASSERT_EQ(sqlValue("select Artist||'|'||Title from tracks where Key=" + std::to_string(retaggedKey)),
              "Idris Vale|Solar Ramp (Extended)");
    // New words must find the retagged track, its old title and artist must find nothing, and the
    // other track must still answer to both of its own.
    const std::pair<const char*, std::vector<int>> searches[] = {
        {"Extended", {retaggedKey}}, {"Idris Vale", {retaggedKey}}, {"Dawn", {}}, {"Ferro", {}},
        {"Quartz", {keptKey}},       {"Brook", {keptKey}},
    };
    for (const auto& [words, keys] : searches)
        EXPECT_EQ(keysFoundBySearch(controller.get(), view, words), keys) << words;
}

TEST_F(LibraryCommandsTest, RereadTagsWithNothingToReadGivesFalse)
{
    // An empty key array is the case that gives false. A key whose file yields no tags gives true,
    // as the second half shows.
    EXPECT_FALSE(controller->setProperty(67060, 0, 0, ZvMutableIntegerArray::array().get()));
    // A track whose file has no readable tags is skipped; the command still succeeds.
    const std::string plain = audio + "/plain.wav";
    ASSERT_TRUE(run("ffmpeg -y -f lavfi -i 'sine=frequency=440:duration=1' '" + plain + "'"));
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({plain}).get()));
    // Whatever title and artist the import chose for the untagged file is taken as the reference,
    // so the test does not depend on what those values are.
    const std::string before = sqlValue("select Title||'|'||Artist from tracks");
    auto keys = ZvMutableIntegerArray::array();
    // The count helper returns the first number of any query. With a single row in the table, that
    // is the track's key.
    keys->addValue(sqlCount("select Key from tracks"));
    EXPECT_TRUE(controller->setProperty(67060, 0, 0, keys.get()));
    EXPECT_EQ(sqlValue("select Title||'|'||Artist from tracks"), before);
}

TEST_F(LibraryCommandsTest, FolderWithAPipeNamedLikeAnMp3IsAddedWithoutReadingIt)
{
    const std::string good = taggedMp3("good.mp3", "Good", "Band");
    // The name ends in .mp3, so the extension alone cannot rule the pipe out; the import has to
    // look at the kind of file. The check is fatal because without the pipe the test would show
    // nothing.
    ASSERT_EQ(mkfifo((audio + "/stuck.mp3").c_str(), 0600), 0);
    // The import would block for ever on the pipe if it opened it.
    EXPECT_TRUE(controller->setProperty(67000, 0, 1, pathArray({audio}).get()));
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 1);
    EXPECT_EQ(sqlValue("select Filename from tracks"), "good.mp3");
}

TEST_F(LibraryCommandsTest, AnImportThatAddsTracksReloadsTheShownList)
{
    const std::string one = taggedMp3("a.mp3", "A", "Band");
    const std::string two = taggedMp3("b.mp3", "B", "Band");
    view.calls.clear();
    // The folder itself is passed, and both files inside it must be found.
    ASSERT_TRUE(controller->setProperty(67000, 0, 0, pathArray({audio}).get()));
    ASSERT_EQ(sqlCount("select count(*) from tracks"), 2);
    EXPECT_EQ(view.callsStartingWith("reloadData").size(), 1u) << "the list takes its new count";
    // The same files again add nothing, and nothing reloads.
    view.calls.clear();
    // This time the files are named one by one instead of through their folder, and must still be
    // recognised as already present.
    ASSERT_TRUE(controller->setProperty(67000, 0, 0, pathArray({one, two}).get()));
    EXPECT_TRUE(view.callsStartingWith("reloadData").empty());
}

TEST_F(LibraryCommandsTest, StaticListFromFileNamesKeepsTheLibraryTracksOnly)
{
    const std::string one = taggedMp3("a.mp3", "A", "Band");
    const std::string two = taggedMp3("b.mp3", "B", "Band");
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({one, two}).get()));
    // A name with no files after it is accepted with true, but no list is made.
    EXPECT_TRUE(controller->setProperty(67006, 0, 0, pathArray({"Warm up"}).get())) << "fewer than two: nothing";
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='Warm up'"), 0);
    const size_t treeReloads = view.callsStartingWith("reloadPlaylistTree").size();
    // The missing file is skipped without failing the command: three paths go in and two rows come
    // out. Only the number of rows is checked, not their order.
    EXPECT_TRUE(controller->setProperty(67006, 0, 0, pathArray({"Warm up", two, audio + "/missing.mp3", one}).get()));
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='Warm up'"), 1);
    EXPECT_EQ(sqlCount("select count(*) from staticlists"), 2);
    EXPECT_EQ(view.callsStartingWith("reloadPlaylistTree").size(), treeReloads + 1);
}

// Each case starts from 7, 5, 7, 9 and removes by zero-based row. Rows 2 and 3 leave 7, 5: the
// second 7 goes and the first stays, which removal by key could not do.
TEST_F(LibraryCommandsTest, RemovingFromTheWaitListTakesTheGivenRows)
{
    // The wait list holds track 7 twice: a row names one entry where a key could not.
    struct Case
    {
        // Rows may lie past the end: with {1, 9}, row 1 takes out the 5 and row 9 is ignored,
        // leaving 7, 7, 9.
        std::vector<int32_t> rows;
        std::vector<int32_t> left;
    } cases[] = {
        {{2, 3}, {7, 5}},
        {{0}, {5, 7, 9}},
        {{1, 9}, {7, 7, 9}},
        {{}, {7, 5, 7, 9}},
    };
    for (const Case& c : cases) {
        // Empties what the previous case left behind, so that every case begins with just the four
        // entries queued below.
        controller->playlist()->setWaitListEntries({});
        auto waiting = ZvMutableIntegerArray::array();
        for (int32_t key : {7, 5, 7, 9})
            waiting->addValue(key);
        ASSERT_TRUE(controller->setProperty(67001, 0, 0, waiting.get()));
        auto rows = ZvMutableIntegerArray::array();
        for (int32_t row : c.rows)
            rows->addValue(row);
        // True is expected in every case, also for no rows and for a row out of range.
        EXPECT_TRUE(controller->setProperty(67011, 0, 0, rows.get()));
        std::vector<int32_t> left;
        for (const auto& entry : controller->playlist()->waitListEntries())
            left.push_back(entry.trackKey);
        EXPECT_EQ(left, c.left) << c.rows.size() << " rows";
    }
}

TEST_F(LibraryCommandsTest, CheckingTheLibraryLocationKeepsTheProgressCallbacksAndTheWaitList)
{
    RecordingPlaylistDelegate progress;
    controller->setPlaylistDelegate(&progress);
    const std::string one = taggedMp3("a.mp3", "A", "Band");
    const std::string two = taggedMp3("b.mp3", "B", "Band");
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({one}).get()));
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front(), "begin Adding Files");
    auto waiting = ZvMutableIntegerArray::array();
    waiting->addValue(sqlCount("select Key from tracks where Filename='a.mp3'"));
    ASSERT_TRUE(controller->setProperty(67001, 0, 0, waiting.get()));

    // What the engine sends on every USB arrival.
    EXPECT_FALSE(controller->setProperty(67062, 0, 0, nullptr));
    // The playlist is asked for again after the check rather than held in a variable, so the test
    // looks at whatever model the controller uses now.
    ASSERT_NE(controller->playlist(), nullptr);
    EXPECT_EQ(controller->playlist()->delegate(), &progress);
    progress.calls.clear();
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({two}).get()));
    ASSERT_FALSE(progress.calls.empty()) << "an import after the check shows no progress";
    EXPECT_EQ(progress.calls.front(), "begin Adding Files");
    EXPECT_EQ(progress.calls.back(), "end");
    const auto entries = controller->playlist()->waitListEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].trackKey, (*waiting)[0]);

    // The delegate is a local of this test, while the controller lives until TearDown, so the
    // pointer must be cleared before the test returns.
    controller->setPlaylistDelegate(nullptr);
    EXPECT_EQ(controller->playlist()->delegate(), nullptr);
}

// Every USB arrival checks the library's location: while the file stays where it is, the open
// connection stays too (a decode worker or a map's thread may be using it). A temporary table
// lives only as long as its connection, so it tells the kept connection from a new one. A new
// file put at the library's path is opened.
TEST_F(LibraryCommandsTest, CheckingTheLibraryLocationKeepsTheConnectionWhileTheFileStaysInPlace)
{
    const struct
    {
        const char* name;
        uint32_t element;
        bool replaced;
        // Whether the temporary table made before the check can still be read after it.
        bool kept;
    } cases[] = {
        {"a device arrival", 0, false, true},
        {"the change-database command", 1, false, true},
        {"a device arrival after the file was replaced", 0, true, false},
    };
    // The database object must stay the same in all cases, even when it opens a new connection.
    // Comparing this pointer therefore cannot tell the connections apart; the marker table does
    // that.
    auto* database = controller->recordcase()->database().get();
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // "If not exists" is needed because the marker survives from one case to the next as long
        // as the connection is kept.
        ASSERT_TRUE(database->execute(u"create temp table if not exists marker (x)"));
        if (entry.replaced) {
            // Copying and then renaming puts a different file with the same content at the
            // library's path. Writing over the old file in place would leave it the same file, and
            // there would be nothing to notice.
            const std::string copy = folder + "/copy.zvl";
            std::filesystem::copy_file(libraryFile(), copy, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(copy, libraryFile());
        }
        EXPECT_FALSE(controller->setProperty(67062, 0, entry.element, nullptr));
        EXPECT_EQ(controller->recordcase()->database().get(), database);
        // The select succeeds only on the connection that created the marker, so its result is the
        // answer to whether that connection was kept.
        EXPECT_EQ(database->execute(u"select x from temp.marker"), entry.kept);
        EXPECT_TRUE(database->execute(u"select count(*) from tracks")) << "the library is open";
        EXPECT_TRUE(alerts.empty());
    }
}

TEST_F(LibraryCommandsTest, CheckingTheLibraryLocationForANewLibraryRebuildsTheTreeAndSelectsTheList)
{
    RecordingPlaylistDelegate progress;
    controller->setPlaylistDelegate(&progress);
    // The view reports this as the list being shown; after the tree is rebuilt, the same name must
    // be selected again.
    view.currentList = "All Tracks";
    view.calls.clear();
    // False is the expected result here too, so the return value says nothing about whether the
    // tree was rebuilt. The recorded view calls do.
    EXPECT_FALSE(controller->setProperty(67062, 0, 1, nullptr));
    EXPECT_EQ(view.callsStartingWith("reloadPlaylistTree").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("selectPlaylistNamed All Tracks").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("reloadData").size(), 1u);
    EXPECT_EQ(controller->listPositionCache(), -1);
    ASSERT_NE(controller->playlist(), nullptr);
    EXPECT_EQ(controller->playlist()->delegate(), &progress);
}

TEST_F(LibraryCommandsTest, StopWhileAStaticListIsReadFromFileNamesMakesNoList)
{
    const std::string one = taggedMp3("a.mp3", "A", "Band");
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({one}).get()));
    // The progress shows over the main frame.
    QWidget mainFrame;
    Gui::ZvSetAlertOwner(&mainFrame);
    std::vector<std::string> request{"Warm up"};
    // The same track forty times gives the command enough entries to still be reading when the
    // timer gets its turn.
    for (int i = 0; i < 40; ++i)
        request.push_back(one);
    std::string caption;
    bool stopped = false;
    QTimer stopper;
    // An interval of zero fires whenever events are processed. The command below runs on this same
    // thread, so the click can only happen if it handles events while it reads.
    stopper.setInterval(0);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        ZvDialogProgress& dialog = controller->progressDialog();
        // Ticks before the progress is up, and those after the click, do nothing.
        if (stopped || !dialog.isWindow())
            return;
        // Read while the progress is up, since it has to be gone once the command returns.
        caption = dialog.windowText()->UTF8String();
        // If the button is not there yet, the cast gives null and the next tick tries again.
        if (auto* stop = qobject_cast<QAbstractButton*>(dialog.itemWidget(ZvDialogProgress::stopId))) {
            stop->click();
            stopped = true;
        }
    });
    stopper.start();
    const bool made = controller->setProperty(67006, 0, 0, pathArray(request).get());
    stopper.stop();
    // The frame is a local, so it must stop being the alert owner before it is destroyed.
    Gui::ZvSetAlertOwner(nullptr);
    EXPECT_TRUE(stopped) << "the progress never showed";
    EXPECT_EQ(caption, "Reading track id's for playlist:Warm up");
    EXPECT_FALSE(made);
    // The track is in the library and would have qualified, so the missing list is due to the stop
    // and not to unknown files.
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='Warm up'"), 0);
    EXPECT_FALSE(controller->progressDialog().isWindow());
    // The frame must be usable again after a stop, not left disabled.
    EXPECT_TRUE(mainFrame.isEnabled());
}
