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
#include "library/ZvTransaction.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr int32_t staticListBits = Database::ZvQueryTypeStaticList;      // 3840
constexpr int32_t queryListBits = 0xF0;                                   // 240
constexpr int32_t readOnlyBit = Database::ZvQueryTypeBuiltIn;             // 1

// The name and "/": every row below the name at any depth starts with it. Compared with
// substr, by the exact units, never with LIKE.
ZvObjectPtr<ZvString> memberPrefix(const ZvString* name)
{
    return ZvString::stringWithFormat(u"%S/", name);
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
    auto table = readTable(u"select Type from queries where Name=?1", {name});
    if (!table || table->rowCount() < 1)
        return 0;
    return table->valueAt(0, 0)->intValue();
}

bool ZvPlaylistLibrary::createGroup(const ZvString* name)
{
    if (!database_ || !name)
        return false;
    auto table = readTable(u"select Key from queries where Name=?1", {name});
    if (!table || table->rowCount() > 0)
        return false;
    // Shift and insert stand or fall together, so Row keeps no gap.
    Database::ZvTransaction block(database_.get());
    block.run(u"update queries set row=row+1 where row>?1", {currentListRow_});
    block.run(u"INSERT INTO queries (Name,Type,Row) VALUES (?1,?2,?3)",
              {name, Database::ZvQueryTypeGroup, currentListRow_ + 1});
    return block.commit();
}

void ZvPlaylistLibrary::saveSmartList(const ZvString* name, const ZvString* condition, const ZvString* sortField,
                                      bool descending)
{
    if (!database_ || !name)
        return;
    auto table = readTable(u"select Key from queries where Name=?1", {name});
    if (!table)
        return;
    Database::ZvTransaction block(database_.get());
    if (table->rowCount() > 0) {
        block.run(u"UPDATE queries SET Command=?1, SortField=?2, SortDescending=?3, Type=?4, LastCountTimeStamp='' "
                  u"WHERE Name=?5",
                  {condition, sortField, descending ? 1 : 0, Database::ZvQueryTypeWhereClause, name});
    } else {
        block.run(u"update queries set row=row+1 where row>?1", {currentListRow_});
        block.run(
            u"INSERT INTO queries (Name,Command,SortField,SortDescending,Type,Row) VALUES (?1,?2,?3,?4,?5,?6)",
            {name, condition, sortField, descending ? 1 : 0, Database::ZvQueryTypeWhereClause, currentListRow_ + 1});
    }
    // The list's own count and that of every group above it, whose condition takes it in.
    for (auto level = ZvString::stringWithString(name); level->length() > 0; level = parentName(level.get()))
        block.run(u"UPDATE queries SET LastCountTimeStamp='' WHERE Name=?1", {level});
    block.commit();
}

bool ZvPlaylistLibrary::renameList(const ZvString* oldName, const ZvString* newName)
{
    if (!database_ || !oldName || !newName)
        return false;
    auto table = readTable(u"select key,name from queries where substr(Name,1,length(?1))=?1 or name=?2",
                           {memberPrefix(oldName), oldName});
    if (!table || table->rowCount() < 1)
        return false;
    auto slash = text(u"/");
    auto newComponents = newName->componentsSeparatedByString(slash.get());
    const uint32_t newCount = newComponents->count();
    Database::ZvTransaction block(database_.get());
    for (int32_t row = 0; row < table->rowCount() && block.isGood(); ++row) {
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
        block.run(u"update queries set name=?1 where key=?2", {renamed, table->valueAt(0, row)->intValue()});
    }
    return block.commit();
}

void ZvPlaylistLibrary::duplicateList(const ZvString* sourceName, const ZvString* newName)
{
    if (!database_ || !sourceName || !newName)
        return;
    auto source = readTable(u"select * from queries where Name=?1", {sourceName});
    if (!source || source->rowCount() < 1)
        return;
    // The entries of the source itself (its Type and its Command, the playlist id), so that a
    // source other than the selected list still copies its own entries.
    constexpr int32_t commandColumn = 2, typeColumn = 5, rowColumn = 6;
    ZvObjectPtr<Database::ZvMemoryTable> entries;
    const bool staticSource = source->valueAt(typeColumn, 0)->intValue() & Database::ZvQueryTypeNewStaticList;
    if (staticSource) {
        entries = readTable(u"select * from staticlists where playlistid=?1 order by Key",
                            {source->valueAt(commandColumn, 0)->intValue()});
        if (!entries) return;
    }

    Database::ZvTransaction block(database_.get());
    block.run(u"update queries set row=row+1 where row>?1", {currentListRow_});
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
    if (!block.insertRecord(u"queries", record.get())) return;
    const int32_t key = int32_t(database_->lastInsertRowId()->longLongValue());
    if (staticSource) {
        // The copy's entries hang on its own key (as the database gave it: a name may not be
        // unique), also when the source is empty: a copy that kept the source's id would
        // share, and on deletion take, the source's entries.
        block.run(u"update queries set command=?1 where key=?2", {ZvNumber::numberWithInt(key)->stringValue(), key});
    }
    if (entries && entries->rowCount() > 0) {
        auto playlistId = ZvNumber::numberWithInt(key)->stringValue();
        for (int32_t row = 0; row < entries->rowCount() && block.isGood(); ++row) {
            auto entry = Database::ZvDatabaseRecord::databaseRecord();
            entry->setValueForKey(playlistId.get(), u"PlaylistId");
            for (int32_t column = 2; Database::staticlistsTableColumns[column].name && column < entries->columnCount();
                 ++column) {
                auto columnName = ZvString::stringWithUTF8String(Database::staticlistsTableColumns[column].name);
                entry->setValueForKey(entries->valueAt(column, row).get(), columnName.get());
            }
            block.insertRecord(u"staticlists", entry.get());
        }
    }
    block.commit();
}

void ZvPlaylistLibrary::deleteStaticList(const ZvString* name)
{
    if (!database_ || !name)
        return;
    const Database::ZvSqlValues writable = {name, staticListBits, readOnlyBit};
    auto table =
        readTable(u"select Command,Row from queries where Name=?1 and ((Type & ?2) and not (Type & ?3))", writable);
    if (!table || table->rowCount() < 1)
        return;
    const int32_t playlistId = table->valueAt(0, 0)->intValue();
    const int32_t row = table->valueAt(1, 0)->intValue();
    Database::ZvTransaction block(database_.get());
    block.run(u"delete from staticlists where PlaylistId=?1", {playlistId});
    block.run(u"delete from queries where Name=?1 and ((Type & ?2) and not (Type & ?3))", writable);
    block.run(u"UPDATE queries SET Row=Row-1 WHERE Row>=?1", {row});
    block.commit();
}

void ZvPlaylistLibrary::deleteSmartList(const ZvString* name)
{
    if (!database_ || !name)
        return;
    const Database::ZvSqlValues writable = {name, queryListBits, readOnlyBit};
    auto table = readTable(u"select Row from queries where Name=?1 and ((Type & ?2) and not (Type & ?3))", writable);
    if (!table || table->rowCount() < 1)
        return;
    const int32_t row = table->valueAt(0, 0)->intValue();
    Database::ZvTransaction block(database_.get());
    block.run(u"delete from queries where Name=?1 and ((Type & ?2) and not (Type & ?3))", writable);
    block.run(u"UPDATE queries SET Row=Row-1 WHERE Row>=?1", {row});
    block.commit();
}

bool ZvPlaylistLibrary::deleteGroup(const ZvString* group)
{
    if (!database_ || !group)
        return false;
    auto members =
        readTable(u"select Row,Name,Type from queries where substr(Name,1,length(?1))=?1", {memberPrefix(group)});
    if (!members)
        return false;
    // One transaction over the whole walk; the deletions it calls join it, and a failure in
    // one of them rolls the whole walk back.
    Database::ZvTransaction block(database_.get());
    for (int32_t i = 0; i < members->rowCount() && block.isGood(); ++i) {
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
    auto rowTable = readTable(u"select Row from queries where Name=?1", {group});
    if (rowTable && rowTable->rowCount() > 0) {
        const int32_t row = rowTable->valueAt(0, 0)->intValue();
        block.run(u"delete from queries where Name=?1", {group});
        block.run(u"UPDATE queries SET Row=Row-1 WHERE Row>=?1", {row});
    }
    return block.commit();
}

} // namespace Zelvora::Recordcase
