#include "tests/app/library/LibraryControllerFixture.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvDialog.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "tests/support/TestHome.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Zelvora;

namespace {

std::string utf8(const ZvString* value)
{
    if (!value)
        return "<null>";
    return QString::fromUtf16(value->wideChars(), value->length()).toStdString();
}

ZvObjectPtr<ZvString> zv(const std::string& value) { return ZvString::stringWithUTF8String(value.c_str()); }

Threads::ZvThread* guiThread = nullptr;

bool onGuiThread() { return Threads::ZvThread::currentThread() == guiThread; }

} // namespace

void RecordingLibraryView::setAutoplayStatusText(const ZvString* text)
{
    autoplayStatus = text ? const_cast<ZvString*>(text)->UTF8String() : "(null)";
}

void RecordingLibraryView::record(const std::string& call)
{
    if (!onGuiThread())
        ++offThreadCalls;
    calls.push_back(call);
}

std::vector<std::string> RecordingLibraryView::callsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0)
            found.push_back(call);
    return found;
}

ZvObjectPtr<ZvArray> RecordingLibraryView::columnNames() { return ZvArray::array(); }

ZvObjectPtr<ZvString> RecordingLibraryView::currentPlaylistName()
{
    if (!onGuiThread())
        ++offThreadCalls;
    return currentList.empty() ? nullptr : zv(currentList);
}

ZvObjectPtr<ZvString> RecordingLibraryView::focusedStaticListTrackKey()
{
    return focusedStaticKey.empty() ? nullptr : zv(focusedStaticKey);
}
ZvObjectPtr<ZvString> RecordingLibraryView::focusedTrackKey()
{
    if (!onGuiThread())
        ++offThreadCalls;
    return focusedKey.empty() ? nullptr : zv(focusedKey);
}
ZvObjectPtr<ZvString> RecordingLibraryView::focusedWaitListTrackKey()
{
    return focusedWaitKey.empty() ? nullptr : zv(focusedWaitKey);
}
ZvObjectPtr<ZvString> RecordingLibraryView::searchText() { return search.empty() ? nullptr : zv(search); }

void RecordingLibraryView::playlistAdded(const ZvString* name, int32_t kind)
{
    record("playlistAdded " + utf8(name) + " " + std::to_string(kind));
}
void RecordingLibraryView::playlistMoved(const ZvString* name, int32_t, const ZvString* destination, bool)
{
    record("playlistMoved " + utf8(name) + " " + utf8(destination));
}
void RecordingLibraryView::playlistRemoved(const ZvString* name) { record("playlistRemoved " + utf8(name)); }
void RecordingLibraryView::selectPlaylistNamed(const ZvString* name) { record("selectPlaylistNamed " + utf8(name)); }
void RecordingLibraryView::setPlayerFocusColor(int32_t element, uint32_t colour)
{
    record("setPlayerFocusColor " + std::to_string(element) + " " + std::to_string(colour));
}
void RecordingLibraryView::setScanStatusText(const ZvString* text)
{
    record("setScanStatusText");
    scanStatus = text ? utf8(text) : "";
    scanStatusHistory.push_back(scanStatus);
}

void LibraryControllerTest::SetUpTestSuite()
{
    guiThread = Threads::ZvThread::currentThread();
    Accelerate::initializeAccelerate();
    Codecs::initializeCodecStatics();
}

void LibraryControllerTest::SetUp()
{
    static int counter = 0;
    folder = TestHome::path() + "/library" + std::to_string(++counter);
    std::filesystem::create_directories(folder);
    auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
    ASSERT_TRUE(preferences);
    preferences->setObjectForKey(zv(folder).get(), ZvString::stringWithWideChars(u"MusicFolder").get());
    Gui::ZvSetAlertHandler([this](const ZvString* caption, const ZvString* message, bool isError, bool) {
        std::lock_guard lock(alertsMutex);
        alerts.push_back({utf8(caption), utf8(message), isError});
        return true;
    });
}

void LibraryControllerTest::TearDown()
{
    // Calls a scanner posted to this thread before it stopped still name this test's view: they
    // run now, while the view lives, not in the next test.
    Threads::ZvThread::processPendingMessages();
    Gui::ZvSetAlertHandler({});
}

ZvObjectPtr<ZvControllerLibrary> LibraryControllerTest::makeController() { return ZvControllerLibrary::create(); }

bool LibraryControllerTest::sql(const std::string& statement)
{
    auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile()).get());
    return database && database->execute(zv(statement).get());
}

std::string LibraryControllerTest::sqlValue(const std::string& query)
{
    auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile()).get());
    if (!database)
        return "";
    auto table = database->memoryTableWithSql(zv(query).get());
    if (!table || table->rowCount() < 1)
        return "";
    return utf8(table->valueAt(0, 0).get());
}

int LibraryControllerTest::sqlCount(const std::string& query) { return std::atoi(sqlValue(query).c_str()); }

void LibraryControllerTest::makeLibrary(int tracks)
{
    {
        auto controller = makeController();
        ASSERT_TRUE(controller);
    }
    if (tracks > 0) {
        std::ostringstream statement;
        auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile()).get());
        ASSERT_TRUE(database->execute(u"BEGIN"));
        for (int i = 0; i < tracks; ++i)
            ASSERT_TRUE(database->executeWithValues(
                u"insert into tracks (Title,Artist,PathOnly,Filename,Scanned) values (?1,'Artist',?2,?3,0)",
                {zv("Track " + std::to_string(i)), zv(folder), zv("track" + std::to_string(i) + ".mp3")}));
        ASSERT_TRUE(database->execute(u"END"));
    }
}

void LibraryControllerTest::downgradeLibrary(int minorVersion)
{
    for (const char* statement :
         {"drop index if exists tracksFlagsAsc", "drop index if exists tracksFlagsDesc",
          "drop index if exists loglistFlagsAsc", "drop index if exists loglistFlagsDesc"})
        ASSERT_TRUE(sql(statement)) << statement;
    ASSERT_TRUE(sql("alter table tracks drop column Flags"));
    ASSERT_TRUE(sql("alter table loglist drop column Flags"));
    ASSERT_TRUE(sql("CREATE TRIGGER triggerTrackUpdate UPDATE ON tracks BEGIN SELECT 1; END"));
    ASSERT_TRUE(sql("CREATE TRIGGER triggerTrackInsert INSERT ON tracks BEGIN SELECT 1; END"));
    ASSERT_TRUE(sql("update queries set Type=17 where Name in ('Scanned','Unscanned')"));
    ASSERT_TRUE(sql("delete from queries where Name in ('Logged Tracks (No autoplay)','Autoplay excluded')"));
    if (minorVersion == 0) {
        ASSERT_TRUE(sql("alter table metadata drop column TextSearchColumnNames"));
        ASSERT_TRUE(sql("update queries set command='LastPlayed<1' where Name='Older than 1 hour'"));
    }
    ASSERT_TRUE(sql("update metadata set MinorVersion=" + std::to_string(minorVersion)));
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool pumpUntil(const std::function<bool()>& done, double seconds)
{
    const double until = ZvTimeNow() + seconds;
    while (!done()) {
        if (ZvTimeNow() > until)
            return false;
        Gui::ZvDialog::pumpPendingMessages();
        Threads::ZvThread::processPendingMessages();
        Threads::ZvThread::sleepForTimeInterval(0.002);
    }
    return true;
}
