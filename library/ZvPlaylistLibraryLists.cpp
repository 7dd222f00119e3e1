// Choosing the selected list, the view history that brings a list back as it was left, and
// the list tree: group conditions and sibling lookup. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"

#include <algorithm>

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

// The stored lists write an apostrophe as this token inside their Commands.
constexpr char16_t quoteToken[] = u"[[_x22_]]";

// The direct children of the parent (null: the top level), in tree order.
ZvObjectPtr<Database::ZvMemoryTable> readChildren(Database::ZvDatabase* database, const ZvString* parent)
{
    if (!database) return nullptr;
    // With parent "Mix" the bound prefix is "Mix/": "Mix/A" leaves "A" and is kept, while
    // "Mix/A/B" leaves "A/B", still holds a "/" and is skipped.
    if (!parent)
        return database->memoryTableWithValues(u"select name from queries where instr(name,'/')=0 order by Row", {});
    // Direct children by an exact prefix test: "%" and "_" in a name are plain characters and
    // case counts, so "Mix" never takes in "MIX/..." or "M_x/...".
    return database->memoryTableWithValues(u"select name from queries where substr(name,1,length(?1))=?1 and "
                                           u"instr(substr(name,length(?1)+1),'/')=0 order by Row",
                                           {ZvString::stringWithFormat(u"%S/", parent)});
}

} // namespace

// Files the present sort and selection under viewStateListName_, the list they belong to, which
// during selectList is no longer currentListName_. An older entry of the same name goes first, so
// each list has at most one.
void ZvPlaylistLibrary::saveViewState()
{
    if (!viewStateListName_)
        return;
    for (auto entry = viewHistory_.begin(); entry != viewHistory_.end(); ++entry) {
        if (equal(entry->listName.get(), viewStateListName_.get())) {
            viewHistory_.erase(entry);
            // The erase ends the iterator's validity, so the loop must stop here.
            break;
        }
    }
    viewHistory_.push_back({viewStateListName_, sortColumnIndex_, sortFieldName_, selectedKey_, selectedSortValue_,
                            selectedRowIndex_, descending_});
}

// Makes the named list current and loads its command, type, sort and Row from queries; null
// selects "All Tracks". The type bits then decide whether the command is a condition, a static
// list's id or a group's joined condition.
void ZvPlaylistLibrary::selectList(const ZvString* name)
{
    auto selected = ZvString::stringWithString(name ? name : text(u"All Tracks").get());
    if (!equal(selected.get(), currentListName_.get()))
        dropKeyList();
    currentListName_ = selected;
    // Has to run before the stored sort is loaded below, or the list being left would be
    // remembered with the new list's sort.
    saveViewState();
    windowCount_ = 0;

    auto table =
        readTable(u"select Command,Type,SortField,SortDescending,Row from queries where Name=?1", {currentListName_});
    if (!table || table->rowCount() < 1) {
        currentListCommand_ = nullptr;
        return;
    }
    auto command = table->valueAt(0, 0);
    currentListType_ = uint32_t(table->valueAt(1, 0)->intValue());
    // A command of one character or none counts as no condition.
    if (command->length() > 1) {
        auto copy = ZvMutableString::stringWithString(command.get());
        replaceAll(copy.get(), quoteToken, u"'");
        currentListCommand_ = copy;
    } else {
        currentListCommand_ = nullptr;
    }
    descending_ = table->valueAt(3, 0)->intValue() == 1;
    setSortField(table->valueAt(2, 0).get());
    currentListRow_ = table->valueAt(4, 0)->intValue();
    playedWithKey_ = -1;
    if (currentListType_ & Database::ZvQueryTypeStaticList) {
        currentListCommand_ = nullptr;
        // Parsed from the raw command, so a one-digit id such as "7" works although it fails the
        // length test above.
        currentStaticListId_ = command->intValue();
        return;
    }
    currentStaticListId_ = 0;
    if (currentListType_ & Database::ZvQueryTypeGroup) {
        currentListCommand_ = text(u"Key==-1"); // no track meets it: an empty group shows nothing
        auto condition = ZvMutableString::stringWithCapacity(500);
        condition->appendString(text(u"(").get());
        groupCondition(condition.get());
        condition->appendString(text(u")").get());
        // The brackets alone make two characters, so a longer text means at least one member added
        // a condition.
        if (condition->length() > 2)
            currentListCommand_ = condition;
    }
}

// Looks up the row without changing the view. 0 stands for the first row as well as for no entry
// or no selected key.
int32_t ZvPlaylistLibrary::rememberedSelectedRow()
{
    if (!currentListName_)
        return 0;
    for (const ZvViewStateEntry& entry : viewHistory_)
        if (equal(entry.listName.get(), currentListName_.get()))
            return entry.selectedKey ? entry.selectedRowIndex : 0;
    return 0;
}

// Restores the sort and selection remembered for the list and requests the rows around the
// selection. True only when an entry was restored; a list already in view, or a set browseColumn_,
// changes nothing.
bool ZvPlaylistLibrary::applyViewState(const ZvString* name, int32_t visibleRows)
{
    if ((viewStateListName_ && equal(viewStateListName_.get(), name)) || browseColumn_)
        return false;
    const ZvViewStateEntry* found = nullptr;
    for (const ZvViewStateEntry& entry : viewHistory_) {
        if (equal(entry.listName.get(), name)) {
            found = &entry;
            break;
        }
    }
    // Set even when nothing is remembered, so the next saveViewState files under this list.
    viewStateListName_ = ZvString::stringWithString(name);
    if (!found || !found->selectedKey)
        return false;
    const ZvViewStateEntry entry = *found; // setSortField below must not see the history move
    sortFieldName_ = entry.sortFieldName;
    descending_ = entry.descending;
    selectedKey_ = entry.selectedKey;
    selectedRowIndex_ = entry.selectedRowIndex;
    selectedSortValue_ = entry.selectedSortValue;
    if (sortColumnIndex_ != entry.sortColumnIndex) {
        sortColumnIndex_ = entry.sortColumnIndex;
        setSortField(sortFieldName_.get());
    }
    const int32_t total = listTrackCount_;
    // The window runs from one screen above the selection to one below. With 20 visible rows and
    // row 100 selected it is 80 to 119; a list of 110 tracks cuts the count from 40 to 30.
    int32_t first = selectedRowIndex_ - visibleRows;
    if (first < 0)
        first = 0;
    int32_t count = 2 * visibleRows;
    if (first + count > total) {
        // The list has shrunk past the window: with 50 tracks left and first at 80, the top 20
        // rows are requested instead.
        if (total < first) {
            first = 0;
            count = std::min(total, visibleRows);
        } else {
            count = total - first;
        }
    }
    requestedFirst_.store(first);
    requestedCount_.store(count);
    return true;
}

// Appends the members' conditions joined by "or". A member with neither type bit adds nothing
// itself, but lists below it match the prefix on their own.
void ZvPlaylistLibrary::groupCondition(ZvMutableString* out)
{
    if (!out || !currentListName_)
        return;
    // Every member at any depth: names that start with the group's name and "/", exactly.
    auto table = readTable(u"select command,type from queries where substr(name,1,length(?1))=?1",
                           {ZvString::stringWithFormat(u"%S/", currentListName_)});
    if (!table)
        return;
    const int32_t rows = table->rowCount();
    for (int32_t i = 0; i < rows; ++i) {
        const int32_t type = table->valueAt(1, i)->intValue();
        if (type & Database::ZvQueryTypeWhereClause)
            out->appendFormat(u"(%S) or", table->valueAt(0, i));
        else if (type & Database::ZvQueryTypeNewStaticList)
            out->appendFormat(u"(tracks.key in (select trackkey from staticlists where playlistid=%d) ) or",
                              table->valueAt(0, i)->intValue());
    }
    if (rows < 1)
        return;
    // Cuts the " or" left after the last member. If no member added anything, the caller's single
    // "(" is too short to be cut, so out must arrive with fewer than three characters.
    if (out->length() >= 3)
        out->deleteCharactersInRange(out->length() - 3, 3);
    // Runs once over the joined text, as the members' commands were appended with their tokens
    // still in place.
    replaceAll(out, quoteToken, u"'");
}

// The index counts the parent's direct children in Row order, from 0; one out of range gives null.
ZvObjectPtr<ZvString> ZvPlaylistLibrary::listNameAt(const ZvString* parent, int32_t index)
{
    auto table = readChildren(database_.get(), parent);
    if (!table || index < 0 || index >= table->rowCount())
        return nullptr;
    return table->valueAt(0, index);
}

// The reverse of listNameAt, within the name's own parent. 0 is returned for the first child and
// also for a name not found.
uint32_t ZvPlaylistLibrary::indexOfListName(const ZvString* name)
{
    if (!name)
        return 0;
    auto parent = name->stringByDeletingLastPathComponent();
    // "Rock/Live" is sought among the children of "Rock"; "Rock" has an empty parent, passed as
    // null to search the top level.
    auto table = readChildren(database_.get(), parent && parent->length() > 0 ? parent.get() : nullptr);
    if (!table)
        return 0;
    for (int32_t i = 0; i < table->rowCount(); ++i)
        if (table->valueAt(0, i)->isEqualToString(name))
            return uint32_t(i);
    return 0;
}

} // namespace Zelvora::Recordcase
