// Finding, locking, opening, recovering and upgrading the library file.
#include "tests/app/library/LibraryControllerFixture.h"
#include "tests/support/TestHome.h"

#include "foundation/ZvPreferences.h"
#include "gui/ZvAlert.h"
#include "library/ZvDatabase.h"
#include "platform/PlatformFileLock.h"

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Zelvora;

namespace {

constexpr const char* incompatibleText =
    "Database is not compatible with this version of Torvex, delete 'Torvex Library.zvl' and restart application";

// Replaces whatever the file held. Empty bytes still create the file, which the tests use for an
// empty journal, a lock file and the probe.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes no SQLite takes for a database.
std::string garbage()
{
    std::string bytes(8192, '\0');
    // A fixed formula gives the same bytes on each run: 13, 151, 38 and so on. An SQLite file
    // starts with the letter S, so the header already fails to match.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919u + 13u) % 251u);
    return bytes;
}

// `error` is an errno value. Its wording comes from the same platform call as the program's, so
// the comparison does not depend on how the system phrases it.
std::string unwritableText(const std::string& file, int error)
{
    return "Torvex cannot write to its library \"" + file + "\": " + Platform::errorText(error) +
           ".\nAllow writing to the file and its folder, then start Torvex again.";
}

// A user who owns nothing of the test's: the permission cases are only real for such a user,
// since root writes any file.
uid_t unprivilegedUser()
{
    // Falls back to a fixed number on systems without such an account. The caller uses the result
    // as group id too.
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

// What a child process saw that opened the library as an unprivileged user, with its own
// preferences naming `libraryFolder`: its alerts ("caption|message|error" each), then "opened"
// or "refused"; "privileged" when it could still write `probe`, a file made read-only for it.
std::vector<std::string> openAsUnprivilegedUser(const std::string& base, const std::string& libraryFolder,
                                                const std::string& probe)
{
    int report[2];
    if (pipe(report) != 0)
        return {"no pipe"};
    // The work runs in a child because giving up root cannot be undone, and because the changed
    // environment, preferences and alert handler must not reach the tests that follow.
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        auto send = [&report](const std::string& line) {
            // Each record ends with a separator character instead of a line break, since the alert
            // texts contain line breaks themselves.
            const std::string record = line + '\x1e';
            (void)!write(report[1], record.data(), record.size());
        };
        // A run without root keeps its own user. For root the order matters: groups first, then
        // the group id, the user id last, because after setuid the process may no longer change
        // its groups.
        if (geteuid() == 0) {
            const uid_t user = unprivilegedUser();
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
                send("setuid failed");
                _exit(1);
            }
        }
        // The probe has mode 0444, so a process that may write it ignores permissions, and the
        // read-only cases would prove nothing for it.
        if (::access(probe.c_str(), W_OK) == 0) {
            send("privileged");
            _exit(1);
        }
        ::setenv("HOME", base.c_str(), 1);
        ::setenv("TMPDIR", base.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        // Comes after HOME and XDG_CONFIG_HOME point into `base`, which belongs to the new user,
        // so the folder setting is not written to the test's own home.
        auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
        if (!preferences || !preferences->setObjectForKey(ZvString::stringWithUTF8String(libraryFolder.c_str()).get(),
                                                          ZvString::stringWithWideChars(u"MusicFolder").get())) {
            send("no preferences");
            _exit(1);
        }
        Gui::ZvSetAlertHandler([&send](const ZvString* caption, const ZvString* message, bool isError, bool) {
            send(QString::fromUtf16(caption->wideChars(), caption->length()).toStdString() + "|" +
                 QString::fromUtf16(message->wideChars(), message->length()).toStdString() + "|" +
                 (isError ? "error" : "info"));
            return true;
        });
        // Alerts are sent while create() runs, so the verdict is the last record. If create()
        // ended the process itself, there would be no verdict at all.
        send(ZvControllerLibrary::create() ? "opened" : "refused");
        // Leaves without running the exit handlers and static destructors copied from the test
        // process, which would otherwise run a second time here.
        _exit(0);
    }
    // The parent's copy of the write end must go, or the read loop below would never see the end
    // of the data.
    close(report[1]);
    std::string all;
    char buffer[512];
    // Reads to the end before waiting for the child. The other way round, a child blocked on a
    // full pipe and a waiting parent would hold each other up.
    for (ssize_t length; (length = read(report[0], buffer, sizeof buffer)) > 0;)
        all.append(buffer, size_t(length));
    close(report[0]);
    waitpid(child, nullptr, 0);
    std::vector<std::string> lines;
    // Takes complete records, so "a|b|error" and "refused", each with its separator, give two
    // lines. Text after the last separator is dropped, and a child that sent nothing gives an
    // empty list.
    for (size_t start = 0, end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    return lines;
}

} // namespace

TEST_F(LibraryControllerTest, MissingFileIsCreatedAtCurrentVersionWithoutABox)
{
    // No makeLibrary() comes first, so the controller has to create the file itself.
    auto controller = makeController();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(std::filesystem::exists(libraryFile()));
    EXPECT_EQ(sqlValue("select MajorVersion||'.'||MinorVersion from metadata"), "2.4");
    EXPECT_EQ(sqlValue("select count(*) from queries where Name='Autoplay excluded'"), "1");
    // Lists the upgrade adds are not added twice to a new file.
    EXPECT_EQ(sqlCount("select count(*) from queries where Name='Logged Tracks (No autoplay)'"), 1);
}

TEST_F(LibraryControllerTest, AHomeWithoutAMusicFolderGetsOneAndANewLibraryWithoutABox)
{
    // A fresh account often has no music folder yet; the library goes there all the same.
    const std::string music = TestHome::path() + "/fresh-account/Music";
    ASSERT_FALSE(std::filesystem::exists(music));
    const char* const previous = std::getenv("XDG_MUSIC_DIR");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string kept = previous ? previous : "";
    ::setenv("XDG_MUSIC_DIR", music.c_str(), 1);
    auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
    ASSERT_TRUE(preferences);
    // Clears the configured folder, so the place of the library has to follow from XDG_MUSIC_DIR.
    preferences->setObjectForKey(nullptr, ZvString::stringWithWideChars(u"MusicFolder").get());

    auto controller = makeController();
    ::setenv("XDG_MUSIC_DIR", kept.c_str(), 1);

    EXPECT_TRUE(controller);
    // The text after << is evaluated only when the check fails, and then there is an alert, so
    // front() has an element to read.
    EXPECT_TRUE(alerts.empty()) << alerts.front().message;
    EXPECT_TRUE(std::filesystem::exists(music + "/Torvex Library.zvl"));
}

TEST_F(LibraryControllerTest, EmptyJournalBesideAGoodLibraryShowsNothing)
{
    makeLibrary(3);
    // SQLite does not take an empty journal for one that needs a rollback, so the mere presence of
    // the file must not bring up the recovery message.
    writeFile(journalFile(), "");
    auto controller = makeController();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LibraryControllerTest, HotJournalOfAKilledWriterIsRolledBackWithInformationBox)
{
    makeLibrary(10);
    // A child writes a large transaction with a tiny cache, so pages spill into the file
    // before the commit, and is killed in the middle of it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child opens its own connection after the fork, as an SQLite connection must not be
        // carried across one.
        auto database = Database::ZvDatabase::databaseWithPath(
            ZvString::stringWithUTF8String(libraryFile().c_str()).get());
        // With room for two pages in the cache, 400 rows of 2000 characters, some 800,000 bytes,
        // cannot stay in memory. Changed pages reach the library file while the journal still
        // holds the old ones.
        bool ok = database && database->execute(u"PRAGMA cache_size=2") && database->execute(u"BEGIN") &&
                  database->execute(u"delete from tracks");
        for (int i = 0; ok && i < 400; ++i)
            ok = database->executeWithValues(u"insert into tracks (Title,PathOnly,Filename) values (?1,'/x',?2)",
                                             {ZvString::stringWithUTF8String(std::string(2000, 'x').c_str()),
                                              ZvString::stringWithUTF8String(std::to_string(i).c_str())});
        const char state = ok ? 'y' : 'n';
        (void)!write(ready[1], &state, 1);
        // Keeps the transaction open until the kill. Returning from here would close the database
        // in order and leave nothing to recover.
        pause();
        _exit(0);
    }
    char state = 0;
    // Blocks until the child has written its rows; killing it earlier could leave no journal or an
    // untouched file.
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');
    kill(child, SIGKILL);
    // Once the child is reaped its file locks are gone, so the controller meets an abandoned
    // journal and not a busy database.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_GT(std::filesystem::file_size(journalFile()), 0u) << "the child left no hot journal";

    auto controller = makeController();
    ASSERT_TRUE(controller);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].caption, "Information.");
    EXPECT_EQ(alerts[0].message, "Torvex has successfully recovered from database corruption.");
    EXPECT_FALSE(alerts[0].isError);
    // Releases the controller before the file is checked from outside. Ten rows mean that neither
    // the delete nor the inserts of the killed transaction remain.
    controller = nullptr;
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 10) << "the killed transaction was not rolled back";
    EXPECT_EQ(sqlValue("pragma integrity_check"), "ok");
}

TEST_F(LibraryControllerTest, DamagedFileIsLeftAsFoundWithTheDamageText)
{
    struct Case
    {
        bool journal;
        const char* message;
    };
    // Both cases use the same damaged library. The journal beside it decides which text appears,
    // as the second one adds that the journal failed to recover the file.
    const Case cases[] = {
        {false, "Database is damaged and must be replaced with a backup copy or deleted before Torvex can continue"},
        {true, "Database is damaged and the journal failed to recover it, it must be replaced with a backup copy or "
               "deleted before Torvex can continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.journal ? "with journal" : "without journal");
        // The rounds share the fixture's list, and the check for exactly one alert would otherwise
        // count the one from the round before.
        alerts.clear();
        std::string garbage(8192, '\0');
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919u + 13u) % 251u);
        writeFile(libraryFile(), garbage);
        // A journal SQLite does not take for hot (its first byte is zero) stays as it is.
        const std::string journal = std::string(1, '\0') + std::string(600, 'j');
        if (c.journal)
            writeFile(journalFile(), journal);
        else
            std::filesystem::remove(journalFile());

        auto controller = makeController();
        EXPECT_FALSE(controller);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].caption, "Error!!!");
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_TRUE(alerts[0].isError);
        // Compared byte for byte, since a user may still want to rescue something from the file.
        // Neither opening it nor refusing it may change it.
        EXPECT_EQ(fileBytes(libraryFile()), garbage);
        if (c.journal) {
            ASSERT_TRUE(std::filesystem::exists(journalFile())) << "the journal was deleted";
            EXPECT_EQ(fileBytes(journalFile()), journal);
        }
    }
}

TEST_F(LibraryControllerTest, ForeignDatabaseAndOldMajorVersionAreRefusedUntouched)
{
    // The first file has no metadata table at all. The second has one and gets version 1.9 below;
    // its minor number is above the current 4, so the refusal has to rest on the major number.
    const char* const setups[] = {
        "create table notes (Key integer primary key, Text text)",
        "create table metadata (MajorVersion integer, MinorVersion integer)",
    };
    for (const char* setup : setups) {
        SCOPED_TRACE(setup);
        alerts.clear();
        // Each setup needs a file of its own. Otherwise the metadata table would be added to the
        // notes database of the first round.
        std::filesystem::remove(libraryFile());
        ASSERT_TRUE(sql(setup));
        if (std::string(setup).find("metadata") != std::string::npos) {
            ASSERT_TRUE(sql("insert into metadata values (1, 9)"));
        }
        // Taken after the setup statements, so that any difference later comes from the
        // controller.
        const std::string before = fileBytes(libraryFile());

        auto controller = makeController();
        EXPECT_FALSE(controller);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].caption, "Database error!!!");
        EXPECT_EQ(alerts[0].message, incompatibleText);
        EXPECT_EQ(fileBytes(libraryFile()), before) << "the refused file was written to";
    }
}

TEST_F(LibraryControllerTest, UpgradeFromMinorThreeAndZeroEndsAtCurrentVersion)
{
    for (int minor : {3, 0}) {
        SCOPED_TRACE("from 2." + std::to_string(minor));
        // The second round starts from a new library, as the first one left its file upgraded.
        std::filesystem::remove(libraryFile());
        makeLibrary(4);
        downgradeLibrary(minor);
        // Two gridded tracks still unmarked, and a wait-list entry of a track that is gone.
        ASSERT_TRUE(sql("insert into beatgrid (TrackKey,BeatData) values (1, x'00000000')"));
        ASSERT_TRUE(sql("insert into beatgrid (TrackKey,BeatData) values (3, x'00000000')"));
        ASSERT_TRUE(sql("insert into waitlist (TrackKey,RowPosition) values (2,1)"));
        ASSERT_TRUE(sql("insert into waitlist (TrackKey,RowPosition) values (999,2)"));
        // Read before the upgrade, because the two lists it adds must go to the end in a fixed
        // order. With a highest row of 20 they land on 21 and 22.
        const int highestRow = sqlCount("select max(Row) from queries");
        alerts.clear();

        auto controller = makeController();
        ASSERT_TRUE(controller);
        EXPECT_TRUE(alerts.empty());
        controller = nullptr;

        EXPECT_EQ(sqlValue("select MinorVersion from metadata"), "4");
        EXPECT_EQ(sqlCount("select count(*) from pragma_table_info('tracks') where name='Flags'"), 1);
        EXPECT_EQ(sqlCount("select count(*) from pragma_table_info('loglist') where name='Flags'"), 1);
        EXPECT_EQ(sqlCount("select count(*) from pragma_table_info('metadata') where name='TextSearchColumnNames'"), 1);
        for (const char* index : {"tracksFlagsAsc", "tracksFlagsDesc", "loglistFlagsAsc", "loglistFlagsDesc"})
            EXPECT_EQ(sqlCount(std::string("select count(*) from sqlite_master where type='index' and name='") +
                               index + "'"),
                      1)
                << index;
        // The upgrade drops the update and insert triggers but must keep the delete trigger, which
        // is checked next.
        EXPECT_EQ(sqlCount("select count(*) from sqlite_master where type='trigger' and name in "
                           "('triggerTrackUpdate','triggerTrackInsert')"),
                  0);
        EXPECT_EQ(sqlCount("select count(*) from sqlite_master where type='trigger' and name='triggerTrackDelete'"), 1);
        EXPECT_EQ(sqlValue("select Type||' '||Command from queries where Name='Scanned'"), "16 scanned=1");
        EXPECT_EQ(sqlValue("select Type||' '||Command from queries where Name='Unscanned'"), "16 scanned=0");
        EXPECT_EQ(sqlValue("select Row from queries where Name='Logged Tracks (No autoplay)'"),
                  std::to_string(highestRow + 1));
        EXPECT_EQ(sqlValue("select Row from queries where Name='Autoplay excluded'"), std::to_string(highestRow + 2));
        // Tracks 1 and 3 have a beat grid and become marked; 2 and 4 stay unmarked. In the wait
        // list the entry for 999 goes, since no such track exists, and the one for track 2 stays.
        EXPECT_EQ(sqlValue("select group_concat(Key) from tracks where Scanned=1"), "1,3");
        EXPECT_EQ(sqlValue("select group_concat(TrackKey) from waitlist"), "2");
        // The stored command is rewritten for a file from 2.0 and left alone for one from 2.3, so
        // the same query is checked in opposite directions.
        if (minor == 0)
            EXPECT_NE(sqlValue("select Command from queries where Name='Older than 1 hour'").find("[[_x22_]]now"),
                      std::string::npos);
        else
            EXPECT_EQ(sqlValue("select Command from queries where Name='Older than 1 hour'").find("[[_x22_]]"),
                      std::string::npos)
                << "a 2.3 file keeps its list commands";
    }
}

TEST_F(LibraryControllerTest, FailingLastUpgradeStatementKeepsTheOldVersion)
{
    makeLibrary(2);
    downgradeLibrary(3);
    // Lets the upgrade get as far as writing the new version and fails there. RAISE(ABORT) undoes
    // just the failing statement and leaves the transaction open, so the earlier changes disappear
    // only if the upgrade rolls back itself.
    ASSERT_TRUE(sql("CREATE TRIGGER refuseVersion BEFORE UPDATE OF MinorVersion ON metadata BEGIN "
                    "SELECT RAISE(ABORT, 'refused'); END"));
    auto controller = makeController();
    EXPECT_FALSE(controller);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].caption, "Database error!!!");
    EXPECT_EQ(sqlValue("select MinorVersion from metadata"), "3");
    EXPECT_EQ(sqlCount("select count(*) from pragma_table_info('tracks') where name='Flags'"), 0)
        << "the upgrade's earlier statements were not rolled back";
    // The upgrade drops this trigger, so finding it again shows that dropped objects come back as
    // well as added columns going away.
    EXPECT_EQ(sqlCount("select count(*) from sqlite_master where name='triggerTrackUpdate'"), 1);
}

TEST_F(LibraryControllerTest, GriddedTracksAreMarkedFiftySixKeysAStatement)
{
    // One track more than fits in a statement of 56 keys, the smallest library that needs a second
    // one.
    makeLibrary(57);
    downgradeLibrary(3);
    ASSERT_TRUE(sql("insert into beatgrid (TrackKey,BeatData) select Key, x'00000000' from tracks"));
    // Each marked row notes whether track 57 was still unmarked when it was marked.
    ASSERT_TRUE(sql("create table markLog (TrackKey integer, LastStillUnmarked integer)"));
    // The old.Scanned=0 condition logs a track when it changes and not when it is marked again.
    // The trigger runs after the update, so track 57 sees itself as already marked; the count
    // below therefore leaves it out.
    ASSERT_TRUE(sql("CREATE TRIGGER logMarks AFTER UPDATE OF Scanned ON tracks WHEN new.Scanned=1 AND old.Scanned=0 "
                    "BEGIN INSERT INTO markLog VALUES (new.Key, (select Scanned=0 from tracks where Key=57)); END"));
    // A main frame, so that the upgrade shows its progress; the texts it shows are sampled each
    // time the dialog takes its messages.
    QWidget mainFrame;
    Gui::ZvSetAlertOwner(&mainFrame);
    std::vector<std::string> shown;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&shown] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "dialog104")
                if (auto* label = widget->findChild<QLabel*>("item1017")) {
                    const std::string text = label->text().toStdString();
                    // The same text is sampled many times while it stands in the dialog. Skipping
                    // repeats makes the counts below count changes of the text and not timer
                    // ticks.
                    if (shown.empty() || shown.back() != text)
                        shown.push_back(text);
                }
    });
    // An interval of zero fires whenever events are processed, so a text shown for a single round
    // of messages is still caught.
    sampler.start(0);
    auto controller = makeController();
    sampler.stop();
    // The owner is a local widget, so the pointer is taken back before the test can return through
    // a failed ASSERT.
    Gui::ZvSetAlertOwner(nullptr);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(mainFrame.isEnabled()) << "the main frame stayed disabled after the upgrade";
    EXPECT_FALSE(controller->progressDialog().isWindow());
    // The full statement of 56 keys shows this text once, and the remaining single track shows
    // none, so it is also the only text that starts with "Track:".
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Track: 55 of 57 "), 1);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::string& t) { return t.rfind("Track:", 0) == 0; }),
              1);
    controller = nullptr;
    EXPECT_EQ(sqlCount("select count(*) from tracks where Scanned=1"), 57);
    // The 56 other tracks must each have been marked while track 57 was still waiting.
    EXPECT_EQ(sqlCount("select count(*) from markLog where TrackKey<57 and LastStillUnmarked=1"), 56);
    EXPECT_EQ(sqlCount("select count(*) from markLog where TrackKey=57"), 1);
}

TEST_F(LibraryControllerTest, SecondProcessHoldingTheLockEndsWithTheErrorCode)
{
    makeLibrary();
    // Must stay alive until the child has ended, because it holds the lock the child is to run
    // into.
    auto holder = makeController();
    ASSERT_TRUE(holder);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child has its own copy of the fixture's alert list, so the text has to come back
        // through the pipe.
        Gui::ZvSetAlertHandler([&report](const ZvString* caption, const ZvString* message, bool isError, bool) {
            const std::string line = QString::fromUtf16(caption->wideChars(), caption->length()).toStdString() + "|" +
                                     QString::fromUtf16(message->wideChars(), message->length()).toStdString() + "|" +
                                     (isError ? "error" : "info");
            (void)!write(report[1], line.data(), line.size());
            return true;
        });
        // Expected not to return: on a held lock the program ends with the error number as its
        // exit code. If it did return, the 0 below would fail the check in the parent.
        ZvControllerLibrary::create();
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    waitpid(child, &status, 0);
    char buffer[512] = {};
    // One byte less than the buffer, which starts zeroed, so the text stays terminated when it is
    // turned into a string.
    const ssize_t length = read(report[0], buffer, sizeof buffer - 1);
    close(report[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EWOULDBLOCK);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(buffer), "Open Torvex database failed!|Failed with error " + std::to_string(EWOULDBLOCK) +
                                       ": " + Platform::errorText(EWOULDBLOCK) + "|error");
}

TEST_F(LibraryControllerTest, ALibraryThatCannotBeWrittenIsToldSoAndNeverCalledDamaged)
{
    makeLibrary(2);
    const std::string sound = fileBytes(libraryFile());
    const uid_t user = unprivilegedUser();
    // A read-only file cannot be changed itself. In a read-only folder the file stays writable,
    // but no journal or lock file can be created beside it. The damaged file has full permissions,
    // so there the damage text must still appear.
    enum class Setup { ReadOnlyFile, ReadOnlyFolder, ReadOnlyFolderWithItsLock, DamagedFile };
    struct Case
    {
        const char* name;
        Setup setup;
        bool damaged;
    };
    const Case cases[] = {
        {"read-only file", Setup::ReadOnlyFile, false},
        {"read-only folder", Setup::ReadOnlyFolder, false},
        {"read-only folder holding the side lock", Setup::ReadOnlyFolderWithItsLock, false},
        {"damaged file", Setup::DamagedFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/torvex-readonly-XXXXXX";
        // mkdtemp writes the chosen name into the array, which is why the pattern is not a string
        // constant.
        ASSERT_TRUE(::mkdtemp(pattern));
        const std::string base = pattern;
        const std::string library = base + "/Music";
        const std::string file = library + "/Torvex Library.zvl";
        std::filesystem::create_directories(library);
        std::filesystem::create_directories(base + "/config");
        const std::string bytes = c.damaged ? garbage() : sound;
        writeFile(file, bytes);
        // With the lock file already present, the folder cannot refuse its creation. The same
        // unwritable text must come up all the same.
        if (c.setup == Setup::ReadOnlyFolderWithItsLock)
            writeFile(file + ".lock", "");
        // Giving files to another user takes root, so the test stops here without it. The iterator
        // does not visit `base` itself, which is handed over separately.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
            ASSERT_EQ(::chown(entry.path().c_str(), user, user), 0);
        ASSERT_EQ(::chown(base.c_str(), user, user), 0);
        ::chmod(base.c_str(), 0755);
        ::chmod(file.c_str(), c.setup == Setup::ReadOnlyFile ? 0444 : 0644);
        const bool folderReadOnly = c.setup == Setup::ReadOnlyFolder || c.setup == Setup::ReadOnlyFolderWithItsLock;
        ::chmod(library.c_str(), folderReadOnly ? 0555 : 0755);
        // The child checks that it cannot write there, so the case cannot pass for a user who can.
        const std::string probe = base + "/probe";
        writeFile(probe, "");
        ASSERT_EQ(::chown(probe.c_str(), user, user), 0);
        ::chmod(probe.c_str(), 0444);

        const std::vector<std::string> seen = openAsUnprivilegedUser(base, library, probe);
        ASSERT_FALSE(seen.empty());
        // Checked before the number of records, so that a user who ignores permissions is reported
        // as such.
        ASSERT_NE(seen[0], "privileged");
        // Exactly one alert and the verdict. A single record is a setup failure of the child, and
        // its text is printed.
        ASSERT_EQ(seen.size(), 2u) << seen[0];
        EXPECT_EQ(seen[1], "refused");
        if (c.damaged) {
            EXPECT_EQ(seen[0], "Error!!!|Database is damaged and must be replaced with a backup copy or deleted before "
                               "Torvex can continue|error");
        } else {
            EXPECT_EQ(seen[0], "Open Torvex database failed!|" + unwritableText(file, EACCES) + "|error");
            EXPECT_EQ(seen[0].find("delete"), std::string::npos) << "a sound library is never to be deleted";
        }
        EXPECT_EQ(fileBytes(file), bytes) << "the library was changed";
        ::chmod(library.c_str(), 0755);
        // The folder is writable again by now; a user other than root could not delete its entries
        // otherwise.
        std::filesystem::remove_all(base);
    }
}

TEST_F(LibraryControllerTest, ALibraryAnotherProgramHoldsLockedIsToldSoAndLeftAsItIs)
{
    makeLibrary(2);
    auto holder = Database::ZvDatabase::databaseWithPath(ZvString::stringWithUTF8String(libraryFile().c_str()).get());
    ASSERT_TRUE(holder);
    // Another program in the middle of a write: it holds the file's write lock.
    ASSERT_TRUE(holder->execute(u"BEGIN IMMEDIATE"));
    // The change is not committed yet. SQLite still lets others read the file in this state but
    // not write it, so the controller has to notice the lock without calling the library damaged.
    ASSERT_TRUE(holder->execute(u"update tracks set Title='held' where Key=1"));
    auto controller = makeController();
    EXPECT_FALSE(controller);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].caption, "Open Torvex database failed!");
    EXPECT_EQ(alerts[0].message, "Torvex cannot write to its library \"" + libraryFile() +
                                     "\": another program holds it.\nClose that program, then start Torvex again.");
    EXPECT_TRUE(alerts[0].isError);
    // END commits. The title read back at the end shows that the refused start did not disturb the
    // other program's write.
    ASSERT_TRUE(holder->execute(u"END"));
    holder = nullptr;
    EXPECT_EQ(sqlValue("select Title from tracks where Key=1"), "held");
}
