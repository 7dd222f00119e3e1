// M3U import: the reader on generated playlists (line ends, comments, encodings, relative and
// absolute names, Windows separators, what is no regular file, long lines, the last line
// without its line end) and command 32937 in the program: lists of exactly the regular files
// in order, names made unique, the messages, and an exported list read back.
#include "app/browser/ZvM3uReader.h"
#include "foundation/ZvFileManager.h"
#include "library/ZvDatabase.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordset.h"
#include "tests/app/browser/BrowserFixture.h"
#include "tests/support/TestHome.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace Zelvora;
using namespace ProgramTest;
namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> pathsOf(const ZvArray* paths)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; paths && i < paths->count(); ++i)
        out.push_back(utf8(static_cast<ZvString*>(paths->objectAtIndex(i))));
    return out;
}

// A folder of track files and one playlist naming them in every way a playlist can, with
// entries that must be passed over between them.
struct Playlist
{
    explicit Playlist(const std::string& root, const std::string& lineEnd = "\r\n")
    {
        const std::string lists = root + "/Lists";
        writeFile(lists + "/Sub/Caf\xC3\xA9 \xE2\x80\x99Live\xE2\x80\x99.mp3", "audio");
        writeFile(lists + "/Don\xE2\x80\x99t.mp3", "audio");
        writeFile(root + "/Music/abs.mp3", "audio");
        writeFile(root + "/x.mp3", "audio");
        writeFile(lists + "/Music/a.mp3", "audio");
        writeFile(lists + "/last.mp3", "audio");
        // A name of more than 2048 bytes, read as one line.
        std::string deep;
        for (int i = 0; i < 12; ++i)
            deep += std::string(200, char('a' + i)) + "/";
        deep += "deep.mp3";
        writeFile(lists + "/" + deep, "audio");
        ::mkfifo((lists + "/pipe.mp3").c_str(), 0600);
        fs::create_directories(lists + "/Folder.mp3");

        const auto line = [&](const std::string& text) { m3u += text + lineEnd; };
        m3u += "\xEF\xBB\xBF";
        line("#EXTM3U");
        line("#EXTINF:215,Someone - Caf\xE9");
        line("Sub\\Caf\xE9 \x92Live\x92.mp3");   // Windows-1252, Windows separator
        line("#EXTINF:-1,Don't");
        line("Don\xE2\x80\x99t.mp3");            // UTF-8
        line("");
        line(root + "/Music/abs.mp3");
        line("../x.mp3");
        line("Music/a.mp3");
        line("missing.mp3");
        line("pipe.mp3");
        line("/dev/zero");
        line("Folder.mp3");
        line("Sub");
        line(std::string(4100, '/') + root.substr(1) + "/Music/abs.mp3");   // too long: skipped whole
        line(deep);
        m3u += "last.mp3";   // no line end
        path = lists + "/Party.m3u";
        writeFile(path, m3u);

        expected = {lists + "/Sub/Caf\xC3\xA9 \xE2\x80\x99Live\xE2\x80\x99.mp3",
                    lists + "/Don\xE2\x80\x99t.mp3",
                    root + "/Music/abs.mp3",
                    lists + "/../x.mp3",
                    lists + "/Music/a.mp3",
                    lists + "/" + deep,
                    lists + "/last.mp3"};
    }

    std::string m3u;
    std::string path;
    std::vector<std::string> expected;
};

TEST(M3uReaderTest, ReadsExactlyTheRegularFilesInOrder)
{
    const std::string root = TestHome::path() + "/reader-all";
    fs::remove_all(root);
    Playlist playlist(root);
    const auto start = std::chrono::steady_clock::now();
    auto found = ZvM3uReader::trackPaths(zv(playlist.path).get());
    ASSERT_TRUE(found) << "the FIFO is never opened, so this returns";
    EXPECT_EQ(pathsOf(found.get()), playlist.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // Bare line feeds read the same.
    const std::string bare = TestHome::path() + "/reader-lf";
    fs::remove_all(bare);
    Playlist unix(bare, "\n");
    auto same = ZvM3uReader::trackPaths(zv(unix.path).get());
    EXPECT_EQ(pathsOf(same.get()), unix.expected);
}

TEST(M3uReaderTest, ANameGivenTwiceIsKeptTwice)
{
    const std::string root = TestHome::path() + "/reader-twice";
    fs::remove_all(root);
    writeFile(root + "/a.mp3", "audio");
    writeFile(root + "/twice.m3u", "a.mp3\na.mp3\n");
    auto found = ZvM3uReader::trackPaths(zv(root + "/twice.m3u").get());
    EXPECT_EQ(pathsOf(found.get()), (std::vector<std::string>{root + "/a.mp3", root + "/a.mp3"}));
}

TEST(M3uReaderTest, APlaylistThatIsNoRegularFileOrTooLargeIsNotRead)
{
    const std::string root = TestHome::path() + "/reader-bad";
    fs::remove_all(root);
    fs::create_directories(root + "/folder.m3u");
    ASSERT_EQ(::mkfifo((root + "/pipe.m3u").c_str(), 0600), 0);
    writeFile(root + "/a.mp3", "audio");
    // Sparse: over the limit without using the disk.
    writeFile(root + "/huge.m3u", "a.mp3\n");
    fs::resize_file(root + "/huge.m3u", uintmax_t(ZvM3uReader::kMaximumFileSize) + 1);
    writeFile(root + "/limit.m3u", "a.mp3\n");
    fs::resize_file(root + "/limit.m3u", uintmax_t(ZvM3uReader::kMaximumFileSize));

    for (const char* name : {"/folder.m3u", "/pipe.m3u", "/huge.m3u", "/missing.m3u"})
        EXPECT_FALSE(ZvM3uReader::trackPaths(zv(root + name).get())) << name;
    EXPECT_FALSE(ZvM3uReader::trackPaths(zv("/dev/zero").get()));
    auto atLimit = ZvM3uReader::trackPaths(zv(root + "/limit.m3u").get());
    ASSERT_TRUE(atLimit) << "exactly the limit is read";
    EXPECT_EQ(pathsOf(atLimit.get()), (std::vector<std::string>{root + "/a.mp3"}));
}

TEST(M3uReaderTest, LinesAreUtf8WhenValidElseWindows1252)
{
    struct Case
    {
        std::string bytes;
        std::string decoded;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},                            // UTF-8 two-byte
        {"Don\xE2\x80\x99t", "Don\xE2\x80\x99t"},                  // UTF-8 three-byte
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},                      // the euro sign in UTF-8
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},                  // four bytes
        {"Caf\xE9", "Caf\xC3\xA9"},                                // Windows-1252
        {"\xE9", "\xC3\xA9"},                                      // one byte
        {"Don\x92t \x80", "Don\xE2\x80\x99t \xE2\x82\xAC"},        // 0x92 and 0x80
        {"\x81\x8D", "\xC2\x81\xC2\x8D"},                          // unassigned: C1 controls
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                          // overlong: not UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},          // a surrogate: not UTF-8
        {"\xC3", "\xC3\x83"},                                      // cut short
        {"\xEF\xBB\xBFplain", "plain"},                            // byte-order mark dropped
    };
    for (const Case& entry : cases)
        EXPECT_EQ(ZvM3uReader::decodeLine(entry.bytes), entry.decoded) << entry.bytes;
}

// ---- The command in the program

class M3uImportTest : public BrowserFixture
{
protected:
    // The tracks of a static list by path, in list order; empty when there is no such list.
    std::vector<std::string> listTracks(const std::string& name)
    {
        auto database = Database::ZvDatabase::databaseWithPath(zv(root + "/library/Torvex Library.zvl").get());
        EXPECT_TRUE(database);
        std::vector<std::string> out;
        auto rows = database->recordsetWithValues(
            u"select t.PathOnly||'/'||t.Filename from staticlists s join tracks t on t.Key=s.TrackKey "
            u"where s.PlaylistId=(select Command from queries where Name=?1) order by s.RowPosition",
            {zv(name)});
        for (bool row = rows && rows->moveFirst(); row; row = rows->moveNext()) {
            auto value = rows->valueAtColumn(0);
            out.push_back(value ? utf8(static_cast<ZvString*>(value.get())) : std::string());
        }
        return out;
    }

    bool listExists(const std::string& name)
    {
        auto database = Database::ZvDatabase::databaseWithPath(zv(root + "/library/Torvex Library.zvl").get());
        auto rows = database ? database->recordsetWithValues(u"select Key from queries where Name=?1", {zv(name)})
                             : nullptr;
        return rows && rows->moveFirst();
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& box : boxes->shown) {
            EXPECT_EQ(utf8(box.caption.get()), "M3U Import");
            EXPECT_EQ(box.icon, Gui::ZvMessageBoxIcon::Information);
            out.push_back(utf8(box.text.get()));
        }
        return out;
    }
};

TEST_F(M3uImportTest, EachPlaylistBecomesAListOfItsRegularFiles)
{
    build();
    Playlist playlist(root);
    // Another playlist whose entries are all missing, and a third with one track.
    writeFile(root + "/Lists/Nothing.m3u", "gone.mp3\r\n/nowhere/else.mp3\r\n");
    writeFile(root + "/Lists/One.m3u", "#EXTM3U\nMusic/a.mp3\n");
    chosenFiles = {playlist.path, root + "/Lists/Nothing.m3u", root + "/Lists/One.m3u"};

    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_EQ(openDialogs, 1);
    EXPECT_EQ(dialogTitle, "Import M3U files");
    EXPECT_EQ(dialogFilters, (std::vector<std::string>{"M3U Files (*.m3u)"}));
    EXPECT_TRUE(dialogMultiple);
    EXPECT_EQ(listTracks("Party"), playlist.expected);
    EXPECT_FALSE(listExists("Nothing")) << "no tracks, no list";
    EXPECT_EQ(listTracks("One"), (std::vector<std::string>{root + "/Lists/Music/a.mp3"}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Import completed."}));

    // Again: the names are taken, so the new lists get "(1)".
    boxes->shown.clear();
    chosenFiles = {playlist.path};
    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_EQ(listTracks("Party(1)"), playlist.expected);
    EXPECT_EQ(listTracks("Party"), playlist.expected) << "the first list stays as it was";
}

TEST_F(M3uImportTest, CancellingTheDialogChangesNothing)
{
    build();
    chosenFiles.clear();
    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_EQ(openDialogs, 1);
    EXPECT_TRUE(boxes->shown.empty());

    // A playlist that cannot be read makes no list but the import completes.
    fs::create_directories(root + "/Lists/Broken.m3u");
    chosenFiles = {root + "/Lists/Broken.m3u"};
    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_FALSE(listExists("Broken"));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Import completed."}));
}

TEST_F(M3uImportTest, TheDialogOpensWhereTheLastListsWereChosenElseInTheMusicFolder)
{
    build();
    writeFile(root + "/Lists/One.m3u", "#EXTM3U\n");
    chosenFiles = {root + "/Lists/One.m3u"};
    ASSERT_TRUE(frame->dispatchCommand(32937));
    chosenFiles.clear();
    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_EQ(dialogStartFolder, root + "/Lists");

    // Once that folder is gone: the music folder, never the program's working folder.
    fs::remove_all(root + "/Lists");
    Zelvora::ZvObjectPtr<ZvString> music = ZvFileManager::defaultManager()->musicDirectory();
    ASSERT_TRUE(music && music->length() > 0);
    fs::create_directories(utf8(music.get()));
    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_EQ(dialogStartFolder, utf8(music.get()));
    EXPECT_EQ(openDialogs, 3);
}

TEST_F(M3uImportTest, AnExportedListImportsAsTheSameList)
{
    build();
    Playlist playlist(root);
    chosenFiles = {playlist.path};
    ASSERT_TRUE(frame->dispatchCommand(32937));
    const std::vector<std::string> imported = listTracks("Party");
    ASSERT_EQ(imported, playlist.expected);

    ASSERT_TRUE(library()->setProperty(67025, 0, 0, zv("Party").get()));
    Recordcase::ZvPlaylist* model = library()->playlist();
    ASSERT_TRUE(model);
    const std::string exported = root + "/Exports/Party again.m3u";
    fs::create_directories(root + "/Exports");
    ASSERT_TRUE(model->exportListToM3U(zv(exported).get()));

    chosenFiles = {exported};
    ASSERT_TRUE(frame->dispatchCommand(32937));
    EXPECT_EQ(listTracks("Party again"), imported);
}

} // namespace
