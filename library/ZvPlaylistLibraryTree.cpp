// Editing the list tree in "queries": groups, smart lists, renaming, duplicating and deleting.
// A member's Name is its group's Name, "/" and its own name; Row is one display order over the
// whole tree, kept without gaps: every insertion shifts the rows after it, every deletion
// closes up. Members are found by an exact, case-sensitive prefix test, never by LIKE, so
// "Mix" never takes in "MIX/..." and "%" or "_" in a name are plain characters. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr int32_t staticListBits = Database::ZvQueryTypeStaticList;      // 3840
constexpr int32_t queryListBits = 0xF0;                                   // 240
constexpr int32_t readOnlyBit = Database::ZvQueryTypeBuiltIn;             // 1

// "substr(Name,1,length(P))=P" with P the name and "/" as a literal: true for every row below
// the name at any depth. Binary comparison of the exact units.
ZvObjectPtr<ZvString> belowCondition(const ZvString* name)
{
    auto prefix = literal(ZvString::stringWithFormat(u"%S/", name).get());
    return ZvString::stringWithFormat(u"substr(%s,1,length(%S))=%S", "Name", prefix, prefix);
}

// The name without its last component (cut at the last "/" or "\", trailing separators
// ignored); the empty text for a name without a separator.
ZvObjectPtr<ZvString> parentName(const ZvString* name)
{
    uint32_t end = lengthOf(name);
    auto isSeparator = [](char16_t unit) { return unit == u'/' || unit == u'\\'; };
    while (end > 0 && isSeparator(name->characterAtIndex(end - 1)))
        --end;
    while (end > 0 && !isSeparator(name->characterAtIndex(end - 1)))
        --end;
    if (end == 0)
        return ZvString::string();
    return name->substringToIndex(end - 1);
}

const ZvString* stringAt(const ZvArray* items, uint32_t index)
{
    ZvObject* item = items->objectAtIndex(index);
    if (!item || !item->isKindOfClass(&ZvString::classRecord))
        return nullptr;
    return static_cast<const ZvString*>(item);
}

} // namespace

int32_t ZvPlaylistLibrary::typeOfList(const ZvString* name)
{
    if (!name)
        return int32_t(currentListType_);
    auto sql = ZvString::stringWithFormat(u"select %s from %S where %s=%S", "Type", u"queries", "Name", literal(name));
    auto table = readTable(sql.get());
    if (!table || table->rowCount() < 1)
        return 0;
    return table->valueAt(0, 0)->intValue();
}

bool ZvPlaylistLibrary::createGroup(const ZvString* name)
{
    if (!database_ || !name)
        return false;
    auto lookup = ZvString::stringWithFormat(u"select Key from %S where %s=%S", u"queries", "Name", literal(name));
    auto table = readTable(lookup.get());
    if (!table || table->rowCount() > 0)
        return false;
    // Shift and insert stand or fall together, so Row keeps no gap.
    database_->execute(u"BEGIN");
    bool ok = database_->execute(
        ZvString::stringWithFormat(u"update queries set row=row+1 where row>%d", currentListRow_).get());
    ok = ok && database_->execute(ZvString::stringWithFormat(u"INSERT INTO %S (%s,%s,%s) VALUES (%S,%d,%d)", u"queries",
                                                             "Name", "Type", "Row", literal(name),
                                                             Database::ZvQueryTypeGroup, currentListRow_ + 1)
                                      .get());
    if (!ok) {
        database_->execute(u"ROLLBACK");
        return false;
    }
    return database_->execute(u"END");
}

void ZvPlaylistLibrary::saveSmartList(const ZvString* name, const ZvString* condition, const ZvString* sortField,
                                      bool descending)
{
    if (!database_ || !name)
        return;
    auto nameLiteral = literal(name);
    auto lookup = ZvString::stringWithFormat(u"select Key from %S where %s=%S", u"queries", "Name", nameLiteral);
    auto table = readTable(lookup.get());
    if (!table)
        return;
    database_->execute(u"BEGIN");
    if (table->rowCount() > 0) {
        database_->execute(ZvString::stringWithFormat(u"UPDATE %S SET %s=%S, %s=%S ,%s=%d,%s=%d,%s='' WHERE %s=%S",
                                                      u"queries", "Command", literal(condition), "SortField",
                                                      literal(sortField), "SortDescending", descending ? 1 : 0, "Type",
                                                      Database::ZvQueryTypeWhereClause, "LastCountTimeStamp", "Name",
                                                      nameLiteral)
                               .get());
    } else {
        bool ok = database_->execute(
            ZvString::stringWithFormat(u"update queries set row=row+1 where row>%d", currentListRow_).get());
        ok = ok && database_->execute(
                       ZvString::stringWithFormat(u"INSERT INTO %S (%s,%s,%s,%s,%s,%s) VALUES (%S,%S, %S,%d,%d,%d)",
                                                  u"queries", "Name", "Command", "SortField", "SortDescending", "Type",
                                                  "Row", nameLiteral, literal(condition), literal(sortField),
                                                  descending ? 1 : 0, Database::ZvQueryTypeWhereClause,
                                                  currentListRow_ + 1)
                           .get());
        if (!ok) {
            database_->execute(u"ROLLBACK");
            return;
        }
    }
    // The list's own count and that of every group above it, whose condition takes it in.
    for (auto level = ZvString::stringWithString(name); level->length() > 0; level = parentName(level.get()))
        database_->execute(ZvString::stringWithFormat(u"UPDATE queries SET LastCountTimeStamp='' WHERE Name=%S",
                                                      literal(level.get()))
                               .get());
    database_->execute(u"END");
}

bool ZvPlaylistLibrary::renameList(const ZvString* oldName, const ZvString* newName)
{
    if (!database_ || !oldName || !newName)
        return false;
    auto sql = ZvString::stringWithFormat(u"select key,name from queries where %S or name=%S",
                                          belowCondition(oldName), literal(oldName));
    auto table = readTable(sql.get());
    if (!table || table->rowCount() < 1)
        return false;
    auto slash = text(u"/");
    auto newComponents = newName->componentsSeparatedByString(slash.get());
    const uint32_t newCount = newComponents->count();
    database_->execute(u"BEGIN");
    for (int32_t row = 0; row < table->rowCount(); ++row) {
        auto components = table->valueAt(1, row)->componentsSeparatedByString(slash.get());
        // Position j takes the new name's component while it has one and keeps the row's own
        // below it: renaming Gigs/Old to Gigs/New turns Gigs/Old/Friday into Gigs/New/Friday.
        auto renamed = ZvMutableString::stringWithCapacity(100);
        for (uint32_t j = 0; j < components->count(); ++j) {
            const ZvString* part = j < newCount ? stringAt(newComponents.get(), j) : stringAt(components.get(), j);
            if (part)
                renamed->appendString(part);
            renamed->appendString(slash.get());
        }
        if (renamed->length() > 0)
            renamed->deleteCharactersInRange(renamed->length() - 1, 1);
        database_->execute(ZvString::stringWithFormat(u"update queries set name=%S where key=%d",
                                                      literal(renamed.get()), table->valueAt(0, row)->intValue())
                               .get());
    }
    database_->execute(u"END");
    return true;
}

void ZvPlaylistLibrary::duplicateList(const ZvString* sourceName, const ZvString* newName)
{
    if (!database_ || !sourceName || !newName)
        return;
    auto sql = ZvString::stringWithFormat(u"select * from %S where %s=%S", u"queries", "Name", literal(sourceName));
    auto source = readTable(sql.get());
    if (!source || source->rowCount() < 1)
        return;
    // The entries of the source itself (its Type and its Command, the playlist id), so that a
    // source other than the selected list still copies its own entries.
    constexpr int32_t commandColumn = 2, typeColumn = 5, rowColumn = 6;
    ZvObjectPtr<Database::ZvMemoryTable> entries;
    const bool staticSource = source->valueAt(typeColumn, 0)->intValue() & Database::ZvQueryTypeNewStaticList;
    if (staticSource) {
        entries = readTable(ZvString::stringWithFormat(u"select * from staticlists where playlistid=%d order by Key",
                                                       source->valueAt(commandColumn, 0)->intValue())
                                .get());
    }

    database_->execute(u"BEGIN");
    if (!database_->execute(
            ZvString::stringWithFormat(u"update queries set row=row+1 where row>%d", currentListRow_).get())) {
        database_->execute(u"ROLLBACK");
        return;
    }
    auto record = Database::ZvDatabaseRecord::databaseRecord();
    for (int32_t column = 1; Database::queriesTableColumns[column].name && column < source->columnCount(); ++column) {
        auto columnName = ZvString::stringWithUTF8String(Database::queriesTableColumns[column].name);
        ZvObjectPtr<ZvString> value;
        if (column == 1)
            value = ZvString::stringWithString(newName);
        else if (column == rowColumn)
            value = ZvNumber::numberWithInt(currentListRow_ + 1)->stringValue();
        else
            value = source->valueAt(column, 0);
        record->setValueForKey(value.get(), columnName.get());
    }
    if (!database_->insertRecord(u"queries", record.get())) {
        database_->execute(u"ROLLBACK");
        return;
    }
    const int32_t key = int32_t(database_->lastInsertRowId()->longLongValue());
    if (staticSource) {
        // The copy's entries hang on its own key (as the database gave it: a name may not be
        // unique), also when the source is empty: a copy that kept the source's id would
        // share, and on deletion take, the source's entries.
        database_->execute(ZvString::stringWithFormat(u"update queries set command=%d where key=%d", key, key).get());
    }
    if (entries && entries->rowCount() > 0) {
        auto playlistId = ZvNumber::numberWithInt(key)->stringValue();
        for (int32_t row = 0; row < entries->rowCount(); ++row) {
            auto entry = Database::ZvDatabaseRecord::databaseRecord();
            entry->setValueForKey(playlistId.get(), u"PlaylistId");
            for (int32_t column = 2; Database::staticlistsTableColumns[column].name && column < entries->columnCount();
                 ++column) {
                auto columnName = ZvString::stringWithUTF8String(Database::staticlistsTableColumns[column].name);
                entry->setValueForKey(entries->valueAt(column, row).get(), columnName.get());
            }
            if (!database_->insertRecord(u"staticlists", entry.get()))
                break;
        }
    }
    database_->execute(u"END");
}

void ZvPlaylistLibrary::deleteStaticList(const ZvString* name)
{
    if (!database_ || !name)
        return;
    auto nameLiteral = literal(name);
    auto lookup = ZvString::stringWithFormat(u"select %s,%s from %S where %s=%S and ((%s & %d) and not (%s & %d))",
                                             "Command", "Row", u"queries", "Name", nameLiteral, "Type", staticListBits,
                                             "Type", readOnlyBit);
    auto table = readTable(lookup.get());
    if (!table || table->rowCount() < 1)
        return;
    const int32_t playlistId = table->valueAt(0, 0)->intValue();
    const int32_t row = table->valueAt(1, 0)->intValue();
    database_->execute(u"BEGIN");
    database_->execute(
        ZvString::stringWithFormat(u"delete from %S where %s=%d", u"staticlists", "PlaylistId", playlistId).get());
    database_->execute(ZvString::stringWithFormat(u"delete from %S where %s=%S and ((%s & %d) and not (%s & %d))",
                                                  u"queries", "Name", nameLiteral, "Type", staticListBits, "Type",
                                                  readOnlyBit)
                           .get());
    database_->execute(
        ZvString::stringWithFormat(u"UPDATE %S SET %s=%s-1 WHERE %s>=%d", u"queries", "Row", "Row", "Row", row).get());
    database_->execute(u"END");
}

void ZvPlaylistLibrary::deleteSmartList(const ZvString* name)
{
    if (!database_ || !name)
        return;
    auto nameLiteral = literal(name);
    auto lookup = ZvString::stringWithFormat(u"select %s from %S where %s=%S and ((%s & %d) and not (%s & %d))", "Row",
                                             u"queries", "Name", nameLiteral, "Type", queryListBits, "Type",
                                             readOnlyBit);
    auto table = readTable(lookup.get());
    if (!table || table->rowCount() < 1)
        return;
    const int32_t row = table->valueAt(0, 0)->intValue();
    database_->execute(u"BEGIN");
    database_->execute(ZvString::stringWithFormat(u"delete from %S where %s=%S and ((%s & %d) and not (%s & %d))",
                                                  u"queries", "Name", nameLiteral, "Type", queryListBits, "Type",
                                                  readOnlyBit)
                           .get());
    database_->execute(
        ZvString::stringWithFormat(u"UPDATE %S SET %s=%s-1 WHERE %s>=%d", u"queries", "Row", "Row", "Row", row).get());
    database_->execute(u"END");
}

bool ZvPlaylistLibrary::deleteGroup(const ZvString* group)
{
    if (!database_ || !group)
        return false;
    auto sql = ZvString::stringWithFormat(u"select %s,%s,%s from %S where %S", "Row", "Name", "Type", u"queries",
                                          belowCondition(group));
    auto members = readTable(sql.get());
    if (!members)
        return false;
    // One transaction over the whole walk; the deletions it calls nest inside it.
    database_->execute(u"BEGIN");
    for (int32_t i = 0; i < members->rowCount(); ++i) {
        // A row removed by an earlier nested call matches nothing when its turn comes.
        auto name = members->valueAt(1, i);
        const int32_t type = members->valueAt(2, i)->intValue();
        if (type & Database::ZvQueryTypeNewStaticList)
            deleteStaticList(name.get());
        else if (type & Database::ZvQueryTypeWhereClause)
            deleteSmartList(name.get());
        else if (type & Database::ZvQueryTypeGroup)
            deleteGroup(name.get());
    }
    auto nameLiteral = literal(group);
    auto rowTable =
        readTable(ZvString::stringWithFormat(u"select %s from %S where %s=%S", "Row", u"queries", "Name", nameLiteral)
                      .get());
    if (rowTable && rowTable->rowCount() > 0) {
        const int32_t row = rowTable->valueAt(0, 0)->intValue();
        database_->execute(ZvString::stringWithFormat(u"delete from %S where %s=%S", u"queries", "Name", nameLiteral).get());
        database_->execute(
            ZvString::stringWithFormat(u"UPDATE %S SET %s=%s-1 WHERE %s>=%d", u"queries", "Row", "Row", "Row", row)
                .get());
    }
    database_->execute(u"END");
    return true;
}

} // namespace Zelvora::Recordcase
