#include "tests/app/library/LibraryControllerFixture.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvDialog.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibrary.h"
#include "tests/support/FixtureCache.h"
#include "tests/support/TestHome.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Zelvora;

namespace {

// A null string becomes the visible text "<null>", so a recorded call such as "playlistRemoved
// <null>" stays distinct from one with an empty name. Passing the length means the conversion
// doesn't rely on a terminator.
std::string utf8(const ZvString* value)
{
    if (!value)
        return "<null>";
    return QString::fromUtf16(value->wideChars(), value->length()).toStdString();
}

// Only the character pointer is handed on, so text after an embedded zero byte would be lost.
ZvObjectPtr<ZvString> zv(const std::string& value) { return ZvString::stringWithUTF8String(value.c_str()); }

// A text field as the view gives it: null when empty.
ZvObjectPtr<ZvString> textOrNull(const std::string& value) { return value.empty() ? nullptr : zv(value); }

} // namespace

void RecordingLibraryView::setAutoplayStatusText(const ZvString* text)
{
    noteThread("setAutoplayStatusText");
    autoplayStatus = text ? const_cast<ZvString*>(text)->UTF8String() : "(null)";
}

bool RecordingLibraryView::noteThread(const char* operation)
{
    if (std::this_thread::get_id() == guiThread_)
        return true;
    // The counter's old value picks one winner: only the caller that raises it from 0 to 1 stores
    // its name, and later calls just add to the count. The lock covers the string because a test
    // may read it from another thread.
    if (offThreadCalls.fetch_add(1) == 0) {
        std::lock_guard lock(firstOffThreadMutex_);
        firstOffThreadCall_ = operation;
    }
    return false;
}

std::string RecordingLibraryView::firstOffThreadCall() const
{
    std::lock_guard lock(firstOffThreadMutex_);
    return firstOffThreadCall_;
}

// The whole call text, arguments included, serves as the operation name when the thread check
// fails, so firstOffThreadCall can return "setFontSize 12" rather than a bare method name.
void RecordingLibraryView::record(const std::string& call)
{
    // The list is the GUI thread's: a call from elsewhere is only counted.
    if (noteThread(call.c_str()))
        calls.push_back(call);
}

// Searching backwards from position 0 can match only at the very start, so "reload" finds
// "reloadData" and "reloadWaitlist" but not text with that word further in. The order of the calls
// is kept, and an empty prefix returns them all.
std::vector<std::string> RecordingLibraryView::callsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0)
            found.push_back(call);
    return found;
}

ZvObjectPtr<ZvArray> RecordingLibraryView::columnNames()
{
    noteThread("columnNames");
    return ZvArray::array();
}

// Like the other getters here, this leaves no entry in the call list, so tests that compare
// recorded calls aren't disturbed by how often the controller asks. Clearing the field makes the
// view answer null.
ZvObjectPtr<ZvString> RecordingLibraryView::currentPlaylistName()
{
    noteThread("currentPlaylistName");
    return textOrNull(currentList);
}
ZvObjectPtr<ZvString> RecordingLibraryView::focusedStaticListTrackKey()
{
    noteThread("focusedStaticListTrackKey");
    return textOrNull(focusedStaticKey);
}
ZvObjectPtr<ZvString> RecordingLibraryView::focusedTrackKey()
{
    noteThread("focusedTrackKey");
    return textOrNull(focusedKey);
}
ZvObjectPtr<ZvString> RecordingLibraryView::focusedWaitListTrackKey()
{
    noteThread("focusedWaitListTrackKey");
    return textOrNull(focusedWaitKey);
}
ZvObjectPtr<ZvString> RecordingLibraryView::searchText()
{
    noteThread("searchText");
    return textOrNull(search);
}

void RecordingLibraryView::playlistAdded(const ZvString* name, int32_t kind)
{
    record("playlistAdded " + utf8(name) + " " + std::to_string(kind));
}
void RecordingLibraryView::playlistMoved(const ZvString* name, int32_t, const ZvString* destination, bool)
{
    record("playlistMoved " + utf8(name) + " " + utf8(destination));
}
void RecordingLibraryView::playlistRemoved(const ZvString* name) { record("playlistRemoved " + utf8(name)); }
void RecordingLibraryView::selectPlaylistNamed(const ZvString* name)
{
    // Recorded before the callback runs, so any calls the callback causes come after this entry in
    // the list.
    record("selectPlaylistNamed " + utf8(name));
    if (whileSelecting)
        whileSelecting();
}
void RecordingLibraryView::setPlayerFocusColor(int32_t element, uint32_t colour)
{
    record("setPlayerFocusColor " + std::to_string(element) + " " + std::to_string(colour));
}
void RecordingLibraryView::setPreListenTime(const ZvString* text)
{
    record("setPreListenTime");
    preListenTime = text ? utf8(text) : "";
}

void RecordingLibraryView::setScanStatusText(const ZvString* text)
{
    record("setScanStatusText");
    scanStatus = text ? utf8(text) : "";
    // Keeps each text in turn, clears included as "", because scanStatus alone holds just the last
    // one and a short-lived message would be missed.
    scanStatusHistory.push_back(scanStatus);
}

// The test framework runs this once before the first test of a suite, so these two setups aren't
// repeated for each test.
void LibraryControllerTest::SetUpTestSuite()
{
    Accelerate::initializeAccelerate();
    Codecs::initializeCodecStatics();
}

void LibraryControllerTest::SetUp()
{
    // The static counter survives from test to test in one process, giving library1, library2 and
    // so on, so no two of its tests share a library file. The preference has to be set before a
    // test makes its controller.
    static int counter = 0;
    folder = TestHome::path() + "/library" + std::to_string(++counter);
    std::filesystem::create_directories(folder);
    auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
    ASSERT_TRUE(preferences);
    preferences->setObjectForKey(zv(folder).get(), ZvString::stringWithWideChars(u"MusicFolder").get());
    Gui::ZvSetAlertHandler([this](const ZvString* caption, const ZvString* message, bool isError, bool) {
        // The lock lets an alert arrive from a thread other than the test's. A test reading the
        // list while such a thread may still run needs the same lock.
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
    // The handler holds a pointer to this test object, so it must go before the object does. It
    // goes after the pending calls have run, since one of those may still raise an alert that
    // belongs to this test.
    Gui::ZvSetAlertHandler({});
}

ZvObjectPtr<ZvControllerLibrary> LibraryControllerTest::makeController() { return ZvControllerLibrary::create(); }

// False covers both a database that doesn't open and a statement that fails.
bool LibraryControllerTest::sql(const std::string& statement)
{
    auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile()).get());
    return database && database->execute(zv(statement).get());
}

// A failed open, a failed query and a result without rows all give "", so a caller can't tell them
// apart. A null cell object would read as "<null>".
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

// Text that isn't a number reads as 0, so "no row" and a real count of zero look the same. keyOf
// relies on this to report an unknown track as 0.
int LibraryControllerTest::sqlCount(const std::string& query) { return std::atoi(sqlValue(query).c_str()); }

void LibraryControllerTest::makeLibrary(int tracks)
{
    {
        // The inner block drops this controller reference before the rows are inserted over a
        // separate connection. The controller is what creates the tables the inserts need.
        auto controller = makeController();
        ASSERT_TRUE(controller);
    }
    if (tracks > 0) {
        std::ostringstream statement;
        auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile()).get());
        // One transaction around the loop avoids a commit for every row. With tracks = 2 it stores
        // "Track 0" and "Track 1" with the file names track0.mp3 and track1.mp3; only rows are
        // written, no audio files.
        ASSERT_TRUE(database->execute(u"BEGIN"));
        for (int i = 0; i < tracks; ++i)
            ASSERT_TRUE(database->executeWithValues(
                u"insert into tracks (Title,Artist,PathOnly,Filename,Scanned) values (?1,'Artist',?2,?3,0)",
                {zv("Track " + std::to_string(i)), zv(folder), zv("track" + std::to_string(i) + ".mp3")}));
        ASSERT_TRUE(database->execute(u"END"));
    }
}

// Expects a library that makeLibrary has already created. Each statement uses its own connection
// and the first failure ends the method, leaving the earlier changes in place.
void LibraryControllerTest::downgradeLibrary(int minorVersion)
{
    // The indexes go first because SQLite refuses to drop a column that an index still uses.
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
    // Only 0 takes these extra steps; any other number gets the common changes and is then written
    // as the version.
    if (minorVersion == 0) {
        ASSERT_TRUE(sql("alter table metadata drop column TextSearchColumnNames"));
        ASSERT_TRUE(sql("update queries set command='LastPlayed<1' where Name='Older than 1 hour'"));
    }
    ASSERT_TRUE(sql("update metadata set MinorVersion=" + std::to_string(minorVersion)));
}

int LibraryControllerTest::keyOf(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    // Doubles each quote for the SQL literal: "It's.mp3" becomes "It''s.mp3". The search resumes
    // two places on, past both quotes; one place on, it would find the quote just pushed along and
    // never end.
    for (size_t at = name.find('\''); at != std::string::npos; at = name.find('\'', at + 2))
        name.insert(at, 1, '\'');
    std::string folderPart = std::filesystem::path(path).parent_path().string();
    for (size_t at = folderPart.find('\''); at != std::string::npos; at = folderPart.find('\'', at + 2))
        folderPart.insert(at, 1, '\'');
    // Name and folder must both match, so files of the same name in different folders keep
    // separate keys.
    return sqlCount("select Key from tracks where Filename='" + name + "' and PathOnly='" + folderPart + "'");
}

// An unknown track gives an empty grid, since the query then yields "".
std::vector<int32_t> LibraryControllerTest::gridOf(int key)
{
    const std::string hex = sqlValue("select hex(BeatData) from beatgrid where TrackKey=" + std::to_string(key));
    std::vector<int32_t> grid;
    // Eight hex digits are one 32-bit mark; a shorter remainder at the end is ignored.
    for (size_t at = 0; at + 8 <= hex.size(); at += 8) {
        uint32_t value = 0;
        // Bytes are stored lowest first, so they are joined from the fourth back to the first:
        // "00010000" gives 256. Building the value unsigned lets "FFFFFFFF" come out as -1 at the
        // final cast.
        for (int b = 3; b >= 0; --b)
            value = (value << 8) | uint32_t(std::stoul(hex.substr(at + size_t(b) * 2, 2), nullptr, 16));
        grid.push_back(int32_t(value));
    }
    return grid;
}

std::vector<int> LibraryControllerTest::keysFoundBySearch(ZvControllerLibrary* controller, RecordingLibraryView& view,
                                                          const std::string& words)
{
    // Must be set before the event is sent, because the filter takes its words from the view. The
    // view passed in has to be the one this controller uses.
    view.search = words;
    AudioUnit::ZvAudioUnitParameterEvent event{};
    event.parameter = LibraryParameter_ApplySearchFilter;
    event.eventType = 1;
    event.element = 1;
    controller->scheduleParameters(&event, 1);
    auto* list = dynamic_cast<Recordcase::ZvPlaylistLibrary*>(controller->playlist());
    EXPECT_TRUE(list);
    auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile()).get());
    if (!list || !database) return {};
    // Connects the free-text table before the read-only list statement reads it.
    database->memoryTableWithSql(u"select TrackKey from trackSearch where 0");
    // Runs the list's own SQL with its own parameters on this connection, so the result reflects
    // the query the controller built, not a copy of it kept in the test.
    auto table = database->memoryTableWithStoredSql(list->buildListQuery(true).get(), list->listParameters().get());
    EXPECT_TRUE(table) << words;
    std::vector<int> keys;
    for (int32_t row = 0; table && row < table->rowCount(); ++row)
        keys.push_back(table->valueAt(0, row)->intValue());
    // Sorting frees the comparison from the list's current sort order; repeated keys are kept.
    std::sort(keys.begin(), keys.end());
    return keys;
}

namespace {

// True only for exit status 0, so a tool that isn't installed counts as a failure too. Both output
// streams are dropped to keep tool chatter out of the test log.
bool quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a generator script (`arguments` with %s where the WAV it writes goes) and turns its WAV
// into `out` in the format of `extension` (wav, flac, mp3 with an ID3v2.3 tag).
bool generatedTrack(const std::string& arguments, const std::string& out, const std::string& extension)
{
    const std::string wav = out + ".wav";
    std::string command = "/usr/bin/python3 " + arguments;
    // The arguments must contain %s: without it the position is invalid and replace throws. Only
    // the first one is filled in.
    command.replace(command.find("%s"), 2, wav);
    if (!quietly(command))
        return false;
    // Any extension other than wav and flac takes the MP3 branch.
    bool ok = true;
    if (extension == "wav")
        ok = quietly("mv '" + wav + "' '" + out + "'");
    else if (extension == "flac")
        ok = quietly("ffmpeg -y -i '" + wav + "' -c:a flac '" + out + "'");
    else
        ok = quietly("ffmpeg -y -i '" + wav + "' -c:a libmp3lame -b:a 192k -id3v2_version 3 '" + out + "'");
    // Clears the intermediate WAV even when the conversion failed. After a successful move there
    // is nothing left to delete, which remove reports as false rather than as an error.
    std::filesystem::remove(wav);
    return ok;
}

} // namespace

std::string clickTrack(const std::string& folder, double bpm, double seconds, uint32_t sampleRate,
                       const std::string& extension, bool silent)
{
    const std::string script = std::string(TORVEX_SOURCE_DIR) + "/tests/app/library/fixtures/click_track.py";
    // For example, 128 bpm for 30 seconds at 44100 as mp3 is named "click128_30s_44100.mp3".
    // Silence leaves the tempo out because the sox command doesn't use it.
    const std::string name = (silent ? std::string("silence") : "click" + std::to_string(int(bpm))) + "_" +
                             std::to_string(int(seconds)) + "s_" + std::to_string(sampleRate) + "." + extension;
    const std::string path = folder + "/" + name;
    // ID3v2.3: the tag kind the tag writer rewrites.
    const std::string recipe = "click-v3 " + name;
    // The maker writes to the path it is handed, not to the final path in the test's folder.
    const bool made = FixtureCache::made(recipe, path, [&](const std::string& out) {
        if (silent)
            return quietly("sox -n -r " + std::to_string(sampleRate) + " -c 2 '" + out + "' trim 0 " +
                           std::to_string(seconds));
        return generatedTrack("'" + script + "' '%s' " + std::to_string(bpm) + " " + std::to_string(seconds) + " " +
                                  std::to_string(sampleRate) + " " + std::to_string(kClickFirstBeatSeconds),
                              out, extension);
    });
    // A failed build marks the test as failed but still returns the path, so the caller carries on
    // and may fail again on the file.
    EXPECT_TRUE(made) << name;
    return path;
}

std::string kickTrack(const std::string& folder, const std::string& kind, double bpm, double firstBeat,
                      double seconds, uint32_t sampleRate, const std::string& extension, double endBpm,
                      double jitterMs)
{
    const std::string script = std::string(TORVEX_SOURCE_DIR) + "/tests/app/library/fixtures/kick_track.py";
    char first[32];
    // The same rounded text goes into the name and to the script, so both agree on the first beat
    // to the millisecond.
    std::snprintf(first, sizeof first, "%.3f", firstBeat);
    // A drifting tempo and the jitter go after the script's usual arguments, and into the name.
    std::string live;
    // The jitter counts only together with an end tempo; with endBpm at 0 it is ignored.
    if (endBpm > 0.0) {
        char drift[64];
        std::snprintf(drift, sizeof drift, " %.3f %.3f", endBpm, jitterMs);
        live = drift;
    }
    // Turns the extra arguments into a piece of the file name: " 130.000 4.000" becomes
    // "_130.000_4.000", so drifting tracks with other settings get other names.
    std::string tag = live;
    std::replace(tag.begin(), tag.end(), ' ', '_');
    const std::string name = "kick_" + kind + std::to_string(int(bpm)) + "_" + first + tag + "_" +
                             std::to_string(int(seconds)) + "s_" + std::to_string(sampleRate) + "." + extension;
    const std::string path = folder + "/" + name;
    const bool made = FixtureCache::made("kick-v1 " + name, path, [&](const std::string& out) {
        return generatedTrack("'" + script + "' '%s' " + kind + " " + std::to_string(bpm) + " " +
                                  std::to_string(seconds) + " " + std::to_string(sampleRate) + " " + first + live,
                              out, extension);
    });
    EXPECT_TRUE(made) << name;
    return path;
}

// The name holds pitch, length and rate, as in "tone440_5s_44100.wav", and so does the recipe
// built from it.
std::string toneTrack(const std::string& folder, double hz, double seconds, uint32_t sampleRate)
{
    const std::string name = "tone" + std::to_string(int(hz)) + "_" + std::to_string(int(seconds)) + "s_" +
                             std::to_string(sampleRate) + ".wav";
    const std::string path = folder + "/" + name;
    const bool made = FixtureCache::made("tone " + name, path, [&](const std::string& out) {
        return quietly("sox -n -r " + std::to_string(sampleRate) + " -b 16 -c 2 '" + out + "' synth " +
                       std::to_string(seconds) + " sine " + std::to_string(hz) + " vol 0.5");
    });
    EXPECT_TRUE(made) << name;
    return path;
}

int clicksOffTheGrid(const std::vector<int32_t>& grid, double bpm, double seconds, uint32_t sampleRate)
{
    // At 120 bpm and 44100 frames a second the period is 22050 frames, and the first click also
    // falls on frame 22050.
    const double period = 60.0 / bpm * sampleRate;
    const double first = kClickFirstBeatSeconds * sampleRate;
    // Every click has a mark within 512 frames; the marks between the clicks (half beats) are
    // left to the analyser.
    int far = 0;
    // Stops one period before the end, so the last stretch isn't judged. For 10 seconds at 120 bpm
    // and 44100 the limit is 418950, which leaves 18 clicks to check.
    for (double click = first; click < seconds * sampleRate - period; click += period) {
        // The large start value makes every click count as missed when the grid has no marks.
        double nearest = 1e9;
        // The last entry is the closing 0, not a mark, and is skipped; writing i + 1 also keeps an
        // empty grid from wrapping below zero. The sign of a mark is ignored, only its distance
        // from the click matters.
        for (size_t i = 0; i + 1 < grid.size(); ++i)
            nearest = std::min(nearest, std::abs(std::abs(double(grid[i])) - click));
        if (nearest > 512) {
            ++far;
            ADD_FAILURE() << "no mark near the click at " << click << " (nearest " << nearest << " frames off)";
        }
    }
    return far;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives "", the same
// as an empty one.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Call it on the GUI thread, whose queues it empties. The condition is tested before the clock, so
// one that already holds succeeds even with no time allowed, and work done in the last round still
// counts.
bool pumpUntil(const std::function<bool()>& done, double seconds)
{
    const double until = ZvTimeNow() + seconds;
    while (!done()) {
        if (ZvTimeNow() > until)
            return false;
        Gui::ZvDialog::pumpPendingMessages();
        Threads::ZvThread::processPendingMessages();
        // The short sleep gives worker threads time to post their results without this loop using
        // a full core.
        Threads::ZvThread::sleepForTimeInterval(0.002);
    }
    return true;
}
