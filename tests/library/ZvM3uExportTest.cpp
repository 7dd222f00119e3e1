// M3U export of the wait list and of the selected list: the exact bytes of the file (UTF-8,
// CR LF, no byte-order mark), titles and durations, list order, progress and cancel, and
// failures to open or write the file, on a generated library of 200 tracks.
#include "tests/library/LibraryFixture.h"
#include "tests/library/PlaylistFixture.h"
#include "tests/library/PlaylistModelFixture.h"

#include "library/ZvMemoryTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using namespace PlaylistTest;

namespace {

// The tests lead a playlist model through an export to an M3U file and compare the bytes or lines
// read back with what the library's rows should give. The fixture provides the library, the model
// and the folder that takes the output file, and a test changes rows in tracks or loglist before
// it exports. A list reaches the file either as wait list entries set on the model or as the
// stored list that was selected last. Exact byte comparisons settle header and line ends, while
// locations() reduces a file to its paths where order and membership matter.
constexpr int32_t kTracks = 200;

// Binary mode keeps CR LF as it stands in the file. A missing file reads as an empty string, just
// like an empty one, so tests for a file that must not exist ask the file system instead.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a CR LF file; fails the test on a bare CR or LF or a missing final CR LF.
std::vector<std::string> crlfLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // For "a\r\nb\r\n" the ends are found at 1 and 4, start moves to 3 and then 6, and the loop
    // stops there with two lines. Empty input gives no lines and no failure, so callers check the
    // number of lines themselves.
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated last line";
            break;
        }
        const std::string line = bytes.substr(start, end - start);
        // The cut is made at the first CR LF, so what is left inside a line can only be a lone CR
        // or LF: "a\nb\r\n" arrives here as "a\nb".
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare line break in: " << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

class M3uExport : public GeneratedLibraryTest
{
protected:
    M3uExport() : GeneratedLibraryTest(kTracks) {}
    void SetUp() override
    {
        // A fatal failure in the base SetUp must end this one too, because the next line already
        // uses the model.
        ASSERT_NO_FATAL_FAILURE(GeneratedLibraryTest::SetUp());
        // The list export needs display columns before it has a statement to run; a model without
        // them answers false, as AListWithoutTracksWritesNoFile shows.
        model->setTrackListColumns(names({"Artist", "Title", "Key"}).get());
        out = folder + "/export.m3u";
    }

    // Runs the statement and fails the test when it fails.
    void runChecked(const std::string& sql) { ASSERT_TRUE(run(sql)) << sql; }
    // The location lines of an exported file, in order.
    std::vector<std::string> locations(const std::string& file)
    {
        const auto lines = crlfLines(readFile(file));
        std::vector<std::string> found;
        for (size_t i = 2; i < lines.size(); i += 2)
            found.push_back(lines[i]);
        return found;
    }

    std::string out;
};

TEST_F(M3uExport, WaitListFileHoldsExactlyItsTracksInOrder)
{
    // The duration is written in whole seconds with the fraction dropped: 03:35.12 is 3 * 60 + 35
    // = 215, and 10:05.00 is 605.
    runChecked("update tracks set PlayLength='03:35.12' where Key=5");
    runChecked("update tracks set PlayLength='10:05.00' where Key=9");
    model->setWaitListEntries({{5, 1}, {9, 2}, {150, 3}, {5, 4}});
    // The track goes after it was put on the wait list. The export leaves it out, yet its row
    // stays in the waitlist table, as the last check shows. Track 5 is listed twice and must be
    // written twice.
    runChecked("delete from tracks where Key=150");
    ASSERT_TRUE(model->exportWaitListToM3U(zs(out).get()));
    EXPECT_EQ(readFile(out), "#EXTM3U\r\n"
                             "#EXTINF:215,Artist 035 - Title 00005\r\n/music/5/track00005.mp3\r\n"
                             "#EXTINF:605,Artist 063 - Title 00009\r\n/music/9/track00009.mp3\r\n"
                             "#EXTINF:215,Artist 035 - Title 00005\r\n/music/5/track00005.mp3\r\n");
    // Exporting stores the wait list first.
    EXPECT_FALSE(model->waitListChanged());
    EXPECT_EQ(column("select TrackKey from waitlist order by RowPosition"),
              (std::vector<std::string>{"5", "9", "150", "5"}));
}

TEST_F(M3uExport, EmptyWaitListWritesOnlyTheHeader)
{
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the export has to replace it.
    std::ofstream(out) << "old content that must go\n";
    ASSERT_TRUE(model->exportWaitListToM3U(zs(out).get()));
    EXPECT_EQ(readFile(out), "#EXTM3U\r\n");
}

TEST_F(M3uExport, InformationLineTakesTitleAndDuration)
{
    struct Case
    {
        const char* artist; // nullptr: NULL
        const char* title;
        const char* filename;
        const char* playLength;
        std::string line;
    };
    const std::string longTitle(3000, 'x');
    // An empty or NULL artist leaves the title alone. An empty title gives way to the file name
    // without its last extension, and the artist is then not put in front: "Band - Song.x.flac"
    // becomes "Band - Song.x". Seconds are cut, not rounded, so 00:59.99 gives 59, and "12:00"
    // without a fraction gives 0. A CR and an LF turn into one space each, so a CR LF leaves two.
    const Case cases[] = {
        {"Some Artist", "Some Title", "f.mp3", "03:35.12", "#EXTINF:215,Some Artist - Some Title"},
        {"", "Some Title", "Some Title.mp3", "", "#EXTINF:0,Some Title"},
        {nullptr, "Some Title", "Some Title.mp3", "00:59.99", "#EXTINF:59,Some Title"},
        {"Band", "", "Band - Song.x.flac", "12:00", "#EXTINF:0,Band - Song.x"},
        {"", "", "README", "01:00.00", "#EXTINF:60,README"},
        {"Bj\xc3\xb6rk", "J\xc3\xb3ga \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5", "f.mp3", "",
         "#EXTINF:0,Bj\xc3\xb6rk - J\xc3\xb3ga \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"},
        {"Evil", "Line\r\n#EXTINF:1,Injected\n/etc/passwd\r", "f.mp3", "",
         "#EXTINF:0,Evil - Line  #EXTINF:1,Injected /etc/passwd "},
        {"Long", longTitle.c_str(), "f.mp3", "", "#EXTINF:0,Long - " + longTitle},
    };
    // Set once for the whole loop: the export must pick up the texts that each case writes to the
    // row afterwards.
    model->setWaitListEntries({{7, 1}});
    for (const Case& c : cases) {
        // Turns a C string into an SQL literal: a null pointer becomes the bare word NULL, and a
        // single quote inside the text is doubled.
        auto quoted = [](const char* s) {
            if (!s) return std::string("NULL");
            std::string q = "'";
            for (const char* p = s; *p; ++p)
                q += *p == '\'' ? "''" : std::string(1, *p);
            return q + "'";
        };
        runChecked("update tracks set Artist=" + quoted(c.artist) + ", Title=" + quoted(c.title) +
                   ", Filename=" + quoted(c.filename) + ", PlayLength=" + quoted(c.playLength) + " where Key=7");
        ASSERT_TRUE(model->exportWaitListToM3U(zs(out).get())) << c.line;
        const auto lines = crlfLines(readFile(out));
        // Header, information and location. A line break carried over from the title would raise
        // this number or be reported by crlfLines.
        ASSERT_EQ(lines.size(), 3u) << c.line;
        EXPECT_EQ(lines[0], "#EXTM3U");
        EXPECT_EQ(lines[1], c.line);
        EXPECT_EQ(lines[2], std::string("/music/7/") + c.filename);
    }
}

TEST_F(M3uExport, StaticListKeepsItsOrderAndListsTheRightFiles)
{
    // Real files, so that every location can be checked on disk.
    const std::string music = folder + "/Music Folder";
    std::filesystem::create_directories(music);
    // Neither rising nor falling, so an export sorted by key would not pass.
    const std::vector<int32_t> order{12, 3, 150, 7, 44};
    runChecked("BEGIN");
    for (int32_t key : order) {
        const std::string name = "Band - Song " + std::to_string(key) + ".mp3";
        std::ofstream(music + "/" + name) << "audio";
        runChecked("update tracks set PathOnly='" + music + "', Filename='" + name +
                   "' where Key=" + std::to_string(key));
    }
    runChecked("END");
    addStaticList(database.get(), "Set", order);
    model->selectList(zs("Set").get());
    ASSERT_TRUE(model->exportListToM3U(zs(out).get()));
    const auto files = locations(out);
    ASSERT_EQ(files.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(files[i], music + "/Band - Song " + std::to_string(order[i]) + ".mp3");
        EXPECT_TRUE(std::filesystem::is_regular_file(files[i])) << files[i];
    }
    // "#EXTM3U" and CR LF make nine bytes; a UTF-8 byte-order mark would push them three bytes
    // along.
    EXPECT_EQ(readFile(out).substr(0, 9), "#EXTM3U\r\n") << "no byte-order mark";
}

TEST_F(M3uExport, SmartListKeepsItsSortAndSearch)
{
    addList(database.get(), "Funk", "tracks.Genre='Funk'", 0x10, "Bpm", 1);
    model->setSearchColumns(names({"Artist", "Title"}).get());
    model->selectList(zs("Funk").get());
    model->setSearchText(zs("Year < 1990").get(), false, false);
    ASSERT_TRUE(model->exportListToM3U(zs(out).get()));
    const auto expected =
        column("select PathOnly || '/' || Filename from tracks where Genre='Funk' and Year<1990 order by Bpm desc");
    // With no matching track the comparisons below would have nothing to compare.
    ASSERT_FALSE(expected.empty());
    const auto files = locations(out);
    ASSERT_EQ(files.size(), expected.size());
    // Equal Bpm values may come in either order: compare the Bpm sequence and the set of files.
    auto bpmOf = [&](const std::string& location) {
        return number("select Bpm from tracks where PathOnly || '/' || Filename='" + location + "'");
    };
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(bpmOf(files[i]), bpmOf(expected[i])) << i;
    // The sets are compared with their repeats, so a track that is missing, foreign or written
    // twice shows up even where its Bpm fits the sequence.
    EXPECT_EQ(std::multiset<std::string>(files.begin(), files.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
}

TEST_F(M3uExport, StoredFullSelectListKeepsItsOwnStatement)
{
    // "Logged Tracks" is a stored statement over the play log, the latest play first.
    runChecked("insert into loglist (TrackKey,DateTimeStarted,DateTimeEnded,Flags) values "
               "(30,'2026-01-01 10:06:00','2026-01-01 10:09:00',0),(12,'2026-01-01 10:00:00','2026-01-01 10:03:00',0),"
               "(99,'2026-01-01 10:03:00','2026-01-01 10:06:00',1)");
    model->selectList(zs("Logged Tracks").get());
    ASSERT_TRUE(model->exportListToM3U(zs(out).get()));
    // The rows went in as 30, 12, 99 with starts at 10:06, 10:00 and 10:03, so this order can come
    // neither from the insertion nor from the keys. The row with Flags 1 is exported as well.
    EXPECT_EQ(locations(out), (std::vector<std::string>{"/music/30/track00030.mp3", "/music/99/track00099.mp3",
                                                        "/music/12/track00012.mp3"}));
}

TEST_F(M3uExport, AListWithoutTracksWritesNoFile)
{
    addStaticList(database.get(), "Empty", {});
    model->selectList(zs("Empty").get());
    // Unlike an empty wait list, which still gives a file with the header, a list without tracks
    // fails before a file is created.
    EXPECT_FALSE(model->exportListToM3U(zs(out).get()));
    EXPECT_FALSE(std::filesystem::exists(out));
    auto bare = ZvObjectPtr<ZvPlaylistLibrary>::adopt(ZvPlaylistLibrary::alloc()->initWithDatabase(database.get()));
    EXPECT_FALSE(bare->exportListToM3U(zs(out).get())) << "no list statement without display columns";
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(M3uExport, FailureToOpenOrWriteAnswersFalse)
{
    model->setWaitListEntries({{5, 1}, {6, 2}});
    model->selectList(nullptr);
    // On Linux /dev/full can be opened but refuses the data with "no space left", whereas a
    // missing folder or a folder as the target already fails at opening.
    const std::string targets[] = {"/dev/full", folder + "/no such folder/x.m3u", folder, ""};
    for (const std::string& target : targets) {
        // Two tracks fit into a stream's buffer, so on /dev/full the error may appear only when
        // the buffer is flushed or the file closed, and the export must notice it even then.
        EXPECT_FALSE(model->exportWaitListToM3U(zs(target).get())) << target;
        EXPECT_FALSE(model->exportListToM3U(zs(target).get())) << target;
    }
    // A large list fails however the C library buffers it.
    EXPECT_FALSE(model->exportListToM3U(zs("/dev/full").get()));
    EXPECT_TRUE(model->exportWaitListToM3U(zs(out).get())) << "and a good path still works";
}

TEST_F(M3uExport, ProgressStepsPerTrackAndACancelLeavesAWellFormedFile)
{
    ProgressRecorder progress;
    model->setDelegate(&progress);
    model->setWaitListEntries({{5, 1}, {6, 2}, {8, 3}});
    ASSERT_TRUE(model->exportWaitListToM3U(zs(out).get()));
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"begin Exporting tracks", "step track00005.mp3",
                                                        "step track00006.mp3", "step track00008.mp3", "end"}));

    ProgressRecorder cancelling;
    // The second step cancels before its track is written, so the file ends after the complete
    // pair of lines for track 5. A cancel is no failure: the export answers true and still reports
    // "end".
    cancelling.cancelAtStep = 2;
    model->setDelegate(&cancelling);
    EXPECT_TRUE(model->exportWaitListToM3U(zs(out).get()));
    EXPECT_EQ(cancelling.calls.back(), "end");
    EXPECT_EQ(crlfLines(readFile(out)),
              (std::vector<std::string>{"#EXTM3U", "#EXTINF:0,Artist 035 - Title 00005", "/music/5/track00005.mp3"}));
}

} // namespace
