// The scanner's side of the model: storing a scan result, the work lists it scans, and the
// lookup of a track by its file.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylistLibraryText.h"
#include "library/ZvRecordset.h"
#include "library/ZvScanResult.h"

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

constexpr char16_t kNeedsScan[] =
    u"scanned=0 and not key in (select tracks.key from tracks,beatgrid WHERE tracks.key=beatgrid.trackkey)";

} // namespace

void ZvPlaylistLibrary::storeScanResult(const ZvScanResult& result)
{
    Recordcase::storeScanResult(database_.get(), result);
}

int32_t ZvPlaylistLibrary::trackKeyForPath(const ZvString* path)
{
    if (!path || !database_)
        return 0;
    // Stored paths join PathOnly and Filename with "/".
    auto rows = database_->recordsetWithValues(u"select key from tracks where pathonly||'/'||filename = ?1", {path});
    if (!rows)
        return 0;
    auto key = ZvDynamicCast<ZvNumber>(rows->valueAtColumn(0));
    return key ? key->intValue() : 0;
}

ZvObjectPtr<Database::ZvRecordset> ZvPlaylistLibrary::tracksForScan(const ZvString* condition)
{
    if (!database_)
        return nullptr;
    ZvObjectPtr<ZvString> sql;
    if (currentStaticListId_ >= 1 && condition)
        sql = ZvString::stringWithFormat(u"select Tracks.Key,Tracks.%s,Tracks.%s from %S,%S where %S", "PathOnly",
                                         "Filename", u"tracks", u"staticlists", condition);
    else if (condition)
        sql = ZvString::stringWithFormat(u"select Key,%s,%s from %S where %S", "PathOnly", "Filename", u"tracks",
                                         condition);
    else
        sql = ZvString::stringWithFormat(u"select Key,%s,%s from %S", "PathOnly", "Filename", u"tracks");
    if (!condition)
        return database_->recordsetWithSql(sql.get());
    // The condition comes from a list stored in the library file: it must read as one
    // read-only statement before the cursor runs it. It may name the column filter's value
    // (whereClause), which is bound with the list's other values.
    auto probe = ZvString::stringWithFormat(u"select 1 from (%S) limit 0", sql);
    if (!readTable(probe.get()))
        return nullptr;
    auto parameters = listParameters();
    return database_->recordsetWithStoredSql(sql.get(), parameters.get());
}

ZvObjectPtr<Database::ZvRecordset> ZvPlaylistLibrary::unscannedTracks(int32_t* count)
{
    int32_t found = 0;
    if (database_) {
        auto counted = database_->memoryTableWithSql(
            ZvString::stringWithFormat(u"select count(Key) from %S where %S", u"tracks", kNeedsScan).get());
        if (counted)
            found = counted->valueAt(0, 0)->intValue();
    }
    if (count)
        *count = found;
    if (found == 0)
        return nullptr;
    return database_->recordsetWithSql(
        ZvString::stringWithFormat(u"select Key,%s,%s from %S where %S", "PathOnly", "Filename", u"tracks", kNeedsScan)
            .get());
}

} // namespace Zelvora::Recordcase
