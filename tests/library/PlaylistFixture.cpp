/*
 * Builds the SQLite libraries that the playlist tests work on, and the helpers to open them and
 * add lists. A copy request goes to the fixture cache, which gets a generator to call for the
 * file; the generator first lets a recordcase create the schema, then fills the tracks and the
 * free-text index with SQL in one transaction. The list helpers write straight to the tables
 * through the database they are given, without going through a model. Failure is told by the
 * return value: false, an empty path, a null pointer or a key of 0.
 */
#include "tests/library/PlaylistFixture.h"

#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordcase.h"
#include "tests/support/FixtureCache.h"


namespace PlaylistTest {

using namespace Zelvora;

namespace {

// The temporary string made by zs lives until the whole expression ends, so the raw pointer stays
// valid during execute.
bool run(Database::ZvDatabase* database, const std::string& sql) { return database->execute(zs(sql).get()); }

} // namespace

ZvObjectPtr<ZvString> zs(const std::string& utf8) { return ZvString::stringWithUTF8String(utf8.c_str()); }

// A null string gives "(null)", which keeps it apart from an empty one in a test's comparison.
std::string text(const ZvString* s)
{
    if (!s)
        return "(null)";
    auto copy = ZvString::stringWithString(s);
    const char* bytes = copy->UTF8String();
    // The bytes are copied into a std::string while the local copy they came from is still alive.
    return bytes ? bytes : "";
}

ZvObjectPtr<ZvArray> names(std::initializer_list<const char*> items)
{
    auto list = ZvMutableArray::arrayWithCapacity(uint32_t(items.size()));
    for (const char* item : items)
        list->addObject(zs(item).get());
    return list;
}

bool generateLibrary(const std::string& path, int32_t tracks)
{
    {
        // The recordcase writes the schema and the built-in lists.
        auto recordcase = Recordcase::ZvRecordcase::recordcaseWithPath(zs(path).get(), nullptr);
        if (!recordcase)
            return false;
    }
    // The recordcase's scope has ended here, so its reference is gone before the file is opened
    // again.
    auto database = openDatabase(path);
    if (!database)
        return false;
    // The order must match kGenres in the header: i = 10 gives 10 % 8 = 2, "Disco" in both. The
    // else branch stands for remainder 7.
    const std::string genres = "case i % 8 when 0 then 'House' when 1 then 'Techno' when 2 then 'Disco' when 3 then "
                               "'Funk' when 4 then 'Soul' when 5 then 'Jazz' when 6 then 'Rock' else 'Pop' end";
    // The recursive query counts i from 1 up to the number of tracks; its first row is there even
    // for 0 tracks. For i = 42 the row is Artist 094 (294 % 200), Title 00042, Disco, Bpm 132,
    // Year 2012, a NULL comment and the Grouping O'Brien.
    const std::string insert =
        "insert into tracks (Key,Artist,Title,Album,Genre,Bpm,PlayCount,Scanned,Year,PathOnly,Filename,Comment,"
        "Grouping) with recursive n(i) as (select 1 union all select i+1 from n where i<" +
        std::to_string(tracks) +
        ") select i, printf('Artist %03d', (i*7) % 200), case when i % 1000 = 7 then printf('Love %d', i) else "
        "printf('Title %05d', i) end, printf('Album %d', i % 500), " +
        genres +
        ", 90 + i % 61, i % 5, i % 2, 1970 + i % 50, printf('/music/%d', i % 100), printf('track%05d.mp3', i), "
        "case when i % 3 = 0 then NULL else printf('c%d', i) end, case when i = 42 then 'O''Brien' else '' end "
        "from n";
    // The chain stops at the first statement that fails, so END is reached only when all the
    // others have passed. The index is emptied before it is filled, which leaves one row per track
    // whatever it held before.
    return run(database.get(), "BEGIN") && run(database.get(), insert) &&
           run(database.get(), "delete from trackSearch") &&
           run(database.get(), "insert into trackSearch (TrackKey,TextData) select Key, Artist||' '||Title||' '||"
                               "Album||' '||Genre from tracks") &&
           run(database.get(), "END");
}

std::string copyOfGeneratedLibrary(const std::string& folder, int32_t tracks)
{
    // Generating 10,000 tracks costs seconds under the address sanitizer: made once per test
    // run and copied by every test process after the first.
    const std::string copy = folder + "/Torvex Library.zvl";
    // The track count is part of the recipe, so libraries of different sizes are told apart. A
    // change in what generateLibrary writes needs a change of this text too.
    const std::string recipe = "generated library v1, tracks " + std::to_string(tracks);
    if (!FixtureCache::made(recipe, copy, [&](const std::string& out) { return generateLibrary(out, tracks); }))
        return {};
    return copy;
}

ZvObjectPtr<Database::ZvDatabase> openDatabase(const std::string& path)
{
    return Database::ZvDatabase::databaseWithPath(zs(path).get());
}

ZvObjectPtr<Recordcase::ZvPlaylistLibrary> openModel(Database::ZvDatabase* database)
{
    return ZvObjectPtr<Recordcase::ZvPlaylistLibrary>::adopt(
        Recordcase::ZvPlaylistLibrary::alloc()->initWithDatabase(database));
}

int64_t addList(Database::ZvDatabase* database, const std::string& name, const std::string& command, int32_t type,
                const std::string& sortField, int32_t sortDescending)
{
    // Makes an SQL literal by doubling each apostrophe: O'Brien becomes 'O''Brien'.
    auto quote = [](const std::string& s) {
        std::string out = "'";
        for (char c : s)
            out += c == '\'' ? "''" : std::string(1, c);
        return out + "'";
    };
    // In an empty table max(Row) is NULL; ifnull turns it into 0, so the first list gets Row 1.
    const std::string sql = "insert into queries (Name,Command,Type,SortField,SortDescending,Row) values (" +
                            quote(name) + "," + quote(command) + "," + std::to_string(type) + "," + quote(sortField) +
                            "," + std::to_string(sortDescending) + ",(select ifnull(max(Row),0)+1 from queries))";
    if (!run(database, sql))
        return 0;
    // Has to be read before this connection inserts anything else, as it tells the key of the
    // latest insert.
    return database->lastInsertRowId()->longLongValue();
}

int32_t addStaticList(Database::ZvDatabase* database, const std::string& name, const std::vector<int32_t>& trackKeys)
{
    const int64_t key = addList(database, name, "", 0x100);
    if (key == 0)
        return 0;
    // The list's Command is its own key, which is known only after the insert, so the row is added
    // with an empty command and completed here.
    run(database, "update queries set Command='" + std::to_string(key) + "' where Key=" + std::to_string(key));
    for (size_t i = 0; i < trackKeys.size(); ++i)
        run(database, "insert into staticlists (PlaylistId,TrackKey,RowPosition) values (" + std::to_string(key) + "," +
                          std::to_string(trackKeys[i]) + "," + std::to_string(i + 1) + ")");
    return int32_t(key);
}

} // namespace PlaylistTest
