// Moving the selected list, with its whole subtree when it is a group, to another place in the
// list tree: the block is parked on negative Rows, the gap it leaves is closed, a gap of its
// size is opened after the reference row, the block is renamed under its new parent and then
// numbered into the gap, all in one transaction. Subtrees are found by an exact prefix test
// (Name starts with the list's name and "/"), so "Rock" and "Rock Classics" stay apart. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvTransaction.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

// The name and "/", the prefix every row below the name starts with.
ZvObjectPtr<ZvString> memberPrefix(const ZvString* name)
{
    return ZvString::stringWithFormat(u"%S/", name);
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
    auto prefix = memberPrefix(group);
    return name && name->hasPrefix(prefix.get());
}

} // namespace

bool ZvPlaylistLibrary::moveList(const ZvString* group, int32_t position)
{
    const ZvString* moving = currentListName_.get();
    if (!database_ || lengthOf(moving) == 0) return false;
    // "All Tracks" may only move among the top-level lists.
    if (group && moving->isEqualToString(text(u"All Tracks").get())) return false;

    // ?1 the moving list's name, ?2 the prefix of its members.
    const Database::ZvSqlValues movingBlock = {moving, memberPrefix(moving)};
    auto blockCondition = text(u"(name=?1 or substr(name,1,length(?2))=?2)");

    // The rows are renumbered from what is stored, not from the Row remembered at selection,
    // which later edits may have moved.
    auto own = readTable(u"select Row from queries where name=?1", {moving});
    if (!own || own->rowCount() < 1)
        return false;
    // The block is parked on negative Rows: a table that holds one already cannot be moved in.
    if (countOf(text(u"select count(Key) from queries where Row<0").get()) > 0)
        return false;

    // The row after which the block will stand (none: the very top).
    ZvObjectPtr<ZvString> anchor;
    auto lastOfSubtree = [this](const ZvString* name) -> ZvObjectPtr<ZvString> {
        auto table = readTable(u"select name from queries where name=?1 or substr(name,1,length(?2))=?2 "
                               u"order by Row desc limit 0,1",
                               {name, memberPrefix(name)});
        if (!table || table->rowCount() < 1)
            return nullptr;
        return table->valueAt(0, 0);
    };
    if (!group && position >= 1) {
        auto table =
            readTable(u"select name from queries where instr(name,'/')=0 order by Row limit ?1,1", {position - 1});
        if (!table || table->rowCount() < 1)
            return false;
        anchor = lastOfSubtree(table->valueAt(0, 0).get());
    } else if (group && position < 1) {
        auto table = readTable(u"select name from queries where name = ?1 order by Row", {group});
        if (!table || table->rowCount() < 1)
            return false;
        anchor = table->valueAt(0, 0);
    } else if (group) {
        auto table = readTable(u"select name from queries where substr(name,1,length(?1))=?1 and "
                               u"instr(substr(name,length(?1)+1),'/')=0 order by Row limit ?2,1",
                               {memberPrefix(group), position - 1});
        if (!table || table->rowCount() < 1)
            return false;
        anchor = lastOfSubtree(table->valueAt(0, 0).get());
    }
    if ((group || position >= 1) && !anchor) return false;

    // Already there, or into its own subtree.
    if (anchor && (anchor->isEqualToString(moving) || startsWithMember(anchor.get(), moving))) return false;

    const int32_t size = countOf(
        ZvString::stringWithFormat(u"select count(Key) from queries where %S", blockCondition).get(), movingBlock);
    if (size < 1)
        return false;
    // The first Row of the tree: a move to the very top starts the block there.
    // (A library whose numbering starts at 1 keeps starting there.)
    const int32_t firstRow = countOf(text(u"select min(Row) from queries").get());

    Database::ZvTransaction block(database_.get());
    if (group) clearListCounts(block, group);
    clearListCounts(block, moving);

    block.run(ZvString::stringWithFormat(u"update queries set row = -row-1 where %S", blockCondition).get(),
              movingBlock);
    // Closes the gap: each row moves up by the parked rows that stood above it. For a block
    // that is one run of rows this is "row - size" after it; it also holds when a row was
    // placed between a group and its members, where subtracting the size from every row
    // after the group would push that row into the block.
    block.run(u"update queries set row=row-(select count(Key) from queries as moved where moved.row<0 and "
              u"-moved.row-1<queries.row) where row>=0");
    int32_t anchorRow = 0;
    if (anchor) {
        if (!block.isGood()) return block.fail();
        auto table = readTable(u"select row from queries where name=?1", {anchor});
        if (!table || table->rowCount() < 1) return block.fail();
        anchorRow = table->valueAt(0, 0)->intValue();
        block.run(u"update queries set row=row+?1 where row>?2", {size, anchorRow});
    } else {
        block.run(u"update queries set row=row+?1 where row>=0", {size});
    }

    auto parent = parentOf(moving);
    if (parent->length() > 0) {
        block.run(u"update queries set name=subStr(name,length(?1)+1) where row<0", {memberPrefix(parent.get())});
        block.run(u"update queries set LastCountTimeStamp='' where row<0");
    }
    if (group) {
        block.run(u"update queries set name=?1||'/'||name where row<0", {group});
        block.run(u"update queries set LastCountTimeStamp='' where row<0");
    }
    if (!block.isGood()) return block.fail();
    // A moved row may not take the name of a row already at the new place.
    if (countOf(text(u"select count(Key) from queries as moved where row<0 and exists (select 1 from queries as "
                     u"other where other.row>=0 and other.name=moved.name)")
                    .get()) > 0)
        return block.fail();

    // The block takes the rows of the gap in its old order, one after the other.
    auto parked = readTable(text(u"select Key from queries where row<0 order by row desc").get());
    if (!parked || parked->rowCount() != size) return block.fail();
    const int32_t start = anchor ? anchorRow + 1 : firstRow;
    for (int32_t i = 0; i < size; ++i)
        block.run(u"update queries set row=?1 where key=?2", {start + i, parked->valueAt(0, i)->intValue()});
    if (!block.commit()) return false;

    for (auto entry = viewHistory_.begin(); entry != viewHistory_.end(); ++entry) {
        if (equal(entry->listName.get(), viewStateListName_.get())) {
            viewHistory_.erase(entry);
            break;
        }
    }
    viewStateListName_ = nullptr;
    return true;
}

bool ZvPlaylistLibrary::clearListCounts(Database::ZvTransaction& block, const ZvString* name)
{
    for (auto level = ZvString::stringWithString(name); level->length() > 0; level = parentOf(level.get()))
        if (!block.run(u"UPDATE queries SET LastCountTimeStamp='' WHERE Name=?1", {level})) return false;
    return true;
}

} // namespace Zelvora::Recordcase
