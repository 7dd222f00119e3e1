// Construction, opening, recovery and upgrade of the library file, destruction.
#include "app/library/ZvControllerLibrary.h"

#include "app/library/ZvControllerLibraryView.h"
#include "app/library/ZvObjectCast.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvAttrDictionary.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvRecordset.h"
#include "library/ZvTrack.h"
#include "platform/PlatformFileLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using Zelvora::Database::ZvDatabase;
using Zelvora::Database::ZvMemoryTable;
using Zelvora::Database::ZvWriteAccess;

namespace {

// A library with a lower major version is refused, both by inspectLibraryFile and by
// upgradeDatabase. Minor versions below currentMinorVersion are upgraded in place instead.
constexpr int32_t supportedMajorVersion = 2;
constexpr int32_t currentMinorVersion = 4;
// Keys per marking statement of the upgrade.
constexpr uint32_t keysPerMarkStatement = 56;
// The pre-listen player's unit code, "stpl".
constexpr uint32_t streamPlayerCode = uint32_t('s') << 24 | uint32_t('t') << 16 | uint32_t('p') << 8 | uint32_t('l');

// Callers pass text(...).get() straight into a call: the temporary holder lives until the end of
// that full expression, so the raw pointer must not be kept in a variable.
ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// The const_cast is there because UTF8String is called on a non-const string. A null result
// becomes an empty string, so callers can build paths from it without a test.
std::string utf8(const ZvString* value)
{
    auto data = const_cast<ZvString*>(value)->UTF8String();
    return data ? std::string(data) : std::string();
}

void alert(const char16_t* caption, const char16_t* message, bool isError)
{
    Gui::ZvRunAlert(text(caption).get(), text(message).get(), isError, false);
}

constexpr char16_t incompatibleText[] =
    u"Database is not compatible with this version of Torvex, delete 'Torvex Library.zvl' and restart application";
constexpr char16_t incompatibleCaption[] = u"Database error!!!";

// What a file found at the library path is, judged without writing to it.
enum class FileKind { Missing, Library, Foreign, Unreadable };

// Tests run from cheapest to most specific, and the first that fails decides the kind.
// openLibraryFile turns away only Foreign: Missing goes on so that a new library can be made, and
// Unreadable goes on so that the recordcase's own attempts lead to the damage messages.
FileKind inspectLibraryFile(const ZvString* path)
{
    struct stat record{};
    // Any stat failure counts as Missing, not just an absent file. A file of zero bytes does too,
    // because SQLite treats it as a new, empty database.
    if (::stat(utf8(path).c_str(), &record) != 0 || record.st_size == 0)
        return FileKind::Missing;
    auto database = ZvDatabase::databaseWithPath(path);
    if (!database)
        return FileKind::Unreadable;
    char error[256] = {};
    // SQLite reads the file's header only when a first statement needs it, so opening alone proves
    // little. Counting the schema rows forces that read, and a file that is no database fails
    // here.
    auto master = database->memoryTableWithSql(text(u"select count(*) from sqlite_master").get(), error, sizeof error);
    if (!master)
        return FileKind::Unreadable;
    if (!database->tableExists(u"metadata"))
        return FileKind::Foreign;
    auto version = database->memoryTableWithSql(u"select MajorVersion,MinorVersion from metadata");
    if (!version || version->rowCount() < 1)
        return FileKind::Foreign;
    // valueAt takes the column first and then the row, so (0, 0) is MajorVersion and (1, 0) would
    // be MinorVersion of the same row.
    auto major = version->valueAt(0, 0);
    if (!major || major->intValue() < supportedMajorVersion)
        return FileKind::Foreign;
    return FileKind::Library;
}

// The side lock could not be made because the folder takes no new file.
bool isWriteRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The library folder: the "MusicFolder" preference, else the user's music folder.
ZvObjectPtr<ZvString> libraryFolder(ZvPreferences* preferences)
{
    // An absent or empty preference falls through to the music directory. That result can itself
    // be unusable, so openLibraryFile still tests the folder for null and zero length.
    auto folder = objectAs<ZvString>(preferences->objectForKey(text(u"MusicFolder").get()));
    if (folder && folder->length() > 0)
        return folder;
    return ZvFileManager::defaultManager()->musicDirectory();
}

} // namespace

// ---- The parameter table

namespace {
// This exceeds what a 32-bit integer can hold. A float of this size moves in steps of 1024, so
// frame counts near the limit are not exact.
constexpr float maximumFrames = 11404800000.0f;
// The row with id 0 and a null name ends the table and must stay last; new parameters go above it.
const ZvParameterTableRow libraryParameterTable[] = {
    {LibraryParameter_Run, u"LibraryParameter_Run", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_Stop, u"LibraryParameter_Stop", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_AddCurrentTrackSelectionToWaitList, u"LibraryParameter_AddCurrentTrackSelectionToWaitList",
     2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_DeleteCurrentTrackSelectionFromWaitList,
     u"LibraryParameter_DeleteCurrentTrackSelectionFromWaitList", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_ApplySearchFilter, u"LibraryParameter_ApplySearchFilter", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_AllTrackSearchPending, u"LibraryParameter_AllTrackSearchPending", 2, 0, 1, 0, 0, 0,
     nullptr},
    {LibraryParameter_TrackStep, u"LibraryParameter_TrackStep", 0, 0, -10, 10, 0, 0, nullptr},
    {LibraryParameter_AutoPlay, u"LibraryParameter_AutoPlay", 0, 0, 0, 2, 0, 0, nullptr},
    {LibraryParameter_MixNow, u"LibraryParameter_MixNow", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_TrackPageStep, u"LibraryParameter_TrackPageStep", 0, 0, -10, 10, 0, 0, nullptr},
    {LibraryParameter_PlayListStep, u"LibraryParameter_PlayListStep", 0, 0, -10, 10, 0, 0, nullptr},
    {LibraryParameter_PlayListExpandCollapseGroup, u"LibraryParameter_PlayListExpandCollapseGroup", 2, 0, 1, 0,
     0, 0, nullptr},
    {LibraryParameter_SortPlaylists, u"LibraryParameter_SortPlaylists", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_Position, u"LibraryParameter_Position", 5, 0, maximumFrames, 0, 0, 0, nullptr},
    {LibraryParameter_FastRev, u"LibraryParameter_FastRev", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_FastFwd, u"LibraryParameter_FastFwd", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_ToggleSmartList, u"LibraryParameter_ToggleSmartList", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_ToggleWaitlist, u"LibraryParameter_ToggleWaitlist", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_FocusTrackList, u"LibraryParameter_FocusTrackList", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_FocusWaitSmartList, u"LibraryParameter_FocusWaitSmartList", 2, 0, 1, 0, 0, 0, nullptr},
    {LibraryParameter_ToggleFocusWaitlistTracks, u"LibraryParameter_ToggleFocusWaitlistTracks", 2, 0, 1, 0, 0,
     0, nullptr},
    {LibraryParameter_TotalFrames, u"LibraryParameter_TotalFrames", 5, 0, maximumFrames, 0, 0, 0, nullptr},
    {0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};
// Counts 22 parameters plus the end row. Adding or removing a row stops the build here until the
// number is changed on purpose.
static_assert(std::size(libraryParameterTable) == 23);
} // namespace

const CLASSINFO* ZvControllerLibrary::classInfo() const { return &classRecord; }

// Sets up only what cannot fail. Everything that can fail, such as the stream player and the
// library file, is left to init, which create() runs right after.
ZvControllerLibrary::ZvControllerLibrary()
    : scanQueuePaths_(ZvMutableArray::arrayWithCapacity(10)),
      scanQueueKeys_(ZvMutableArray::arrayWithCapacity(10)),
      parameters_(libraryParameterTable)
{
}

ZvObjectPtr<ZvPreferences> ZvControllerLibrary::programPreferences()
{
    return ZvPreferences::preferencesForDomain(text(preferencesDomain).get());
}

// Wraps the pointer that init returns rather than the one from new, because init answers a failure
// through ZvFailInit. An object built with new alone has no library open.
ZvObjectPtr<ZvControllerLibrary> ZvControllerLibrary::create()
{
    auto* controller = new ZvControllerLibrary();
    return ZvObjectPtr<ZvControllerLibrary>(controller->init(), ZvAdoptTag{});
}

// The error number matters only when access was refused; for InUse the message names another
// program and the number is ignored. libraryPath_ must be set before the call, since both texts
// quote it.
void ZvControllerLibrary::tellUnwritableLibrary(ZvWriteAccess access, int error) const
{
    auto message = access == ZvWriteAccess::InUse
                       ? ZvString::stringWithFormat(u"Torvex cannot write to its library \"%S\": another program holds "
                                                    u"it.\nClose that program, then start Torvex again.",
                                                    libraryPath_.get())
                       : ZvString::stringWithFormat(u"Torvex cannot write to its library \"%S\": %s.\nAllow writing to "
                                                    u"the file and its folder, then start Torvex again.",
                                                    libraryPath_.get(), Platform::errorText(error).c_str());
    Gui::ZvRunAlert(text(u"Open Torvex database failed!").get(), message.get(), true, false);
}

// Does not return. openLibraryFile relies on that: past its call, the lock is certain to be held.
void ZvControllerLibrary::failLockedLibrary(int error)
{
    auto message =
        ZvString::stringWithFormat(u"Failed with error %d: %s", error, Platform::errorText(error).c_str());
    Gui::ZvRunAlert(text(u"Open Torvex database failed!").get(), message.get(), true, false);
    // _Exit runs no destructors and no atexit handlers. At the point where openLibraryFile calls
    // this, the recordcase has not been opened yet, so no library writes are pending. On POSIX the
    // parent process sees just the low eight bits of the error.
    std::_Exit(error);
}

// Goes through fixed stages: find the folder, take the lock, note the journal, check write access,
// inspect the file, open the recordcase, upgrade the schema, read the preferences. Each stage
// relies on the ones before it, and a false return after the folder checks has already told the
// user why.
bool ZvControllerLibrary::openLibraryFile()
{
    auto preferences = programPreferences();
    if (!preferences)
        return false;
    auto folder = libraryFolder(preferences.get());
    if (!folder || folder->length() == 0)
        return false;
    // The user's music folder is where a new library goes without a word, as on a system that
    // always has one; a home without it gets it now. A chosen folder that is gone is not made
    // again: its library may be on a drive that is not there.
    if (auto chosen = objectAs<ZvString>(preferences->objectForKey(text(u"MusicFolder").get()));
        !chosen || chosen->length() == 0) {
        std::error_code ignored; // a folder that cannot be made is told by the lock below
        std::filesystem::create_directories(std::filesystem::path(utf8(folder.get())), ignored);
    }
    libraryPath_ = folder->stringByAppendingPathComponent(text(ZvLibraryFileName).get());

    // Held while the library is open; the kernel lets it go however the process ends.
    int lockError = 0;
    // Taken before anything looks at the library or its journal. With the lock held, a journal
    // found below cannot belong to another running Torvex that is in the middle of a transaction.
    libraryLock_ = Platform::FileLock::acquire(utf8(libraryPath_.get()) + ".lock", &lockError);
    if (!libraryLock_) {
        // A folder that takes no new file gets the advice about permissions and a normal false
        // return. Other lock errors end the process in failLockedLibrary.
        if (isWriteRefusal(lockError)) {
            tellUnwritableLibrary(ZvWriteAccess::Refused, lockError);
            return false;
        }
        failLockedLibrary(lockError);
    }

    // The journal is looked at now because inspectLibraryFile and the recordcase open the
    // database, and SQLite removes a hot journal once it has rolled it back. Looked at later, a
    // recovery would leave no trace to report.
    auto journalPath = folder->stringByAppendingPathComponent(text(u"Torvex Library.zvl-journal").get());
    struct stat journal{};
    const bool journalExists = ::stat(utf8(journalPath.get()).c_str(), &journal) == 0;
    // An empty journal holds nothing to roll back, so it does not cause the recovery notice. The
    // failure branch below asks only whether a journal existed, whatever its size.
    const bool journalCounts = journalExists && journal.st_size != 0;

    // A sound library that cannot be written would fail to open as if it were damaged.
    int writeError = 0;
    if (const ZvWriteAccess access = ZvDatabase::writeAccess(libraryPath_.get(), &writeError);
        access != ZvWriteAccess::Writable) {
        tellUnwritableLibrary(access, writeError);
        return false;
    }

    // A file that is no library of ours is refused before the recordcase adds its tables to it.
    if (inspectLibraryFile(libraryPath_.get()) == FileKind::Foreign) {
        alert(incompatibleCaption, incompatibleText, true);
        return false;
    }

    recordcase_ = ZvRecordcase::recordcaseWithPath(libraryPath_.get(), recordcaseDelegate());
    if (!recordcase_) {
        // SQLite rolls a hot journal back by itself on opening; a journal is never deleted
        // here, so a file that still fails is left for the user exactly as it was found.
        recordcase_ = ZvRecordcase::recordcaseWithPath(libraryPath_.get(), recordcaseDelegate());
        // Reached when the first open failed. With a journal present, a second failure reports
        // that recovery did not work, and a second success warns that data may be missing. Without
        // a journal, only a second failure is reported; a second success goes on silently.
        if (journalExists) {
            if (!recordcase_) {
                alert(u"Error!!!",
                      u"Database is damaged and the journal failed to recover it, it must be replaced with a backup "
                      u"copy or deleted before Torvex can continue",
                      true);
                return false;
            }
            alert(u"Warning!!!",
                  u"Database might be damaged, but Torvex has tried to recover all information!\n If data is "
                  u"missing, tracks stops loading, beatgrids not showing up, or scans failing, \n you must replace "
                  u"database with a backup copy.",
                  false);
        } else if (!recordcase_) {
            alert(u"Error!!!",
                  u"Database is damaged and must be replaced with a backup copy or deleted before Torvex can continue",
                  true);
            return false;
        }
    } else if (journalCounts) {
        // The first open succeeded although a journal with content was there, so the rollback was
        // done by SQLite without a retry.
        alert(u"Information.", u"Torvex has successfully recovered from database corruption.", false);
    }

    // Has to follow the open, because the upgrade works on the recordcase's own connection. A
    // false result covers any failed upgrade, not just an old major version, and the user sees the
    // same incompatibility text.
    if (!upgradeDatabase()) {
        alert(incompatibleCaption, incompatibleText, true);
        return false;
    }
    // Read last, so the flags are set only for a library that opened and upgraded.
    applyLibraryPreferences(preferences.get());
    return true;
}

void ZvControllerLibrary::applyLibraryPreferences(ZvPreferences* preferences)
{
    // The fallback stands in when the preference has no number. With no preferences stored,
    // AutoScan, TrackLog and DelFromWaitlistOnPlaycountInc are on and SaveToTag is off.
    auto flag = [preferences](const char16_t* name, bool fallback) {
        auto value = objectAs<ZvNumber>(preferences->objectForKey(text(name).get()));
        return value ? value->boolValue() : fallback;
    };
    autoScan_ = flag(u"AutoScan", true);
    saveToTag_ = flag(u"SaveToTag", false);
    trackLog_ = flag(u"TrackLog", true);
    deleteFromWaitlistOnPlayCountIncrease_ = flag(u"DelFromWaitlistOnPlaycountInc", true);
}

// Second half of construction, run once by create(). The library comes before the listener and the
// observers, so a controller whose library failed to open has registered for nothing.
ZvControllerLibrary* ZvControllerLibrary::init()
{
    view_ = nullptr;
    mainThread_ = Threads::ZvThread::currentThread();

    // Made before openLibraryFile, whose call is skipped by the short circuit when there is no
    // player. A missing audio unit therefore takes no lock and shows no library message.
    streamPlayer_ = AudioUnit::ZvAudioUnit::audioUnitWithType(streamPlayerCode, 0, nullptr);
    if (!streamPlayer_ || !openLibraryFile())
        return ZvFailInit(this);

    streamFormat_ = Audio::kZvDefaultStreamDescription;
    samplePeriod_ = 1.0f / float(streamFormat_.sampleRate);
    renderBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(streamFormat_, 0);

    eventListener_ = ZvObjectPtr<AudioUnit::ZvAudioUnitEventListener>(
        AudioUnit::ZvAudioUnitEventListener::create()->init(true), ZvAdoptTag{});
    // Without a listener the controller still starts, but none of the events below are watched.
    if (eventListener_) {
        // Registers one event with the controller as the argument handed back to it. The
        // destructor undoes these registrations with removeAllEventTypes before the controller
        // goes away.
        auto watch = [this](uint32_t kind, AudioUnit::ZvAudioUnit* unit, uint32_t id) {
            AudioUnit::ZvAudioUnitEvent type{kind, unit, id, 0, 0, 0};
            eventListener_->addEventType(&type, this);
        };
        watch(AudioUnit::kZvAudioUnitEventPropertyChange, streamPlayer_.get(), 9001);
        watch(AudioUnit::kZvAudioUnitEventParameterChange, streamPlayer_.get(), 2);
        watch(AudioUnit::kZvAudioUnitEventParameterChange, streamPlayer_.get(), 3);
        // The controller is an audio unit itself and here listens to its own property and
        // parameters, so a change made from outside reaches it by the same route as the stream
        // player's events.
        watch(AudioUnit::kZvAudioUnitEventPropertyChange, this, LibraryProperty_CasePlayerTrack);
        // Just these six parameters are watched. A new one that must be reacted to through the
        // listener has to be added to this list as well as to the parameter table.
        for (uint32_t id : {LibraryParameter_TrackStep, LibraryParameter_Run, LibraryParameter_Stop, LibraryParameter_FastRev, LibraryParameter_FastFwd, LibraryParameter_AutoPlay})
            watch(AudioUnit::kZvAudioUnitEventParameterChange, this, id);
    }

    auto* center = ZvNotificationCenter::defaultCenter();
    for (const char16_t* name :
         {u"recordcaseDropFiles", u"ZvThemeChanged", u"ZvUpdatePlayLog", u"ZvUpdateTimer", u"MissingFileScanDone",
          u"ZvStreamPlayerLoadReady", u"ZvProgressMessage"})
        center->addObserver(this, text(name).get(), nullptr);
    // Registered with the stream player as its object, while the other notifications pass null
    // there.
    center->addObserver(this, text(u"ZvPlayerTrackEnded").get(), streamPlayer_.get());
    for (const char16_t* name :
         {u"ZvAutoPlayedTrackEnded", u"ZvTracksKeyListRequestedComplete", u"ZvTracksKeyListEntireListComplete"})
        center->addObserver(this, text(name).get(), nullptr);

    // Read after openLibraryFile has finished the upgrade, since that can add the Flags column to
    // tracks. Types and names come from the same table and belong together by index.
    trackFieldTypes_ = recordcase_->columnTypes(text(u"tracks").get());
    trackFieldNames_ = recordcase_->columnNames(text(u"tracks").get());
    return this;
}

// Cuts off the sources of callbacks first, then saves, then stops the playlist workers. All of it
// happens in the body, while the members are still alive.
ZvControllerLibrary::~ZvControllerLibrary()
{
    // A scanner still running here would call into a half-destroyed controller.
    stopScanner();
    if (eventListener_)
        eventListener_->removeAllEventTypes();
    eventListener_ = nullptr;
    if (auto* center = ZvNotificationCenter::defaultCenter())
        center->removeObserver(this, nullptr, nullptr);
    // Must stay in the destructor body, where the members that saving may need still exist.
    // Settings that were not changed are not written.
    if (settingsDirty_)
        saveSettings(text(u"Library").get());
    // The list can be null, for instance when init failed before any playlists were made. Each
    // worker is stopped before the models are released with the members.
    if (playlistModels_)
        for (uint32_t i = 0; i < playlistModels_->count(); ++i)
            static_cast<ZvPlaylist*>(playlistModels_->objectAtIndex(i))->stopWorker();
}

// ---- Schema upgrade

bool ZvControllerLibrary::upgradeDatabase()
{
    if (!recordcase_)
        return false;
    auto database = recordcase_->database();
    if (!database)
        return false;
    auto version = database->memoryTableWithSql(u"select MajorVersion,MinorVersion from metadata");
    if (!version || version->rowCount() < 1)
        return false;
    // Repeats the test of inspectLibraryFile, which lets Missing and Unreadable files through
    // without having seen a version.
    if (version->valueAt(0, 0)->intValue() < supportedMajorVersion)
        return false;
    const int32_t minor = version->valueAt(1, 0)->intValue();
    // A library at the current minor version, or a higher one, is left untouched and counts as a
    // success.
    if (minor >= currentMinorVersion)
        return true;

    // One transaction on the library's own connection: the upgrade lands whole or the file
    // keeps its old version. Statements that only find their work already done pass.
    bool good = database->execute(u"BEGIN");
    // Once a statement fails, good stays false and later calls do nothing, so the steps below need
    // no tests of their own. Three SQLite messages are accepted: a trigger to drop that is not
    // there, an object that already exists, and a column that was already added. They are matched
    // by their text.
    auto run = [&](const ZvString* sql) {
        if (!good)
            return;
        char error[512] = {};
        if (database->executeWithCallback(nullptr, sql, nullptr, error, sizeof error))
            return;
        if (std::strstr(error, "no such trigger") || std::strstr(error, "already exists") ||
            std::strstr(error, "duplicate column"))
            return;
        good = false;
    };
    auto runText = [&](const char16_t* sql) { run(text(sql).get()); };

    // The steps add up by starting version. Minor 0 runs everything, 1 starts at the
    // TextSearchColumnNames column, 2 starts at the delete trigger, and 3 runs only the part after
    // it.
    if (minor == 0) {
        runText(u"update queries set command='LastPlayed<datetime([[_x22_]]now[[_x22_]],[[_x22_]]localtime[[_x22_]],"
                u"[[_x22_]]+3.5 seconds[[_x22_]],[[_x22_]]-60 minutes[[_x22_]])  and LastPlayed<>[[_x22_]][[_x22_]] "
                u"and PlayCount<>0' where name='Older than 1 hour'");
        runText(u"update queries set LastCountTimeStamp=''where Name='Older than 1 hour'");
        runText(u"update queries set command='scanned=1 or key in (select tracks.key from tracks,beatgrid WHERE "
                u"tracks.key=beatgrid.trackkey)' where name='Scanned'");
        runText(u"update queries set LastCountTimeStamp=''where Name='Scanned'");
        runText(u"update queries set command='scanned=0 and not key in (select tracks.key from tracks,beatgrid "
                u"WHERE tracks.key=beatgrid.trackkey)' where name='Unscanned'");
        runText(u"update queries set LastCountTimeStamp=''where Name='Unscanned'");
    }
    if (minor <= 1)
        runText(u"ALTER TABLE metaData ADD TextSearchColumnNames TEXT DEFAULT ''");
    if (minor <= 2) {
        // The drop is essential: if the old trigger stayed, the CREATE below would fail with
        // "already exists", which run accepts, and the old trigger body would silently remain in
        // use.
        run(ZvString::stringWithFormat(u"Drop trigger %s", "triggerTrackDelete").get());
        // Deleting a track removes its rows from six tables. A new table that refers to tracks by
        // TrackKey needs its own DELETE in this trigger, or its rows are left behind.
        runText(u"CREATE TRIGGER triggerTrackDelete DELETE ON tracks BEGIN DELETE FROM cues WHERE TrackKey = "
                u"old.Key;DELETE FROM beatgrid WHERE TrackKey = old.Key;DELETE FROM staticlists WHERE TrackKey = "
                u"old.Key;DELETE FROM trackSearch WHERE TrackKey = old.Key;DELETE FROM loglist WHERE TrackKey = "
                u"old.Key;DELETE FROM waitlist WHERE TrackKey = old.Key;END");
    }

    if (findProgressOwner())
        showProgress(text(u"Updating database").get(), false, false);
    updateProgress(text(u"Please wait (starting)... ").get(), 0);
    // Dropping triggerTrackUpdate here, ahead of the marking below, keeps it from firing for every
    // track that gets scanned=1. A missing trigger or an existing Flags column does not stop the
    // list.
    for (const char16_t* sql :
         {u"drop trigger triggerTrackUpdate", u"drop trigger triggerTrackInsert",
          u"update queries set command='scanned=1',Type=16 where Type=17 AND (name='Scanned' OR name like "
          u"'%/Scanned')",
          u"update queries set LastCountTimeStamp='' where Type=17 AND (name='Scanned' OR name like '%/Scanned')",
          u"ALTER TABLE tracks ADD Flags INTEGER(2) DEFAULT 0", u"CREATE INDEX tracksFlagsAsc ON tracks (Flags asc)",
          u"CREATE INDEX tracksFlagsDesc ON tracks (Flags desc)", u"ALTER TABLE loglist ADD Flags INTEGER(2) DEFAULT 0",
          u"CREATE INDEX loglistFlagsAsc ON tracks (Flags asc)", u"CREATE INDEX loglistFlagsDesc ON tracks (Flags desc)"})
        runText(sql);

    // Tracks with a beat grid count as analysed: mark them in statements of 56 keys.
    if (good) {
        // The result is held in memory, so changing scanned in the loop does not disturb the rows
        // being read. A track with several beatgrid rows appears several times, which is harmless
        // inside an IN list.
        auto analysed =
            database->memoryTableWithSql(u"select tracks.key from tracks,beatgrid WHERE scanned=0 and tracks.key=beatgrid.trackkey");
        if (analysed) {
            const uint32_t rows = analysed->rowCount();
            auto statement = ZvMutableString::stringWithCapacity(2048);
            // Counts the keys in the statement being built. With 200 rows, full statements run at
            // rows 55, 111 and 167, and the last 32 keys are left for the statement after the
            // loop.
            uint32_t inStatement = 0;
            for (uint32_t row = 0; row < rows && good; ++row) {
                const int32_t trackKey = analysed->valueAt(0, row)->intValue();
                // The first key starts a fresh statement and has no comma before it; later keys
                // add their own. setString also discards the statement that was run before.
                if (inStatement == 0) {
                    statement->setString(text(u"update tracks set scanned=1 where key in (").get());
                    statement->appendFormat(u"%d", trackKey);
                } else {
                    statement->appendFormat(u",%d", trackKey);
                }
                if (++inStatement == keysPerMarkStatement) {
                    statement->appendFormat(u")");
                    // The row number is zero-based and the percentage is cut to a whole number: at
                    // row 55 of 200 the text reads "55 of 200" and the bar gets 27.
                    updateProgress(ZvString::stringWithFormat(u"Track: %d of %d ", int32_t(row), int32_t(rows)).get(),
                                   int32_t(double(row) / double(rows) * 100.0));
                    Threads::ZvThread::yield();
                    run(statement.get());
                    inStatement = 0;
                }
            }
            // Runs the last, shorter statement. When the row count is a multiple of 56 the counter
            // is already 0 and there is nothing left to send.
            if (inStatement > 0) {
                statement->appendFormat(u")");
                run(statement.get());
            }
            updateProgress(text(u"Please wait (almost done)... ").get(), 100);
        }
    }

    if (good) {
        recordcase_->rebuildFreeTextIndex();
        // SQLite can roll a transaction back by itself on some errors. If that happened during the
        // rebuild, later statements would commit one by one, and the new version number could be
        // stored without the work it stands for.
        good = database->isInTransaction();
    }
    if (good) {
        // max() over an empty table gives one row with no value, so lastRow stays 0 and the new
        // queries get rows 1 and 2. With a highest row of 17 they get 18 and 19.
        auto highest = database->memoryTableWithSql(ZvString::stringWithFormat(u"select max(%s) from %S", "Row", u"queries").get());
        int32_t lastRow = 0;
        if (highest && highest->rowCount() > 0)
            if (auto cell = highest->valueAt(0, 0))
                lastRow = cell->intValue();
        good = recordcase_->insertDefaultQuery(2, lastRow + 1) && recordcase_->insertDefaultQuery(3, lastRow + 2) &&
               database->isInTransaction();
    }
    runText(u"update queries set command='scanned=0',Type=16 where Type=17 AND (name='Unscanned' OR name like "
            u"'%/Unscanned')");
    runText(u"update queries set LastCountTimeStamp='' where Type=17 AND (name='Unscanned' OR name like "
            u"'%/Unscanned')");
    // Written inside the same transaction as the schema changes, so a rollback takes the new
    // number back too and the next start tries the whole upgrade again.
    run(ZvString::stringWithFormat(u"update metadata set MinorVersion=%d", currentMinorVersion).get());
    // Clears waitlist entries whose track no longer exists. The delete trigger above handles this
    // only for tracks deleted from now on.
    runText(u"delete from waitlist where TrackKey not in (select key from tracks)");

    if (good)
        good = database->execute(u"END");
    else if (database->isInTransaction())
        database->execute(u"ROLLBACK");
    // Reached on success and failure alike, so the progress display is gone before openLibraryFile
    // shows its message.
    closeProgress();
    return good;
}
