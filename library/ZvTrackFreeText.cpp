/*
 * Builds a track's searchable text from its tracks row and replaces the matching trackSearch row
 * inside a transaction block the caller opened. The public rewrite functions first refuse a failed
 * block, then settle which columns are searched, and hand the keys to rewriteRows, which calls
 * rewriteRow per track and stops at the first failure. Column 0 of the shared select is the key
 * and the searched columns follow, so freeTextSelect and freeTextOfRow must agree on that layout.
 * Committing is left to the caller.
 */
#include "library/ZvTrackFreeText.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"
#include "library/ZvTransaction.h"

#include <cstdlib>

namespace Zelvora::Recordcase {

using namespace Zelvora::Database;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* units)
{
    return ZvString::stringWithWideChars(units);
}

// A row id or key read as text (exact far beyond any count of tracks).
int64_t integerOf(const ZvString* cell)
{
    return int64_t(cell->doubleValue());
}

// The columns the free text is made of now: the stored ones, the default set when none are.
ZvObjectPtr<ZvArray> searchedColumns(ZvDatabase* database)
{
    auto stored = storedTextSearchColumns(database);
    return stored->count() > 0 ? stored : defaultTextSearchColumns();
}

// Names are compared without regard to case, as SQLite treats column names, so a stored "title"
// still matches a change of "Title".
bool anySearched(const ZvArray* columns, ZvChangedColumns changed)
{
    for (const char16_t* name : changed) {
        auto changedName = text(name);
        for (uint32_t i = 0; i < columns->count(); ++i)
            if (static_cast<ZvString*>(columns->objectAtIndex(i))->isEqualToStringIgnoringCase(changedName.get()))
                return true;
    }
    return false;
}

// Rewrites one track's row; `select` reads the track's key and searched columns by key.
bool rewriteRow(ZvTransaction& block, ZvDatabase* database, const ZvString* select, int32_t valueColumns,
                int64_t trackKey)
{
    auto row = database->recordsetWithValues(select, {trackKey});
    if (!row) {
        // No row: the track is gone (its free-text row went with it), or the read failed.
        auto present = database->memoryTableWithValues(u"select Key from tracks where Key=?1", {trackKey});
        // An empty table proves the track is gone and counts as success; a null table means this
        // second read failed as well, which fails the block.
        return present && present->rowCount() == 0 ? true : block.fail();
    }
    auto freeText = freeTextOfRow(row.get(), valueColumns);
    // Lets go of the cursor on tracks before the block starts writing.
    row = nullptr;
    // The key's own word in the full-text index finds the row without reading the whole table;
    // the comparison keeps only the rows of exactly this key.
    auto keyWord = ZvString::stringWithFormat(u"TrackKey:%lld", static_cast<long long>(std::llabs(trackKey)));
    // The word carries no sign, so keys 12 and -12 both look for TrackKey:12; the comparison with
    // ?2 tells them apart.
    auto stored = database->memoryTableWithValues(
        u"select docid,TextData from trackSearch where trackSearch MATCH ?1 and TrackKey=?2", {keyWord, trackKey});
    if (!stored) return block.fail();
    // valueAt takes the column first, then the row, so this is TextData of the only row. With two
    // or more rows for the key the shortcut is skipped, and the delete loop and the insert leave
    // exactly one.
    if (stored->rowCount() == 1 && stored->valueAt(1, 0)->isEqualToString(freeText.get())) return true;
    for (int32_t i = 0; i < stored->rowCount(); ++i)
        if (!block.run(u"delete from trackSearch where docid=?1", {integerOf(stored->valueAt(0, i).get())}))
            return false;
    return block.run(u"INSERT INTO trackSearch(TrackKey,Textdata) values(?1,?2)", {trackKey, freeText});
}

bool rewriteRows(ZvTransaction& block, ZvDatabase* database, const std::vector<int64_t>& trackKeys,
                 const ZvArray* columns)
{
    auto select = ZvString::stringWithFormat(u"%S where Key=?1", freeTextSelect(columns).get());
    for (int64_t key : trackKeys)
        if (!rewriteRow(block, database, select.get(), int32_t(columns->count()), key)) return false;
    return true;
}

} // namespace

ZvObjectPtr<ZvArray> knownTrackColumns(const ZvArray* names)
{
    auto known = ZvMutableArray::arrayWithCapacity(names ? names->count() : 0);
    for (uint32_t i = 0; names && i < names->count(); ++i) {
        ZvObject* element = names->objectAtIndex(i);
        if (!element->isKindOfClass(&ZvString::classRecord)) continue;
        auto* name = static_cast<ZvString*>(element);
        // Only names with a type of 0 or above are kept. freeTextSelect writes names into SQL
        // unquoted, so stored ones have to pass through here first.
        if (tracksColumnType(name->wideChars(), name->length()) >= 0) known->addObject(name);
    }
    return known;
}

ZvObjectPtr<ZvArray> defaultTextSearchColumns()
{
    static constexpr const char16_t* names[] = {u"Bpm",   u"Artist", u"Album",   u"Filename",
                                                u"Genre", u"Title",  u"PathOnly"};
    auto array = ZvMutableArray::arrayWithCapacity(7);
    for (const char16_t* name : names)
        array->addObject(text(name).get());
    return array;
}

ZvObjectPtr<ZvArray> storedTextSearchColumns(ZvDatabase* database)
{
    auto names = database ? database->memoryTableWithSql(u"select TextSearchColumnNames from metadata") : nullptr;
    // A null table, from no database or a failed read, ends the same way as no row: an empty list,
    // which makes searchedColumns fall back to the default set.
    if (!names || names->rowCount() == 0) return ZvArray::array();
    auto stored = names->valueAt(0, 0)->pathComponents();
    return knownTrackColumns(stored.get());
}

ZvObjectPtr<ZvString> freeTextSelect(const ZvArray* columns)
{
    auto select = ZvMutableString::stringWithCapacity(100);
    select->appendString(text(u"select Key").get());
    // For Title and Artist this gives "select Key,Title,Artist from tracks"; rewriteRows adds the
    // where clause.
    for (uint32_t i = 0; i < columns->count(); ++i)
        select->appendFormat(u",%S", static_cast<ZvString*>(columns->objectAtIndex(i)));
    select->appendString(text(u" from tracks").get());
    return select;
}

ZvObjectPtr<ZvString> freeTextOfRow(ZvRecordset* row, int32_t valueColumns)
{
    auto freeText = ZvMutableString::stringWithCapacity(200);
    // Starts at 1 because column 0 is the key. A Bpm of 120.5 and the Title Nova give "120.50 Nova
    // ", trimmed to "120.50 Nova" at the end.
    for (int32_t i = 1; i <= valueColumns; ++i) {
        switch (row->cellTypeAt(i)) {
        case ZvCellTypeInteger:
            freeText->appendFormat(u"%lld ", ZvDynamicCast<ZvNumber>(row->valueAtColumn(i))->longLongValue());
            break;
        case ZvCellTypeFloat:
            // Two decimals by design ("120.50"); the formatter always writes a ".".
            freeText->appendFormat(u"%1.2f ", ZvDynamicCast<ZvNumber>(row->valueAtColumn(i))->doubleValue());
            break;
        case ZvCellTypeText: {
            auto value = ZvDynamicCast<ZvString>(row->valueAtColumn(i));
            if (value && value->length() > 0) freeText->appendFormat(u"%S ", value.get());
            break;
        }
        default:
            break;
        }
    }
    auto blanks = ZvCharacterSet::whitespaceAndNewlineCharacterSet();
    return freeText->stringByTrimmingCharactersInSet(blanks.get());
}

bool rewriteTrackFreeText(ZvTransaction& block, ZvDatabase* database, const std::vector<int64_t>& trackKeys)
{
    if (!block.isGood()) return block.fail();
    auto columns = searchedColumns(database);
    return rewriteRows(block, database, trackKeys, columns.get());
}

bool rewriteTrackFreeText(ZvTransaction& block, ZvDatabase* database, const std::vector<int64_t>& trackKeys,
                          ZvChangedColumns changed)
{
    if (!block.isGood()) return block.fail();
    auto columns = searchedColumns(database);
    // Returns success with the block still good, so the caller can go on to commit its own change.
    if (!anySearched(columns.get(), changed)) return true;
    return rewriteRows(block, database, trackKeys, columns.get());
}

bool rewriteEveryTrackFreeText(ZvTransaction& block, ZvDatabase* database, ZvChangedColumns changed)
{
    if (!block.isGood()) return block.fail();
    auto columns = searchedColumns(database);
    if (!anySearched(columns.get(), changed)) return true;
    auto keys = database->memoryTableWithSql(u"select Key from tracks");
    if (!keys) return block.fail();
    std::vector<int64_t> trackKeys;
    trackKeys.reserve(size_t(keys->rowCount()));
    // The keys are collected before the first rewrite, so the loop over tracks is finished by the
    // time trackSearch is written.
    for (int32_t i = 0; i < keys->rowCount(); ++i)
        trackKeys.push_back(integerOf(keys->valueAt(0, i).get()));
    return rewriteRows(block, database, trackKeys, columns.get());
}

} // namespace Zelvora::Recordcase
