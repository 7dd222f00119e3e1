// The list statement and the view settings it is made of: display columns, search columns,
// column filter, sort field, selected row. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvStoredSql.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

// Turns the view settings into pieces of SQL and joins them into the statement of the selected
// list. The setters keep the pieces as members (column text with its types, filter clause, order
// clause, search template), and buildListQuery picks a statement shape by the kind of list and
// fills them in. Column names are checked against the "tracks" schema before they are spliced,
// while filter and search values stay named parameters for listParameters to bind. The track
// columns must be set before a statement can be built, and setting them works out the sort column
// again, because its index is a position among them.
const ZvString* stringAt(const ZvArray* names, uint32_t i)
{
    ZvObject* element = names->objectAtIndex(i);
    // A null element or one of another class reads as no name, which schemaType turns into -1 and
    // the callers treat as an unknown column.
    if (!element || !element->isKindOfClass(&ZvString::classRecord))
        return nullptr;
    return static_cast<const ZvString*>(element);
}

int32_t schemaType(const ZvString* name)
{
    return name ? Database::tracksColumnType(name->wideChars(), name->length()) : -1;
}

uint32_t indexOfName(const ZvArray* names, const char16_t* name)
{
    auto target = text(name);
    for (uint32_t i = 0; i < names->count(); ++i) {
        const ZvString* item = stringAt(names, i);
        if (item && item->isEqualToString(target.get()))
            return i;
    }
    return ZvNotFound;
}

} // namespace

// Fills two parallel results: entry i of types belongs to the i-th item of the column text. If the
// schema knows PathOnly and Filename but not Foo, the names PathOnly, Foo, Filename give
// "tracks.PathOnly,NULL,tracks.Filename" with -1 in the middle. Null names give an empty text and
// no types.
void ZvPlaylistLibrary::setColumns(const ZvArray* names, ZvObjectPtr<ZvMutableString>& columns, ZvBuffer<int>& types)
{
    columns = ZvMutableString::stringWithCapacity(500);
    const uint32_t count = names ? names->count() : 0;
    types.setLength(0);
    types.setLength(count);
    for (uint32_t i = 0; i < count; ++i) {
        const ZvString* name = stringAt(names, i);
        const int32_t type = schemaType(name);
        types[i] = type;
        if (i > 0)
            columns->appendString(text(u",").get());
        // A name that is no column of "tracks" never reaches the statement; NULL keeps the
        // positions of the columns after it.
        if (type >= 0)
            columns->appendFormat(u"%S.%S", u"tracks", name);
        else
            columns->appendString(text(u"NULL").get());
    }
}

// The key is expected as the last name: selectRow reads it from column columnCount() - 1, and the
// sort column falls back to the same place.
void ZvPlaylistLibrary::setTrackListColumns(const ZvArray* names)
{
    invalidateKeyListQuery();
    setColumns(names, trackColumns_, trackColumnTypes_);
    const uint32_t path = names ? indexOfName(names, u"PathOnly") : ZvNotFound;
    const uint32_t file = names ? indexOfName(names, u"Filename") : ZvNotFound;
    pathColumnIndex_ = int32_t(path);
    filenameColumnIndex_ = int32_t(file);
    if (sortColumnIndex_ == -1 || !sortFieldName_)
        sortColumnIndex_ = columnCount() - 1;
    // In a static list the row is identified by staticlists.Key, since the track is linked through
    // staticlists.TrackKey. buildListQuery joins that table by currentStaticListId_, not by this
    // flag, so the two must agree or the statement names a table it does not read.
    if (currentListType_ & Database::ZvQueryTypeStaticList)
        replaceAll(trackColumns_.get(), u"tracks.Key", u"staticlists.Key");
    if (sortFieldName_) {
        // Held apart from the member, because setSortField resets sortFieldName_ to "Key" before
        // it reads its argument. Passing a name also keeps descending_ as it is, as the stored
        // sort is read only without one.
        auto field = ZvString::stringWithString(sortFieldName_.get());
        setSortField(field.get());
    }
}

void ZvPlaylistLibrary::setWaitListColumns(const ZvArray* names)
{
    setColumns(names, waitListColumns_, waitListColumnTypes_);
    replaceAll(waitListColumns_.get(), u"tracks.Key", u"waitlist.Key");
}

// Builds the condition for one search word, such as "(tracks.PathOnly like [[_filter_]] or
// tracks.Filename like [[_filter_]])". readSearchText makes a copy per word and joins the copies
// with "and"; without the parentheses that "and" would bind tighter than the "or" inside.
void ZvPlaylistLibrary::setSearchColumns(const ZvArray* names)
{
    searchTemplate_ = nullptr;
    if (!names || names->count() == 0)
        return;
    auto pattern = ZvMutableString::stringWithCapacity(500);
    bool first = true;
    for (uint32_t i = 0; i < names->count(); ++i) {
        const ZvString* name = stringAt(names, i);
        if (schemaType(name) < 0)
            continue; // only columns of "tracks" are spliced in
        if (first)
            pattern->appendFormat(u"(%S.%S like [[_filter_]]", u"tracks", name);
        else
            pattern->appendFormat(u" or %S.%S like [[_filter_]]", u"tracks", name);
        // Cleared by the first accepted name, not by index 0, so a skipped leading name still
        // leaves the opening parenthesis to the next one.
        first = false;
    }
    // No name was accepted: the template stays null, and readSearchText then drops the search
    // condition.
    if (first)
        return;
    pattern->appendString(text(u")").get());
    searchTemplate_ = pattern;
}

void ZvPlaylistLibrary::setColumnFilter(const ZvString* column, const ZvString* value)
{
    windowCount_ = 0;
    // The column is spliced in as a name of "tracks"; the value is bound (listParameters).
    if (value && schemaType(column) >= 0) {
        // Starts with "and " so that it can follow any condition; buildListQuery cuts those four
        // characters off when the filter is the only condition.
        filterClause_ = ZvString::stringWithFormat(u"and %S.%S=:%S", u"tracks", column, text(columnFilterParameter));
        filterValue_ = ZvString::stringWithString(value);
    } else {
        // Four blanks mean no filter. They are as long as "and ", so buildListQuery's test for
        // more than four characters tells them from a real clause.
        filterClause_ = text(u"    ");
        filterValue_ = nullptr;
    }
}

// Sorts by the given field in the current direction. A null name or one shorter than two
// characters takes field and direction from the list's row in "queries" instead.
void ZvPlaylistLibrary::setSortField(const ZvString* name)
{
    // Defaults come first, because a failed read of "queries" returns early and must leave a
    // usable key order.
    sortFieldName_ = text(u"Key");
    orderByClause_ = ZvString::string();
    windowCount_ = 0;
    sortColumnIndex_ = columnCount() - 1;

    if (name && name->length() >= 2) {
        sortFieldName_ = ZvString::stringWithString(name);
    } else {
        auto table = readTable(u"select SortField,SortDescending from queries where Name=?1", {currentListName_});
        if (!table)
            return;
        auto field = table->valueAt(0, 0);
        sortFieldName_ = lengthOf(field.get()) < 2 ? text(u"Key") : field;
        descending_ = table->valueAt(1, 0)->intValue() != 0;
    }

    // A name with a dot is a whole phrase that brings its own "order by"; only the direction is
    // added to it.
    const bool phrase = contains(sortFieldName_.get(), u".");
    // A bare field is spliced in as a column name, so it must be one; anything else sorts in
    // the natural order.
    if (!phrase && schemaType(sortFieldName_.get()) < 0)
        sortFieldName_ = text(u"Key");
    if (phrase)
        orderByClause_ = ZvString::stringWithFormat(descending_ ? u"%S desc" : u"%S asc ", sortFieldName_);
    else
        orderByClause_ = ZvString::stringWithFormat(descending_ ? u"order by %S.%S desc" : u"order by %S.%S asc ",
                                                    u"tracks", sortFieldName_);
    // Ascending key order is kept as an empty clause, which lets buildListQuery choose the natural
    // order: RowPosition for a static list, tracks.Key otherwise. Descending key order keeps its
    // clause.
    if (contains(orderByClause_.get(), u"order by tracks.Key asc") || contains(orderByClause_.get(), u"order by Key asc"))
        orderByClause_ = ZvString::string();

    // Only a bare field given by the caller is looked up among the columns. For a phrase, the
    // ascending key or a stored sort, sortColumnIndex_ stays on the last column.
    auto qualified = ZvString::stringWithFormat(u"tracks.%S", sortFieldName_);
    if (find(orderByClause_.get(), qualified.get()) == ZvNotFound || !name || !trackColumns_)
        return;
    auto columns = ZvMutableString::stringWithCapacity(500);
    columns->appendString(trackColumns_.get());
    // With the prefix gone the items compare with the bare name. Unknown columns are still there
    // as NULL, so i is the column's position in the window too.
    replaceAll(columns.get(), u"tracks.", u"");
    auto items = columns->componentsSeparatedByString(text(u",").get());
    auto blanks = ZvCharacterSet::whitespaceCharacterSet();
    for (uint32_t i = 0; items && i < items->count(); ++i) {
        auto item = static_cast<const ZvString*>(items->objectAtIndex(i))->stringByTrimmingCharactersInSet(blanks.get());
        if (equalIgnoringCase(item.get(), name)) {
            sortColumnIndex_ = int32_t(i);
            break;
        }
    }
}

void ZvPlaylistLibrary::selectRow(uint32_t row)
{
    if (inWindow(row) && window_) {
        selectedRowIndex_ = int32_t(row);
        // Window rows count from windowFirst_: with a first row of 200, row 205 is read at 5.
        const int32_t at = int32_t(row - windowFirst_);
        selectedKey_ = window_->valueAt(columnCount() - 1, at);
        selectedSortValue_ = window_->valueAt(sortColumnIndex_, at);
    }
    // Row 0 ends with the key "0" even when the window has just supplied its key; the sort value
    // read above stays.
    if (row == 0) {
        selectedRowIndex_ = 0;
        selectedKey_ = text(u"0");
    }
}

// Tells whether buildListQuery puts the full-text match into the statement. It must follow the
// branches there: a static list is tested first, and a stored full select takes the search
// condition instead of the match.
bool ZvPlaylistLibrary::listMatchesText() const
{
    if (!searchesByText())
        return false;
    return currentStaticListId_ > 0 || !((currentListType_ & Database::ZvQueryTypeFullSelect) && currentListCommand_);
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::buildListQuery(bool keysOnly, bool withTextSearch)
{
    if (!trackColumns_)
        return nullptr;
    const bool staticList = currentStaticListId_ > 0;
    ZvObjectPtr<ZvString> selected =
        keysOnly ? text(staticList ? u"staticlists.Key" : u"tracks.Key") : ZvObjectPtr<ZvString>(trackColumns_);
    auto columnFilter = filterClause_ ? filterClause_ : text(u"    ");
    auto orderBy = orderByClause_ ? orderByClause_ : ZvString::string();
    // Searched by text, the search condition only stands for the match: without the text
    // search neither narrows the list.
    const bool byText = withTextSearch && searchesByText();
    // An expression, or text without any token, has no match value, so its condition applies
    // whatever withTextSearch says.
    const bool byCondition = searchCondition_ && searchCondition_->length() > 0 && (withTextSearch || !searchesByText());
    auto listSql = ZvMutableString::stringWithCapacity(2048);

    if (staticList) {
        bool positionOrder = orderBy->length() == 0;
        // Cuts the field out of the clause: "order by " is 9 characters, and " desc" and " asc "
        // are both 5. "order by tracks.Key desc" has 24, so 10 are taken from index 9, giving
        // "tracks.Key". The minimum length also keeps the unsigned subtraction from wrapping.
        if (!positionOrder && orderBy->length() >= 14 + 9) {
            auto piece = orderBy->substringWithRange(9, orderBy->length() - 14);
            positionOrder = piece->isEqualToString(text(u"tracks.Key").get());
        }
        if (positionOrder) {
            // The selected key of a static list is staticlists.Key, so tracks.Key is added after
            // the chosen columns to name the track as well.
            if (byText)
                listSql->appendFormat(
                    u"select %S,tracks.Key from tracks,staticlists,trackSearch WHERE "
                    u"(trackSearch.TrackKey=staticlists.TrackKey AND tracks.Key=staticlists.TrackKey AND "
                    u"staticlists.PlaylistId=%d AND trackSearch.TextData MATCH :zvSearchMatch) %S ORDER BY "
                    u"staticlists.RowPosition ",
                    selected, currentStaticListId_, columnFilter);
            else
                listSql->appendFormat(
                    u"select %S,tracks.Key from tracks,staticlists WHERE (tracks.Key=staticlists.TrackKey "
                    u"AND staticlists.PlaylistId=%d) %S ORDER BY staticlists.RowPosition ",
                    selected, currentStaticListId_, columnFilter);
            // The order clause is not used in this branch, so the direction has to come from
            // descending_.
            if (descending_) listSql->appendString(text(u" desc").get());
        } else if (byText) {
            listSql->appendFormat(u"select %S,tracks.Key from tracks,staticlists,trackSearch WHERE "
                                  u"(trackSearch.TrackKey=staticlists.TrackKey AND tracks.Key=staticlists.TrackKey AND "
                                  u"staticlists.PlaylistId=%d AND trackSearch.TextData MATCH :zvSearchMatch) %S %S ",
                                  selected, currentStaticListId_, columnFilter, orderBy);
        } else {
            listSql->appendFormat(
                u"select %S,tracks.Key from tracks,staticlists WHERE (tracks.Key=staticlists.TrackKey AND "
                u"staticlists.PlaylistId=%d) %S %S ",
                selected, currentStaticListId_, columnFilter, orderBy);
        }
        return listSql;
    }

    if ((currentListType_ & Database::ZvQueryTypeFullSelect) && currentListCommand_) {
        auto columns = ZvMutableString::stringWithCapacity(200);
        columns->appendString(selected.get());
        // A stored select shows the start of each logged play as LastPlayed, so it must read from
        // loglist when that column is chosen.
        replaceAll(columns.get(), u"tracks.LastPlayed", u"loglist.datetimestarted");
        auto extra =
            searchCondition_ ? ZvString::stringWithFormat(u" and %S %S", searchCondition_, columnFilter) : columnFilter;
        // The Command comes from the library file: only its placeholders are filled.
        return Database::fillStoredSql(currentListCommand_.get(), {columns.get(), extra.get(), orderBy.get()});
    }

    // The natural order is the key order, said in so many words: left to the statement, the
    // rows would come in the order of whatever index leads it (the condition's field, say). A
    // search by text keeps the free-text index's order.
    if (orderBy->length() == 0 && !byText)
        orderBy = text(u"order by tracks.Key");

    // Searched by text, the free-text table leads the join ("cross join" fixes the order):
    // led by "tracks" through an index of the list's condition or filter, the planner runs
    // the full-text match once per track, which takes minutes on a large library.
    auto listCondition = parenthesizedCommand();
    if (listCondition) {
        if (byText)
            listSql->appendFormat(u"select %S from trackSearch cross join tracks where %S and TextData MATCH :zvSearchMatch and "
                                  u"tracks.Key=trackSearch.TrackKey %S %S",
                                  selected, listCondition, columnFilter, orderBy);
        else if (byCondition)
            listSql->appendFormat(u"select %S from tracks where %S and %S %S %S", selected, listCondition,
                                  searchCondition_, columnFilter, orderBy);
        else
            listSql->appendFormat(u"select %S from %S where %S %S %S", selected, u"tracks", listCondition, columnFilter,
                                  orderBy);
        return listSql;
    }

    // Without a list condition the filter may have to open the where clause itself: "and
    // tracks.Filename=:x" then loses its first four characters. After a match or a search
    // condition it is appended whole.
    if (byText)
        listSql->appendFormat(u"select %S from trackSearch cross join tracks where TextData MATCH :zvSearchMatch and "
                              u"tracks.Key=trackSearch.TrackKey %S %S",
                              selected, columnFilter, orderBy);
    else if (byCondition)
        listSql->appendFormat(u"select %S from tracks where %S %S %S", selected, searchCondition_, columnFilter,
                              orderBy);
    else if (columnFilter->length() > 4)
        listSql->appendFormat(u"select %S from %S where %S %S ", selected, u"tracks",
                              columnFilter->substringFromIndex(4), orderBy);
    else
        listSql->appendFormat(u"select %S from %S %S", selected, u"tracks", orderBy);
    return listSql;
}

} // namespace Zelvora::Recordcase
