// The library controller's notifications and panel events: smart lists of dropped folders,
// the play log, and the indicators that follow its parameters.
#include "tests/app/library/LibraryControllerFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"

#include <filesystem>

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

// The search resumes after the inserted text. Turning ' into '' puts the searched character back
// into the result, so searching again from the same place would never end. `from` must not be
// empty.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

class LibraryNotificationsTest : public LibraryControllerTest
{
protected:
    // Tracks in the folders (PathOnly as stored), one per folder.
    void addTracks(const std::vector<std::string>& folders)
    {
        // The number keeps file names apart within one call and starts again at f0.mp3 in the
        // next. Quotes in a path are doubled, so /m/It's goes into the statement as '/m/It''s'.
        int n = 0;
        for (const std::string& path : folders)
            ASSERT_TRUE(sql("insert into tracks (Title,PathOnly,Filename) values ('t', '" + replaced(path, "'", "''") +
                            "', 'f" + std::to_string(n++) + ".mp3')"));
    }
    // How many tracks the folder list's condition selects, as the list query reads it.
    int selected(const std::string& folder, const std::vector<std::string>& subfolders)
    {
        auto children = ZvMutableArray::arrayWithCapacity(uint32_t(subfolders.size()));
        for (const std::string& child : subfolders)
            children->addObject(zv(child).get());
        auto condition = ZvControllerLibrary::folderListCondition(zv(folder).get(), children.get());
        // The condition carries this mark where SQL needs a quote, so it has to be swapped before
        // the text can run as a where clause.
        const std::string where = replaced(condition->UTF8String(), "[[_x22_]]", "'");
        return sqlCount("select count(*) from tracks where " + where);
    }
};

TEST_F(LibraryNotificationsTest, FolderListsSelectExactlyTheFolderTreeInBothForms)
{
    makeLibrary();
    const std::string rock = "/m/Rock";
    std::vector<std::string> below;
    // Eleven bands and the quoted name below make twelve subfolders, past the limit of ten. With
    // the track in the folder itself, 13 rows must match.
    for (int i = 0; i < 11; ++i)
        below.push_back(rock + "/Band " + std::to_string(i));
    below.push_back(rock + "/It's \"live\"");
    addTracks(below);
    // Apart from the folder itself these are near misses. '0' is the character right after '/', so
    // /m/Rock0 sorts directly behind everything under /m/Rock/ and would show a range that ends
    // one step too far.
    addTracks({rock, "/m/Rock Classics", "/m/Rock0", "/m/Rocks", "/m/Roc"});
    // More than ten subfolders: the range form; the sibling folders stay out.
    EXPECT_EQ(selected(rock, below), 13);
    // Ten or fewer: the list form names each folder.
    std::vector<std::string> few(below.begin(), below.begin() + 9);
    // Nine bands and the quoted name are exactly ten, still the list form. Band 9 and Band 10 are
    // not named, so 9 + 1 + the folder itself gives 11.
    few.push_back(rock + "/It's \"live\"");
    EXPECT_EQ(selected(rock, few), 11);
    EXPECT_EQ(selected("/m/It's", {}), 0);
}

TEST_F(LibraryNotificationsTest, ADroppedFolderBecomesASmartListAndAMissingPathIsStillHandedOn)
{
    makeLibrary();
    auto controller = makeController();
    ASSERT_TRUE(controller);
    RecordingLibraryView view;
    controller->setView(&view);
    const std::string dropped = folder + "/Dropped";
    std::filesystem::create_directories(dropped + "/inner");
    auto info = ZvMutableDictionary::dictionaryWithCapacity(2);
    info->setObjectForKey(zv(dropped).get(), zv("path 0").get());
    info->setObjectForKey(zv(folder + "/no such folder").get(), zv("path 1").get());
    // The checks follow without pumping events, so the lists must be stored by the time the post
    // returns.
    ZvNotificationCenter::defaultCenter()->postNotificationName(zv("recordcaseDropFiles").get(), nullptr, info.get());
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='Dropped'"), 1);
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='no such folder'"), 0);
    EXPECT_FALSE(view.callsStartingWith("reloadPlaylistTree").empty());
    // What the restarted scanner posted runs while the controller and the view still exist.
    controller->stopScanner();
    pumpUntil([] { return false; }, 0.2);
    // The view is a local declared after the controller and would be destroyed before it, so it is
    // detached and the controller released by hand.
    controller->setView(nullptr);
    controller = nullptr;
    pumpUntil([] { return false; }, 0.2);
}

TEST_F(LibraryNotificationsTest, APlayLogEntryCountsThePlayOfTheTrack)
{
    makeLibrary(2);
    auto controller = makeController();
    ASSERT_TRUE(controller);
    RecordingLibraryView view;
    controller->setView(&view);
    auto track = controller->playlist()->trackWithKey(1);
    ASSERT_TRUE(track);
    auto info = ZvMutableDictionary::dictionaryWithCapacity(3);
    info->setObjectForKey(track.get(), zv("ZvUpdatePlayCountTrack").get());
    info->setObjectForKey(ZvNumber::numberWithDouble(2460000.5).get(), zv("ZvUpdatePlayCountStartTime").get());
    info->setObjectForKey(ZvNumber::numberWithFloat(180.0f, 2).get(), zv("ZvEstimatedTrackLength").get());
    // Forgets the calls made while the controller was set up, so a refreshRows found below comes
    // from the play log entry.
    view.calls.clear();
    ZvNotificationCenter::defaultCenter()->postNotificationName(zv("ZvUpdatePlayLog").get(), nullptr, info.get());
    EXPECT_EQ(sqlValue("select PlayCount from tracks where Key=1"), "1");
    EXPECT_NE(sqlValue("select LastPlayed from tracks where Key=1"), "");
    EXPECT_FALSE(view.callsStartingWith("refreshRows").empty());
    pumpUntil([] { return false; }, 0.2);
    controller->setView(nullptr);
    controller = nullptr;
    pumpUntil([] { return false; }, 0.2);
}
