// ZvTrackFreeText: a track's row of the free-text table "trackSearch", kept in step with its
// "tracks" row. The text is made from the searched columns stored in "metadata" (the default
// set when none are stored) the way the rebuild of the whole table makes it, so whatever changes
// a searched column rewrites the track's row in its own transaction block, and the search finds
// the track by its new words at once. Runs on the thread that holds the block.
//
//     ZvTransaction block(database);
//     block.run(u"update tracks set Title=?1 where Key=?2", {title, key});
//     rewriteTrackFreeText(block, database, {key}, {u"Title"});
//     return block.commit();
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Zelvora::Database {
class ZvDatabase;
class ZvRecordset;
class ZvTransaction;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

// Column names of "tracks" that a change wrote.
using ZvChangedColumns = std::initializer_list<const char16_t*>;

// The names that are columns of "tracks"; anything else is dropped, because the names are
// written into SQL.
ZvObjectPtr<ZvArray> knownTrackColumns(const ZvArray* names);
// Bpm, Artist, Album, Filename, Genre, Title, PathOnly.
ZvObjectPtr<ZvArray> defaultTextSearchColumns();
// The searched columns stored in "metadata" that are columns of "tracks"; empty when none are
// stored or the file has no such setting.
ZvObjectPtr<ZvArray> storedTextSearchColumns(Database::ZvDatabase* database);
// "select Key,<the columns> from tracks": a track's key and the values of its free text.
ZvObjectPtr<ZvString> freeTextSelect(const ZvArray* columns);
// The free text of the cursor's row from its columns 1 .. valueColumns: integers in digits,
// reals with two decimals, texts as they are (blobs, NULL and empty texts give nothing), one
// blank after each value, the whole trimmed of blanks and line breaks.
ZvObjectPtr<ZvString> freeTextOfRow(Database::ZvRecordset* row, int32_t valueColumns);

// After any of the tracks' columns may have changed (an edit of the track information dialog):
// rewrites each track's free-text row on the block. A row whose text stays the same is left as
// it is; a track that is gone gets none. False, with the block rolled back, when a read or a
// write fails or the block has already failed.
bool rewriteTrackFreeText(Database::ZvTransaction& block, Database::ZvDatabase* database,
                          const std::vector<int64_t>& trackKeys);
// The same after a change of the named columns only: nothing is read or written unless one of
// them is searched.
bool rewriteTrackFreeText(Database::ZvTransaction& block, Database::ZvDatabase* database,
                          const std::vector<int64_t>& trackKeys, ZvChangedColumns changed);
// The same for every track.
bool rewriteEveryTrackFreeText(Database::ZvTransaction& block, Database::ZvDatabase* database,
                               ZvChangedColumns changed);

} // namespace Zelvora::Recordcase
