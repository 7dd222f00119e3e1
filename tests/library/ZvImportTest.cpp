// Adding files to the library: one file (name guesses, tags, cues, free text, duplicates,
// skips, cancel), folder walks over a generated tree of real audio files (recycle bin, hidden
// and text files, a link loop) checked against ffprobe, and the import into an empty library.
#include "audio/codecs/ZvCodecStatics.h"
#include "library/ZvPlaylistLibrary.h"
#include "library/ZvRecordcase.h"
#include "tests/library/ImportFixture.h"
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"

#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace {

using namespace Zelvora;
using namespace LibraryTest;
using ImportTest::RecordingPlaylistDelegate;

namespace fs = std::filesystem;

// Tags are read by extension lists that the codec statics hold, as in the program.
class CodecStatics : public testing::Environment
{
public:
    // Google Test runs this once, before the first test of the program, and TearDown once after
    // the last, so the tests share one set of codec statics.
    void SetUp() override { ASSERT_TRUE(Codecs::initializeCodecStatics()); }
    void TearDown() override { Codecs::releaseCodecStatics(); }
};
// Registration happens during static initialisation, before main runs the tests. Google Test takes
// ownership of the environment and deletes it, so nothing here may delete the pointer.
[[maybe_unused]] testing::Environment* const gCodecStatics = testing::AddGlobalTestEnvironment(new CodecStatics);

ZvObjectPtr<ZvArray> numbers(std::initializer_list<int32_t> values)
{
    auto list = ZvMutableArray::arrayWithCapacity(uint32_t(values.size()));
    for (int32_t value : values)
        list->addObject(ZvNumber::numberWithInt(value).get());
    return list;
}

// The order of the items is kept. The cancel test relies on that, as the paths before the stop
// must be the ones already added.
ZvObjectPtr<ZvArray> paths(std::initializer_list<std::string> items)
{
    auto list = ZvMutableArray::arrayWithCapacity(uint32_t(items.size()));
    for (const std::string& item : items)
        list->addObject(zv(item).get());
    return list;
}

struct TrackRow
{
    std::string title;
    std::string artist;
    std::string playLength;
    bool artistNull = false;
    bool titleNull = false;
    int64_t key = 0;
};

// path ("PathOnly/Filename") -> row.
std::map<std::string, TrackRow> tracksByPath(Database::ZvDatabase* database)
{
    // The path is the map key, so two rows for one file would collapse into a single entry. A
    // duplicate therefore shows only in a row count such as trackCount(), which is why tests check
    // that or the trackSearch count as well.
    std::map<std::string, TrackRow> rows;
    auto table = database->memoryTableWithSql(
        u"select PathOnly||'/'||Filename, Title, Artist, PlayLength, Artist is null, Title is null, Key from tracks");
    // valueAt takes the column first, then the row, and the column numbers follow the select list
    // above. A query that gives no table leaves the map empty, so the caller's check on the path
    // fails instead of a null table being read.
    for (int32_t row = 0; table && row < table->rowCount(); ++row)
        rows[utf8(table->valueAt(0, row).get())] = {utf8(table->valueAt(1, row).get()),
                                                    utf8(table->valueAt(2, row).get()),
                                                    utf8(table->valueAt(3, row).get()),
                                                    table->valueAt(4, row)->intValue() == 1,
                                                    table->valueAt(5, row)->intValue() == 1,
                                                    int64_t(table->valueAt(6, row)->intValue())};
    return rows;
}

std::vector<std::string> cueRows(Database::ZvDatabase* database, int64_t trackKey)
{
    // Each cue becomes one string such as "Cue 1:0:0:0", so whole lists compare in one step.
    // Ordering by Key makes the result independent of how the database happens to return the rows.
    // In SQLite a null in any of the four columns would turn the whole string null.
    return columnValues(database, "select Name||':'||Start||':'||Length||':'||Type from cues where TrackKey=" +
                                      std::to_string(trackKey) + " order by Key");
}

// The count includes the leading TempCue: expectedCues(11) is TempCue plus Cue 1 to Cue 10, and
// expectedCues(6) ends at Cue 5.
std::vector<std::string> expectedCues(int count)
{
    std::vector<std::string> names{"TempCue:0:0:0"};
    for (int i = 1; i < count; ++i)
        names.push_back("Cue " + std::to_string(i) + ":0:0:0");
    return names;
}

// A recordcase delegate that answers the question and can stop the walk.
class ImportDelegate : public RecordingDelegate
{
public:
    bool shouldAddMusicWhenEmpty() override { return agree; }
    bool showProgressText(const ZvString* text) override
    {
        // The text is recorded before the decision, so the one that stops the walk is still found
        // in calls.
        RecordingDelegate::showProgressText(text);
        ++texts;
        // The counter has already been raised here. With cancelAtText = 1 the first text makes
        // texts 1, and 1 < 1 is false, so the walk stops at once. Zero means it is not stopped at
        // all.
        return cancelAtText == 0 || texts < cancelAtText;
    }
    bool agree = true;
    int32_t cancelAtText = 0;
    int32_t texts = 0;
};

// Gives each test its own folder with a new library in it. The recordcase and the playlist model
// are set up on the same database object, so a test can add through either one and check the rows
// through database_.
class ImportTestBase : public testing::Test
{
protected:
    void SetUp() override
    {
        folder_ = freshFolder();
        recordcase_ = Recordcase::ZvRecordcase::recordcaseWithPath(zv(folder_ + "/Torvex Library.zvl").get(),
                                                                   &recordcaseDelegate_);
        ASSERT_TRUE(recordcase_);
        database_ = recordcase_->database();
        model_ = PlaylistTest::openModel(database_.get());
        ASSERT_TRUE(model_);
        // Opening the library may already have called the delegate. Clearing here lets tests check
        // calls.front() or an empty list for their own import alone.
        recordcaseDelegate_.calls.clear();
    }

    void TearDown() override
    {
        // Google Test runs TearDown even when an assertion in SetUp failed, and then database_ may
        // still be null.
        if (database_) {
            EXPECT_EQ(integrityCheck(database_.get()), "ok");
        }
    }

    int64_t trackCount() { return scalarInt(database_.get(), "select count(*) from tracks"); }

    // A file of zeros: no audio and no tag, so only the name speaks for it.
    std::string plainFile(const std::string& name, uint64_t bytes = 1000)
    {
        const std::string path = folder_ + "/" + name;
        // The name may hold subfolders, as in "music/inner/C - 3.flac", so they are made first.
        fs::create_directories(fs::path(path).parent_path());
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The default of 1000 bytes is enough for addFile and addFiles, but the
        // import into an empty library takes only files above 500000 bytes, so its tests pass a
        // size.
        EXPECT_TRUE(ImportTest::makeFileOfSize(path, bytes));
        return path;
    }

    bool addFile(const std::string& path, int32_t nameOrder = 0, bool* present = nullptr,
                 const ZvArray* columns = nullptr)
    {
        // Stands in for the result when the caller doesn't ask whether the file was already
        // present.
        bool ignored = false;
        return model_->addFile(nameOrder, columns, zv(path).get(), present ? present : &ignored);
    }

    std::string folder_;
    // Declared before the recordcase that is given its address. Members are destroyed in reverse
    // order, so the delegate outlives recordcase_, database_ and model_.
    ImportDelegate recordcaseDelegate_;
    ZvObjectPtr<Recordcase::ZvRecordcase> recordcase_;
    ZvObjectPtr<Database::ZvDatabase> database_;
    ZvObjectPtr<Recordcase::ZvPlaylistLibrary> model_;
};

// ---- One file

class AddFileTest : public ImportTestBase
{
};

TEST_F(AddFileTest, NameGuessesWithoutTags)
{
    struct Case
    {
        const char* name;
        int32_t nameOrder;
        const char* artist; // null: no Artist written (the column keeps its default, '')
        const char* title;  // null: no Title written
    };
    // Order 0 reads artist then title, and order 1 swaps them. Order 2 takes no guess from a name
    // with a separator, yet a name without one still becomes the title. Only the first two parts
    // count, so "X - Y - Z" loses Z, and blanks or tabs around the separator are trimmed.
    const Case cases[] = {
        {"Daft - One More.mp3", 0, "Daft", "One More"},
        {"Daft - One More.mp3", 1, "One More", "Daft"},
        {"Intro.mp3", 0, nullptr, "Intro"},
        {"Intro.mp3", 2, nullptr, "Intro"},
        {"X - Y - Z.wav", 0, "X", "Y"},
        {"Band - Song.mp3", 2, nullptr, nullptr},
        {"Lead\t -  Trail .flac", 0, "Lead", "Trail"},
        {"Cap - Ext.MP3", 0, "Cap", "Ext"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" order ") + std::to_string(c.nameOrder));
        // Each case gets a folder of its own. Several cases share a file name, and in one folder
        // the second would be reported as present instead of being guessed anew.
        const std::string path = plainFile("guess" + std::to_string(++n) + "/" + c.name);
        bool present = false;
        ASSERT_TRUE(addFile(path, c.nameOrder, &present));
        EXPECT_FALSE(present);
        const auto rows = tracksByPath(database_.get());
        ASSERT_EQ(rows.count(path), 1u);
        const TrackRow& row = rows.at(path);
        EXPECT_EQ(row.artist, c.artist ? c.artist : "");
        EXPECT_EQ(row.title, c.title ? c.title : "");
        EXPECT_EQ(cueRows(database_.get(), row.key), expectedCues(11));
    }
    EXPECT_EQ(trackCount(), int64_t(std::size(cases)));
}

TEST_F(AddFileTest, WritesPathColumnsAddedDateAndFreeText)
{
    // The apostrophes in folder, artist and title would end an SQL string early if a value went
    // into a statement unescaped.
    const std::string path = plainFile("a'b/Art'ist - Ti'tle.mp3");
    ASSERT_TRUE(addFile(path, 0, nullptr, numbers({2, 17, 18, 19, 3, 99}).get()));
    EXPECT_EQ(scalarText(database_.get(), "select PathOnly from tracks"), folder_ + "/a'b");
    EXPECT_EQ(scalarText(database_.get(), "select Filename from tracks"), "Art'ist - Ti'tle.mp3");
    const std::string added = scalarText(database_.get(), "select Added from tracks");
    // Nineteen characters is the length of the form YYYY-MM-DD HH:MM:SS. Index 4 is then the first
    // dash and index 13 the first colon.
    ASSERT_EQ(added.size(), 19u);
    EXPECT_EQ(added[4], '-');
    EXPECT_EQ(added[13], ':');
    // Without tags the free text has no artist; the title is the file name without extension.
    EXPECT_EQ(scalarText(database_.get(), "select Textdata from trackSearch"),
              "Art'ist - Ti'tle " + folder_ + "/a'b Art'ist - Ti'tle.mp3");
    // Neither query has a where clause. They match up only because this test has added a single
    // track.
    EXPECT_EQ(scalarInt(database_.get(), "select TrackKey from trackSearch"),
              scalarInt(database_.get(), "select Key from tracks"));
}

TEST_F(AddFileTest, FileAlreadyPresentIsNotWrittenAgain)
{
    const std::string path = plainFile("Once - Only.mp3");
    ASSERT_TRUE(addFile(path));
    bool present = false;
    // A file that is already there counts as success: the call returns true and sets present,
    // while the track and its 11 cues stay as they were.
    ASSERT_TRUE(addFile(path, 0, &present));
    EXPECT_TRUE(present);
    EXPECT_EQ(trackCount(), 1);
    EXPECT_EQ(scalarInt(database_.get(), "select count(*) from cues"), 11);

    RecordingPlaylistDelegate delegate;
    model_->setDelegate(&delegate);
    present = false;
    ASSERT_TRUE(addFile(path, 0, &present));
    EXPECT_TRUE(present);
    // A present file is reported as processed and not as a step. Steps belong to files about to be
    // added, as the cancel test below shows.
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"processed"});

    delegate.cancelAtProcessed = 1;
    // The call before has already raised the counter, so it goes back to zero for the limit of 1
    // to be met by the next call.
    delegate.processed = 0;
    present = false;
    // A cancel turns the result to false and leaves present unset, even though the file is in the
    // library.
    EXPECT_FALSE(addFile(path, 0, &present));
    EXPECT_FALSE(present);
    // The delegate is a local of the test and is gone before the fixture's model_, so it has to be
    // detached first. The other tests with a local delegate do the same.
    model_->setDelegate(nullptr);
}

TEST_F(AddFileTest, SkipsWhatIsNotNewMusic)
{
    // A folder whose name ends like an audio file, to show that the extension alone is not enough.
    const std::string folder = folder_ + "/folder.mp3";
    fs::create_directories(folder);
    const std::string skipped[] = {
        plainFile("$Recycle.Bin/a.mp3"),
        plainFile("$recycle.bin/b.mp3"),
        plainFile("sub/$RECYCLE.BIN/c.mp3"),
        plainFile("notes.txt"),
        plainFile("noextension"),
        plainFile("cover.m4b"),
        folder,
        folder_ + "/missing.mp3",
    };
    RecordingPlaylistDelegate delegate;
    model_->setDelegate(&delegate);
    for (const std::string& path : skipped) {
        SCOPED_TRACE(path);
        bool present = false;
        // Skipping is not a failure: the result stays true with present false. False is kept for a
        // cancel or, as in the last check of this test, a null path.
        EXPECT_TRUE(addFile(path, 0, &present));
        EXPECT_FALSE(present);
    }
    model_->setDelegate(nullptr);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(trackCount(), 0);
    EXPECT_FALSE(model_->addFile(0, nullptr, nullptr, nullptr));
}

// The delegate is asked before anything is written, so stopping at the first step leaves neither a
// track nor cues behind.
TEST_F(AddFileTest, CancelAtStepWritesNothing)
{
    RecordingPlaylistDelegate delegate;
    delegate.cancelAtStep = 1;
    model_->setDelegate(&delegate);
    const std::string path = plainFile("Stop - Here.mp3");
    EXPECT_FALSE(addFile(path));
    model_->setDelegate(nullptr);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"step " + path});
    EXPECT_EQ(trackCount(), 0);
    EXPECT_EQ(scalarInt(database_.get(), "select count(*) from cues"), 0);
}

TEST_F(AddFileTest, TagsWinOverTheNameAndGiveTheLength)
{
    const std::string& tree = ImportTest::generatedTree();
    // An empty path means the tree could not be made. The test then fails with that message
    // instead of passing without having checked a file.
    ASSERT_FALSE(tree.empty()) << ImportTest::kTreeMissing;
    const std::string tagged = tree + "/Tagged - Name.mp3";
    const std::string artistOnly = tree + "/sub/deeper/Only Title.mp3";
    ASSERT_TRUE(addFile(tagged, 0, nullptr, numbers({2, 17, 19}).get()));
    ASSERT_TRUE(addFile(artistOnly));
    const auto rows = tracksByPath(database_.get());
    ASSERT_EQ(rows.size(), 2u);

    const ImportTest::Probe probed = ImportTest::probe(tagged);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(rows.at(tagged).title, probed.title);
    EXPECT_EQ(rows.at(tagged).artist, probed.artist);
    // The literal is checked besides the probe's answer. If both readers missed the tag, two empty
    // strings would agree and the comparison above would pass.
    EXPECT_EQ(rows.at(tagged).title, "Real Title");
    // The library stores the length as text, so it is turned back into seconds and compared within
    // 15 milliseconds.
    EXPECT_NEAR(ImportTest::playLengthSeconds(rows.at(tagged).playLength), probed.duration, 0.015);
    EXPECT_EQ(scalarText(database_.get(), "select Textdata from trackSearch where TrackKey=" +
                                              std::to_string(rows.at(tagged).key)),
              "O'Neil Real Title Tagged - Name.mp3");

    const ImportTest::Probe other = ImportTest::probe(artistOnly);
    // This file has an artist tag but no title tag. The fallback to the name works per field, so
    // one row can mix both sources.
    EXPECT_TRUE(other.title.empty());
    EXPECT_EQ(rows.at(artistOnly).title, "Only Title"); // no title tag: the name
    EXPECT_EQ(rows.at(artistOnly).artist, other.artist);
    EXPECT_NEAR(ImportTest::playLengthSeconds(rows.at(artistOnly).playLength), other.duration, 0.015);
}

// ---- Files and folders

class AddFilesTest : public ImportTestBase
{
};

TEST_F(AddFilesTest, GeneratedTreeImportsEachAudioFileOnce)
{
    const std::string& tree = ImportTest::generatedTree();
    ASSERT_FALSE(tree.empty()) << ImportTest::kTreeMissing;
    RecordingPlaylistDelegate delegate;
    model_->setDelegate(&delegate);
    int32_t added = 0;
    ASSERT_TRUE(model_->addFiles(0, nullptr, paths({tree}).get(), &added));
    EXPECT_EQ(added, 4);

    // The link loop is not followed, the recycle bin and the hidden file are left out.
    const auto rows = tracksByPath(database_.get());
    ASSERT_EQ(rows.size(), ImportTest::treeAudioFiles().size());
    for (const ImportTest::TreeFile& file : ImportTest::treeAudioFiles()) {
        const std::string path = tree + "/" + file.relativePath;
        SCOPED_TRACE(path);
        ASSERT_EQ(rows.count(path), 1u);
        const TrackRow& row = rows.at(path);
        const ImportTest::Probe probed = ImportTest::probe(path);
        ASSERT_TRUE(probed.ok);
        // The tag wins where the probe finds one, otherwise the guess from the name must have been
        // stored. Title and artist are decided separately.
        EXPECT_EQ(row.title, probed.title.empty() ? file.guessedTitle : probed.title);
        EXPECT_EQ(row.artist, probed.artist.empty() ? file.guessedArtist : probed.artist);
        if (fs::path(path).extension() == ".mp3") {
            EXPECT_NEAR(ImportTest::playLengthSeconds(row.playLength), probed.duration, 0.015);
        }
        EXPECT_EQ(cueRows(database_.get(), row.key), expectedCues(11));
    }
    EXPECT_EQ(delegate.calls.front(), "begin Adding Files");
    EXPECT_EQ(delegate.calls.back(), "end");
    // Each of the four new files is one step. The text file met during the walk counts as
    // processed, whereas handing such a file straight to addFile calls no delegate method.
    EXPECT_EQ(delegate.steps, 4);
    EXPECT_EQ(delegate.processed, 1); // notes.txt

    // A second walk finds every file present.
    ASSERT_TRUE(model_->addFiles(0, nullptr, paths({tree, tree + "/sub"}).get(), &added));
    model_->setDelegate(nullptr);
    // The counter still holds 4 from the first walk and addFiles adds to it, so 4 means that
    // nothing new came in, although "sub" is reached both through the tree and by its own path.
    EXPECT_EQ(added, 4);
    EXPECT_EQ(trackCount(), 4);
    EXPECT_EQ(scalarInt(database_.get(), "select count(*) from tracks where PathOnly like '%/loop%'"), 0);
}

TEST_F(AddFilesTest, EmptyAndNullPathLists)
{
    RecordingPlaylistDelegate delegate;
    model_->setDelegate(&delegate);
    int32_t added = 0;
    EXPECT_TRUE(model_->addFiles(0, nullptr, paths({}).get(), &added));
    EXPECT_EQ(added, 0);
    // An empty list is a valid import with nothing to do and still sends begin and end. A null
    // list, checked next, is refused before begin.
    EXPECT_EQ((std::vector<std::string>{"begin Adding Files", "end"}), delegate.calls);
    delegate.calls.clear();
    EXPECT_FALSE(model_->addFiles(0, nullptr, nullptr, &added));
    EXPECT_TRUE(delegate.calls.empty());
    model_->setDelegate(nullptr);
}

TEST_F(AddFilesTest, CounterGrowsFromItsValueAndCountsAreInvalidated)
{
    // A marker that is surely not empty, so the empty value at the end proves that the import
    // reset the stored count time.
    database_->execute(u"update queries set LastCountTimeStamp='x' where Name='All Tracks'");
    plainFile("music/A - 1.mp3");
    plainFile("music/B - 2.wav");
    plainFile("music/inner/C - 3.flac");
    plainFile("music/.hidden.mp3");
    const std::string direct = plainFile("D - 4.mp3");
    const std::string inBin = plainFile("x/$Recycle.Bin/E - 5.mp3");
    int32_t added = 5;
    ASSERT_TRUE(model_->addFiles(0, nullptr, paths({folder_ + "/music", direct, inBin, folder_ + "/gone"}).get(),
                                 &added));
    // Starts at 5 and gains 4: A, B and C from the music folder plus D given directly. The hidden
    // file and the one in the recycle bin are left out, and the missing "gone" path does not make
    // the call fail.
    EXPECT_EQ(added, 9);
    EXPECT_EQ(trackCount(), 4);
    EXPECT_EQ(scalarText(database_.get(), "select LastCountTimeStamp from queries where Name='All Tracks'"), "");
}

TEST_F(AddFilesTest, CancelStopsTheWalkAndKeepsWhatWasAdded)
{
    plainFile("music/a.txt");
    plainFile("music/b.txt");
    plainFile("music/A - 1.mp3");
    RecordingPlaylistDelegate delegate;
    // The first step is "First - One.mp3". The text files in the folder are no steps, so the
    // second is "A - 1.mp3" in whatever order the folder is read. That file is not written, which
    // leaves added at 1.
    delegate.cancelAtStep = 2;
    model_->setDelegate(&delegate);
    int32_t added = 0;
    const std::string first = plainFile("First - One.mp3");
    EXPECT_FALSE(model_->addFiles(0, nullptr, paths({first, folder_ + "/music", first}).get(), &added));
    model_->setDelegate(nullptr);
    EXPECT_EQ(added, 1);
    // A cancelled walk must still close the progress display it opened.
    EXPECT_EQ(delegate.calls.back(), "end");
    // "END" ran: a second connection sees the row.
    auto other = PlaylistTest::openDatabase(folder_ + "/Torvex Library.zvl");
    ASSERT_TRUE(other);
    EXPECT_EQ(scalarInt(other.get(), "select count(*) from tracks"), 1);
    EXPECT_EQ(integrityCheck(other.get()), "ok");
}

TEST_F(AddFilesTest, PipesAndDevicesNamedLikeAudioAreNeverRead)
{
    plainFile("music/A - 1.mp3");
    const std::string pipe = folder_ + "/music/x.mp3";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string device = folder_ + "/music/zero.mp3";
    // A link to an endless source, so both the folder walk and the direct calls must look at what
    // the name leads to and not only at its extension.
    fs::create_symlink("/dev/zero", device);
    // Read, either would block the import or feed it without end. Should one be opened all
    // the same, a writer that closes at once lets the test end and fail instead of hang.
    std::atomic<bool> finished{false};
    int32_t added = 0;
    bool walked = false;
    // These two start as true, the wrong answer, so the checks below pass only if the calls really
    // returned false.
    bool pipeAdded = true;
    bool deviceAdded = true;
    bool present = false;
    TestThread import([&] {
        // Each special file is met twice here, once inside the folder and once as a path of its
        // own. The calls after it try the other ways of adding a file.
        walked = model_->addFiles(0, nullptr, paths({folder_ + "/music", pipe, device}).get(), &added);
        pipeAdded = recordcase_->addTrackFromFile(0, nullptr, zv(pipe).get());
        deviceAdded = recordcase_->addTrackFromFile(0, nullptr, zv(device).get());
        model_->addFile(0, nullptr, zv(pipe).get(), &present);
        finished = true;
    });
    // 500 waits of 10 milliseconds give the import about five seconds.
    for (int waited = 0; !finished && waited < 500; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before the loop that frees a stuck reader. After that loop finished is true in either
    // case and would no longer tell whether the import came through by itself.
    const bool inTime = finished;
    while (!finished) {
        // Without a reader, a non-blocking open of a pipe for writing fails at once, so this
        // thread can't hang. With a reader waiting it succeeds, and the close gives that reader
        // the end of the file.
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    import.join();
    EXPECT_TRUE(inTime) << "the import read the pipe";
    EXPECT_TRUE(walked);
    EXPECT_FALSE(pipeAdded);
    EXPECT_FALSE(deviceAdded);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(scalarText(database_.get(), "select Filename from tracks"), "A - 1.mp3");
}

namespace {

// Reading each file takes a while, as tags on a slow disk do; counts the files read.
class SlowReadingDelegate : public RecordingPlaylistDelegate
{
public:
    // Called on the import thread while the test thread reads filesRead, hence the atomic.
    // Returning true each time lets the import run to its end.
    bool stepProgress(const ZvString*) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ++filesRead;
        return true;
    }
    std::atomic<int32_t> filesRead{0};
};

} // namespace

// The import must not hold the write lock from its first file to its last. A second connection
// writes in the middle of the run, and both the import and that write must be complete at the end.
TEST_F(AddFilesTest, AnotherConnectionWritesWhileALongImportRuns)
{
    constexpr int32_t files = 80; // about three seconds of reading
    for (int32_t i = 0; i < files; ++i)
        plainFile("music/Artist - Song " + std::to_string(i) + ".mp3");
    SlowReadingDelegate delegate;
    model_->setDelegate(&delegate);
    int32_t added = 0;
    TestThread import([&] { model_->addFiles(0, nullptr, paths({folder_ + "/music"}).get(), &added); });

    auto other = PlaylistTest::openDatabase(folder_ + "/Torvex Library.zvl");
    ASSERT_TRUE(other);
    // Waits until five files have been read, so the write below surely falls inside the import and
    // not before it.
    while (delegate.filesRead < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(other->execute(u"update queries set SortDescending=1 where Name='Scanned'"));
    const auto waited = std::chrono::steady_clock::now() - asked;
    // Written while the import still had files to read, not after it let go at the end.
    EXPECT_LT(delegate.filesRead, files - 10);
    EXPECT_LT(waited, std::chrono::seconds(5));
    import.join();
    model_->setDelegate(nullptr);
    EXPECT_EQ(added, files);
    EXPECT_EQ(trackCount(), files);
    EXPECT_EQ(scalarInt(database_.get(), "select SortDescending from queries where Name='Scanned'"), 1);
}

// ---- Import into an empty library

class AddMusicWhenEmptyTest : public ImportTestBase
{
protected:
    void SetUp() override
    {
        const char* music = std::getenv("XDG_MUSIC_DIR");
        // Copied into a string, because the pointer from getenv may no longer be valid once the
        // variable is set anew. It is saved before the base SetUp, so TearDown can restore it even
        // if that fails.
        savedMusic_ = music ? music : "";
        ImportTestBase::SetUp();
    }
    void TearDown() override
    {
        unsetenv("XDG_DOCUMENTS_DIR");
        if (savedMusic_.empty())
            unsetenv("XDG_MUSIC_DIR");
        else
            setenv("XDG_MUSIC_DIR", savedMusic_.c_str(), 1);
        ImportTestBase::TearDown();
    }
    std::string savedMusic_;
    // Points the documents and music folders at the given folders.
    static void useFolders(const std::string& documents, const std::string& music)
    {
        // The environment belongs to the whole process, so this must be called before import(),
        // and TearDown has to undo it for later tests.
        setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
        setenv("XDG_MUSIC_DIR", music.c_str(), 1);
    }
    bool import(int32_t parseType = 0, const ZvArray* positions = nullptr)
    {
        return recordcase_->addMusicWhenEmpty(parseType, positions);
    }
};

TEST_F(AddMusicWhenEmptyTest, RefusedOrNotEmptyWritesNothing)
{
    const std::string music = folder_ + "/m";
    // Large enough to be imported, so only the refusal, and later the track already there, can
    // keep it out.
    plainFile("m/A - B.mp3", 600000);
    useFolders(folder_ + "/nothing", music);
    recordcaseDelegate_.agree = false;
    EXPECT_FALSE(import());
    EXPECT_EQ(trackCount(), 0);
    EXPECT_TRUE(recordcaseDelegate_.calls.empty());

    recordcaseDelegate_.agree = true;
    insertTrack(database_.get(), {{"Title", "there"}});
    EXPECT_FALSE(import());
    EXPECT_EQ(trackCount(), 1);
    // Both refusals come before the progress display opens, so there is no begin to be matched by
    // an end.
    EXPECT_TRUE(recordcaseDelegate_.calls.empty());
}

TEST_F(AddMusicWhenEmptyTest, SizeExtensionAndFolderRules)
{
    // The limit itself is left out: 500000 bytes is too small and 500001 is enough.
    plainFile("m/exact.mp3", 500000);
    plainFile("m/over.mp3", 500001);
    plainFile("m/Song.MP3", 600000);
    plainFile("m/Song.m4b", 600000);
    // The folder name is compared with its case: "Cookies" is not entered, while "cookies" is, and
    // its d.mp3 is added.
    plainFile("m/Cookies/c.mp3", 600000);
    plainFile("m/cookies/d.mp3", 600000);
    plainFile("m/.secret/e.mp3", 600000);
    plainFile("m/Band - Tune.wav", 600000);
    fs::create_directories(folder_ + "/docs");
    database_->execute(u"update queries set LastCountTimeStamp='x' where Name='All Tracks'");
    useFolders(folder_ + "/docs", folder_ + "/m");
    ASSERT_TRUE(import(1));
    const auto rows = tracksByPath(database_.get());
    std::vector<std::string> names;
    for (const auto& [path, row] : rows)
        names.push_back(fs::path(path).filename().string());
    // Sorted by bytes, so names with a capital come before "d.mp3" and "over.mp3".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Band - Tune.wav", "Song.MP3", "d.mp3", "over.mp3"}));
    const TrackRow& tune = rows.at(folder_ + "/m/Band - Tune.wav");
    EXPECT_EQ(tune.title, "Band"); // parse type 1: title first
    EXPECT_EQ(tune.artist, "Tune");
    // This import gives a track six cues, where addFile and addFiles give eleven.
    EXPECT_EQ(cueRows(database_.get(), tune.key), expectedCues(6));
    // Found counts files before the size and extension rules: exact.mp3 and Song.m4b are among the
    // six, though only four become tracks. The delegate gets one text for each file found.
    EXPECT_EQ(recordcase_->filesFound(), 6); // Cookies and .secret are not entered
    EXPECT_EQ(recordcase_->tracksAdded(), 4);
    EXPECT_EQ(recordcaseDelegate_.calls.front(), "begin Adding music to recordcase... cancellable");
    EXPECT_EQ(recordcaseDelegate_.calls.back(), "end Add complete. 100");
    EXPECT_EQ(recordcaseDelegate_.texts, 6);
    EXPECT_EQ(scalarText(database_.get(), "select LastCountTimeStamp from queries where Name='All Tracks'"), "");
}

TEST_F(AddMusicWhenEmptyTest, GeneratedTreeReachedTwiceImportsOnce)
{
    const std::string& tree = ImportTest::generatedTree();
    ASSERT_FALSE(tree.empty()) << ImportTest::kTreeMissing;
    // The documents folder lies inside the music folder: "sub" is reached twice.
    useFolders(tree + "/sub", tree);
    ASSERT_TRUE(import(0, numbers({2, 17}).get()));
    const auto rows = tracksByPath(database_.get());
    // The four audio files, plus the 600000-byte recycle-bin and hidden files that this walk
    // does not leave out.
    EXPECT_EQ(rows.size(), 6u);
    // Only new rows count as added. Files found may be more, since files that are not stored count
    // there too.
    EXPECT_EQ(recordcase_->tracksAdded(), 6);
    EXPECT_EQ(recordcase_->filesFound(), 9);
    for (const ImportTest::TreeFile& file : ImportTest::treeAudioFiles()) {
        const std::string path = tree + "/" + file.relativePath;
        SCOPED_TRACE(path);
        ASSERT_EQ(rows.count(path), 1u);
        const ImportTest::Probe probed = ImportTest::probe(path);
        ASSERT_TRUE(probed.ok);
        EXPECT_EQ(rows.at(path).title, probed.title.empty() ? file.guessedTitle : probed.title);
        EXPECT_EQ(rows.at(path).artist, probed.artist.empty() ? file.guessedArtist : probed.artist);
        if (fs::path(path).extension() == ".mp3") {
            EXPECT_NEAR(ImportTest::playLengthSeconds(rows.at(path).playLength), probed.duration, 0.015);
        }
        EXPECT_EQ(cueRows(database_.get(), rows.at(path).key), expectedCues(6));
    }
    EXPECT_EQ(scalarText(database_.get(), "select Textdata from trackSearch where TrackKey=" +
                                              std::to_string(rows.at(tree + "/Tagged - Name.mp3").key)),
              "O'Neil Real Title");
    // One search row for each track, so reaching "sub" again has not written a second one.
    EXPECT_EQ(scalarInt(database_.get(), "select count(*) from trackSearch"), 6);
}

TEST_F(AddMusicWhenEmptyTest, StoppingAfterTheFirstFileKeepsIt)
{
    plainFile("m/A - 1.mp3", 600000);
    plainFile("m/B - 2.mp3", 600000);
    plainFile("m/C - 3.mp3", 600000);
    useFolders(folder_ + "/m", folder_ + "/m");
    recordcaseDelegate_.cancelAtText = 1;
    // Stopping is not a failure here: the result stays true, unlike addFiles, which returns false
    // after a cancel.
    EXPECT_TRUE(import());
    EXPECT_EQ(trackCount(), 1);
    EXPECT_EQ(recordcaseDelegate_.calls.back(), "end Add cancelled. 0");
    EXPECT_EQ(recordcaseDelegate_.texts, 1);
    // The text already says one track added, so the file is stored before the delegate is asked
    // whether to go on. That is why stopping at the first text keeps one track and not none.
    EXPECT_EQ(recordcaseDelegate_.calls[1], "text Files found:1 , tracks added: 1 ");
}

} // namespace
