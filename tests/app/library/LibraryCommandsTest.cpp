// Library commands over real files: re-reading tags, adding folders with things that are not
// files, static lists from file names.
#include "tests/app/library/LibraryControllerFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvPlaylist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace Zelvora;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

ZvObjectPtr<ZvArray> pathArray(const std::vector<std::string>& paths)
{
    auto array = ZvMutableArray::arrayWithCapacity(uint32_t(paths.size()));
    for (const auto& path : paths)
        array->addObject(ZvString::stringWithUTF8String(path.c_str()).get());
    return ZvObjectPtr<ZvArray>(array.get());
}

class LibraryCommandsTest : public LibraryControllerTest
{
protected:
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        audio = folder + "/audio";
        std::filesystem::create_directories(audio);
        controller = makeController();
        ASSERT_TRUE(controller);
        controller->setAutoScan(false);
        controller->setView(&view);
    }
    void TearDown() override
    {
        controller = nullptr;
        LibraryControllerTest::TearDown();
    }
    // A short MP3 with an ID3v2.3 title and artist.
    std::string taggedMp3(const std::string& name, const std::string& title, const std::string& artist)
    {
        const std::string path = audio + "/" + name;
        EXPECT_TRUE(run("ffmpeg -y -f lavfi -i 'sine=frequency=440:duration=2' -c:a libmp3lame -id3v2_version 3 "
                        "-metadata title='" + title + "' -metadata artist='" + artist + "' '" + path + "'"));
        return path;
    }

    std::string audio;
    RecordingLibraryView view;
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
    const int firstKey = sqlCount("select Key from tracks where Filename='one.mp3'");
    const int thirdKey = sqlCount("select Key from tracks where Filename='three.mp3'");
    auto keys = ZvMutableIntegerArray::array();
    keys->addValue(firstKey);
    keys->addValue(thirdKey);
    EXPECT_TRUE(controller->setProperty(67060, 0, 0, keys.get()));

    EXPECT_EQ(sqlValue("select Artist||'|'||Title from tracks where Filename='one.mp3'"), "O'Neil|It's one");
    EXPECT_EQ(sqlValue("select Artist||'|'||Title from tracks where Filename='three.mp3'"), "O'Neil|It's ree");
    EXPECT_EQ(sqlValue("select Artist||'|'||Title from tracks where Filename='two.mp3'"), "Band|Second")
        << "a row that was not asked for changed";
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 3);
    EXPECT_EQ(view.callsStartingWith("refreshRows 1").size(), 1u);
}

TEST_F(LibraryCommandsTest, RereadTagsWithNothingToReadGivesFalse)
{
    EXPECT_FALSE(controller->setProperty(67060, 0, 0, ZvMutableIntegerArray::array().get()));
    // A track whose file has no readable tags is skipped; the command still succeeds.
    const std::string plain = audio + "/plain.wav";
    ASSERT_TRUE(run("ffmpeg -y -f lavfi -i 'sine=frequency=440:duration=1' '" + plain + "'"));
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({plain}).get()));
    const std::string before = sqlValue("select Title||'|'||Artist from tracks");
    auto keys = ZvMutableIntegerArray::array();
    keys->addValue(sqlCount("select Key from tracks"));
    EXPECT_TRUE(controller->setProperty(67060, 0, 0, keys.get()));
    EXPECT_EQ(sqlValue("select Title||'|'||Artist from tracks"), before);
}

TEST_F(LibraryCommandsTest, FolderWithAPipeNamedLikeAnMp3IsAddedWithoutReadingIt)
{
    const std::string good = taggedMp3("good.mp3", "Good", "Band");
    ASSERT_EQ(mkfifo((audio + "/stuck.mp3").c_str(), 0600), 0);
    // The import would block for ever on the pipe if it opened it.
    EXPECT_TRUE(controller->setProperty(67000, 0, 1, pathArray({audio}).get()));
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 1);
    EXPECT_EQ(sqlValue("select Filename from tracks"), "good.mp3");
}

TEST_F(LibraryCommandsTest, StaticListFromFileNamesKeepsTheLibraryTracksOnly)
{
    const std::string one = taggedMp3("a.mp3", "A", "Band");
    const std::string two = taggedMp3("b.mp3", "B", "Band");
    ASSERT_TRUE(controller->setProperty(67000, 0, 1, pathArray({one, two}).get()));
    EXPECT_TRUE(controller->setProperty(67006, 0, 0, pathArray({"Warm up"}).get())) << "fewer than two: nothing";
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='Warm up'"), 0);
    const size_t treeReloads = view.callsStartingWith("reloadPlaylistTree").size();
    EXPECT_TRUE(controller->setProperty(67006, 0, 0, pathArray({"Warm up", two, audio + "/missing.mp3", one}).get()));
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='Warm up'"), 1);
    EXPECT_EQ(sqlCount("select count(*) from staticlists"), 2);
    EXPECT_EQ(view.callsStartingWith("reloadPlaylistTree").size(), treeReloads + 1);
}
