// Moving the selected list, with its whole subtree when it is a group, to another place in the
// list tree: the block is parked on negative Rows, the gap it leaves is closed, a gap of its
// size is opened after the reference row, the block is renamed under its new parent and then
// numbered into the gap, all in one transaction. Subtrees are found by an exact prefix test
// (Name starts with X and "/"), so "Rock" and "Rock Classics" stay apart. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

// A literal of the name and "/", the prefix every row below the name starts with.
ZvObjectPtr<ZvString> prefixLiteral(const ZvString* name)
{
    return literal(ZvString::stringWithFormat(u"%S/", name).get());
}

// The name without its last "/" component; the empty text at the top level.
ZvObjectPtr<ZvString> parentOf(const ZvString* name)
{
    uint32_t end = lengthOf(name);
    while (end > 0 && name->characterAtIndex(end - 1) != u'/')
        --end;
    if (end == 0)
        return ZvString::string();
    return name->substringToIndex(end - 1);
}

bool startsWithMember(const ZvString* name, const ZvString* group)
{
    auto prefix = ZvString::stringWithFormat(u"%S/", group);
    return name && name->hasPrefix(prefix.get());
}

} // namespace

bool ZvPlaylistLibrary::moveList(const ZvString* group, int32_t position)
{
    const ZvString* X = currentListName_.get();
    if (!database_ || lengthOf(X) == 0)
        return false;
    // "All Tracks" may only move among the top-level lists.
    if (group && X->isEqualToString(text(u"All Tracks").get()))
        return false;

    auto xLiteral = literal(X);
    auto xBelow = ZvString::stringWithFormat(u"substr(name,1,length(%S))=%S", prefixLiteral(X), prefixLiteral(X));

    // The rows are renumbered from what is stored, not from the Row remembered at selection,
    // which later edits may have moved.
    auto own = readTable(ZvString::stringWithFormat(u"select %s from queries where name=%S", "Row", xLiteral).get());
    if (!own || own->rowCount() < 1)
        return false;
    // The block is parked on negative Rows: a table that holds one already cannot be moved in.
    if (countOf(text(u"select count(Key) from queries where Row<0").get()) > 0)
        return false;

    // The reference R: the row after which the block will stand (none: the very top).
    ZvObjectPtr<ZvString> R;
    auto lastOfSubtree = [this](const ZvString* N) -> ZvObjectPtr<ZvString> {
        auto sql = ZvString::stringWithFormat(u"select name from queries where name=%S or "
                                              u"substr(name,1,length(%S))=%S order by %s desc limit 0,1",
                                              literal(N), prefixLiteral(N), prefixLiteral(N), "Row");
        auto table = readTable(sql.get());
        if (!table || table->rowCount() < 1)
            return nullptr;
        return table->valueAt(0, 0);
    };
    if (!group && position >= 1) {
        auto sql = ZvString::stringWithFormat(u"select name from queries where instr(name,'/')=0 order by %s limit %d,1",
                                              "Row", position - 1);
        auto table = readTable(sql.get());
        if (!table || table->rowCount() < 1)
            return false;
        R = lastOfSubtree(table->valueAt(0, 0).get());
    } else if (group && position < 1) {
        auto table = readTable(
            ZvString::stringWithFormat(u"select name from queries where name = %S order by %s", literal(group), "Row")
                .get());
        if (!table || table->rowCount() < 1)
            return false;
        R = table->valueAt(0, 0);
    } else if (group) {
        auto prefix = prefixLiteral(group);
        auto sql = ZvString::stringWithFormat(u"select name from queries where substr(name,1,length(%S))=%S and "
                                              u"instr(substr(name,length(%S)+1),'/')=0 order by %s limit %d,1",
                                              prefix, prefix, prefix, "Row", position - 1);
        auto table = readTable(sql.get());
        if (!table || table->rowCount() < 1)
            return false;
        R = lastOfSubtree(table->valueAt(0, 0).get());
    }
    if ((group || position >= 1) && !R)
        return false;

    // Already there, or into its own subtree.
    if (R && (R->isEqualToString(X) || startsWithMember(R.get(), X)))
        return false;

    const int32_t size = countOf(
        ZvString::stringWithFormat(u"select count(Key) from queries where name=%S or %S", xLiteral, xBelow).get());
    if (size < 1)
        return false;
    // The first Row of the tree: a move to the very top starts the block there.
    // (A library whose numbering starts at 1 keeps starting there.)
    const int32_t firstRow = countOf(text(u"select min(Row) from queries").get());

    if (!database_->execute(u"BEGIN"))
        return false;
    auto fail = [this] {
        database_->execute(u"ROLLBACK");
        return false;
    };
    auto run = [this](const ZvObjectPtr<ZvString>& sql) { return database_->execute(sql.get()); };
    auto clearCounts = [&](const ZvString* name) {
        for (auto level = ZvString::stringWithString(name); level->length() > 0; level = parentOf(level.get()))
            run(ZvString::stringWithFormat(u"UPDATE queries SET LastCountTimeStamp='' WHERE Name=%S",
                                           literal(level.get())));
    };
    if (group)
        clearCounts(group);
    clearCounts(X);

    if (!run(ZvString::stringWithFormat(u"update queries set row = -row-1 where name=%S or %S", xLiteral, xBelow)))
        return fail();
    // Closes the gap: each row moves up by the parked rows that stood above it. For a block
    // that is one run of rows this is "row - size" after it; it also holds when a row was
    // placed between a group and its members, where subtracting the size from every row
    // after the group would push that row into the block.
    if (!database_->execute(u"update queries set row=row-(select count(Key) from queries as moved where moved.row<0 and "
                            u"-moved.row-1<queries.row) where row>=0"))
        return fail();
    int32_t r = 0;
    if (R) {
        auto table = readTable(ZvString::stringWithFormat(u"select row from queries where name=%S", literal(R.get())).get());
        if (!table || table->rowCount() < 1)
            return fail();
        r = table->valueAt(0, 0)->intValue();
        if (!run(ZvString::stringWithFormat(u"update queries set row=row+%d where row>%d", size, r)))
            return fail();
    } else if (!run(ZvString::stringWithFormat(u"update queries set row=row+%d where row>=0", size))) {
        return fail();
    }

    auto parent = parentOf(X);
    if (parent->length() > 0) {
        auto P = prefixLiteral(parent.get());
        if (!run(ZvString::stringWithFormat(u"update queries set name=subStr(name,length(%S)+1) where row<0", P)) ||
            !database_->execute(u"update queries set LastCountTimeStamp='' where row<0"))
            return fail();
    }
    if (group) {
        if (!run(ZvString::stringWithFormat(u"update queries set name=%S||'/'||name where row<0", literal(group))) ||
            !database_->execute(u"update queries set LastCountTimeStamp='' where row<0"))
            return fail();
    }
    // A moved row may not take the name of a row already at the new place.
    if (countOf(text(u"select count(Key) from queries as moved where row<0 and exists (select 1 from queries as "
                     u"other where other.row>=0 and other.name=moved.name)")
                    .get()) > 0)
        return fail();

    // The block takes the rows of the gap in its old order, one after the other.
    auto block = readTable(text(u"select Key from queries where row<0 order by row desc").get());
    if (!block || block->rowCount() != size)
        return fail();
    const int32_t start = R ? r + 1 : firstRow;
    for (int32_t i = 0; i < size; ++i) {
        if (!run(ZvString::stringWithFormat(u"update queries set row=%d where key=%d", start + i,
                                            block->valueAt(0, i)->intValue())))
            return fail();
    }
    if (!database_->execute(u"END"))
        return false;

    for (auto entry = viewHistory_.begin(); entry != viewHistory_.end(); ++entry) {
        if (equal(entry->listName.get(), viewStateListName_.get())) {
            viewHistory_.erase(entry);
            break;
        }
    }
    viewStateListName_ = nullptr;
    return true;
}

} // namespace Zelvora::Recordcase
