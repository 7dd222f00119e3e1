/*
 * Gives library tests their folders, text conversions, short database queries and a delegate that
 * logs progress. Linking it in also registers a global test environment that starts the foundation
 * before the first test and ends it after the last. The query helpers build on each other: SQL
 * goes through zv into a memory table, and cells come back through utf8, with the column given
 * before the row.
 */
#include "tests/library/LibraryFixture.h"

#include "foundation/ZvFoundation.h"
#include "foundation/ZvMutableString.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordcase.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace LibraryTest {

namespace {

class FoundationServices : public testing::Environment
{
public:
    // A fatal failure here makes GoogleTest skip the tests rather than run them without the
    // foundation.
    void SetUp() override { ASSERT_TRUE(Zelvora::ZvFoundationInitialize()); }
    void TearDown() override { Zelvora::ZvFoundationTerminate(); }
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
[[maybe_unused]] testing::Environment* const gServices = testing::AddGlobalTestEnvironment(new FoundationServices);

std::atomic<int> gFolderNumber{0};

} // namespace

std::string freshFolder()
{
    // The number is raised first, so the folders are library1, library2 and so on; the atomic
    // keeps them distinct across threads.
    const std::string folder = TestHome::path() + "/library" + std::to_string(++gFolderNumber);
    std::filesystem::create_directories(folder);
    return folder;
}

// Each call makes another folder, so keep the result to open the same library again. The file
// itself is not created.
std::string freshLibraryPath() { return freshFolder() + "/Torvex Library.zvl"; }

Zelvora::ZvObjectPtr<Zelvora::ZvString> zv(const std::string& utf8)
{
    // Passed as a C string, so the text ends at the first zero byte.
    return Zelvora::ZvString::stringWithUTF8String(utf8.c_str());
}

std::string utf8(const Zelvora::ZvString* text)
{
    if (!text)
        return "(null)";
    auto copy = Zelvora::ZvString::stringWithString(text);
    const char* bytes = copy->UTF8String();
    return bytes ? bytes : "";
}

std::string scalarText(Zelvora::Database::ZvDatabase* database, const std::string& sql)
{
    auto table = database->memoryTableWithSql(zv(sql).get());
    return table ? utf8(table->valueAt(0, 0).get()) : "";
}

int64_t scalarInt(Zelvora::Database::ZvDatabase* database, const std::string& sql)
{
    const std::string text = scalarText(database, sql);
    // Text that does not start with a number makes stoll throw.
    return text.empty() ? 0 : std::stoll(text);
}

std::vector<std::string> columnValues(Zelvora::Database::ZvDatabase* database, const std::string& sql)
{
    std::vector<std::string> values;
    auto table = database->memoryTableWithSql(zv(sql).get());
    // A query without a table gives an empty list, just like one without rows.
    for (int32_t row = 0; table && row < table->rowCount(); ++row)
        values.push_back(utf8(table->valueAt(0, row).get()));
    return values;
}

std::string databaseDump(Zelvora::Database::ZvDatabase* database)
{
    std::string dump;
    auto appendRows = [&](const std::string& sql) {
        auto table = database->memoryTableWithSql(zv(sql).get());
        if (!table) {
            // A failed query leaves its own line, so it cannot pass for an empty table.
            dump += "unreadable: " + sql + "\n";
            return;
        }
        for (int32_t row = 0; row < table->rowCount(); ++row) {
            for (int32_t column = 0; column < table->columnCount(); ++column)
                dump += table->isNullAt(column, row) ? "NULL|" : "'" + utf8(table->valueAt(column, row).get()) + "'|";
            dump += "\n";
        }
    };
    appendRows("select type, name, tbl_name, sql from sqlite_master order by type, name");
    for (const std::string& name :
         columnValues(database, "select name from sqlite_master where type='table' order by name")) {
        dump += "table " + name + "\n";
        appendRows("select * from \"" + name + "\" order by rowid");
    }
    return dump;
}

std::string integrityCheck(Zelvora::Database::ZvDatabase* database)
{
    // SQLite answers with one row per problem; only the first is returned.
    return scalarText(database, "PRAGMA integrity_check");
}

int64_t insertTrack(Zelvora::Database::ZvDatabase* database, const std::map<std::string, std::string>& columns)
{
    auto record = Zelvora::Database::ZvDatabaseRecord::databaseRecord();
    for (const auto& [name, value] : columns)
        record->setValueForKey(zv(value).get(), zv(name).get());
    // Without columns the record gets an empty Title, so the insert has at least one value to
    // write.
    if (columns.empty())
        record->setValueForKey(zv("").get(), zv("Title").get());
    if (!database->insertRecord(u"tracks", record.get()))
        return 0;
    // Must be read before another insert on this database replaces it; a failed insert has already
    // answered 0.
    return database->lastInsertRowId()->longLongValue();
}

void RecordingDelegate::beginProgress(const Zelvora::ZvString* title, bool cancellable, int32_t)
{
    ++begins;
    calls.push_back("begin " + utf8(title) + (cancellable ? " cancellable" : " fixed"));
}

bool RecordingDelegate::updateProgress(const Zelvora::ZvString* text, int32_t percent)
{
    ++updates;
    calls.push_back("update " + utf8(text) + " " + std::to_string(percent));
    // With cancelAtUpdate 2 the first update answers true, and the second and later ones false.
    return cancelAtUpdate == 0 || updates < cancelAtUpdate;
}

bool RecordingDelegate::showProgressText(const Zelvora::ZvString* text)
{
    // Logged but not counted as an update, so it does not bring cancellation closer.
    calls.push_back("text " + utf8(text));
    return true;
}

void RecordingDelegate::endProgress(const Zelvora::ZvString* text, int32_t percent)
{
    ++ends;
    calls.push_back("end " + utf8(text) + " " + std::to_string(percent));
}

} // namespace LibraryTest
