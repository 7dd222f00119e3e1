/*
 * Serves a track's fields from one tracks row read at construction, and writes plays, beat grids
 * and column changes back to the database. The field getters read the snapshot row_ through
 * textAt, integerAt and floatAt, so a write shows in them only after reload(); updateColumns can
 * do that itself, while markPlayed, setBeatGrid and executeSql do not. The beat grid is not part
 * of the snapshot and is queried on each call.
 */
#include "library/ZvTrackLibrary.h"

#include "foundation/ZvData.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvCues.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"
#include "library/ZvTrackFreeText.h"
#include "library/ZvTransaction.h"

namespace Zelvora::Recordcase {

namespace {

// Column positions of "tracks" in a "select *" row.
enum Column : int32_t
{
    // Both row queries use "select *", so these numbers must follow the order of the table's
    // columns; a column inserted before one of them would shift the later positions. Gaps such as
    // 7 to 10 are columns no getter here reads.
    ColumnKey = 0,
    ColumnAlbum = 1,
    ColumnArtist = 2,
    ColumnBitRate = 3,
    ColumnBpm = 4,
    ColumnChannels = 5,
    ColumnComment = 6,
    ColumnGrouping = 11,
    ColumnGenre = 12,
    ColumnVersion = 13,
    ColumnKind = 15,
    ColumnLastPlayed = 16,
    ColumnTitle = 17,
    ColumnPathOnly = 18,
    ColumnFilename = 19,
    ColumnPlayCount = 20,
    ColumnRating = 21,
    ColumnReplayGain = 22,
    ColumnSampleRate = 23,
    ColumnPlayLength = 24,
    ColumnTrackNumber = 25,
    ColumnTrackTotal = 26,
    ColumnYear = 27,
    ColumnAutoCue = 28,
    ColumnCopyright = 29,
    ColumnFileOwner = 30,
    ColumnPublisher = 31,
    ColumnMood = 33,
    ColumnIsrc = 34,
    ColumnFlags = 35,
};

} // namespace

ZvTrackLibrary* ZvTrackLibrary::alloc() { return ZvNew("ZvTrackLibrary::alloc", [] { return new ZvTrackLibrary; }); }

ZvTrackLibrary* ZvTrackLibrary::initWithKey(int64_t key, Database::ZvDatabase* database)
{
    database_.assign(database);
    if (!database_)
        return ZvFailInit(this);
    key_ = key;
    // A failed read leaves row_ null, which isValid() reports; the cue list is made either way.
    row_ = database_->memoryTableWithValues(u"SELECT * FROM tracks WHERE Key=?1", {key});
    cues_ = ZvCues::cuesForTrack(key, database_.get());
    return this;
}

ZvObjectPtr<ZvString> ZvTrackLibrary::textAt(int32_t column)
{
    // Without a row the text is empty, and the number getters convert that empty text instead of
    // returning null; key() is the exception.
    return row_ ? row_->valueAt(column, 0) : ZvString::string();
}

ZvObjectPtr<ZvNumber> ZvTrackLibrary::integerAt(int32_t column)
{
    return ZvNumber::numberWithInt(textAt(column)->intValue());
}

ZvObjectPtr<ZvNumber> ZvTrackLibrary::floatAt(int32_t column)
{
    return ZvNumber::numberWithFloat(textAt(column)->floatValue(), 2);
}

bool ZvTrackLibrary::isValid() { return bool(row_); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::key() { return row_ ? integerAt(ColumnKey) : nullptr; }

ZvObjectPtr<ZvString> ZvTrackLibrary::title() { return textAt(ColumnTitle); }

ZvObjectPtr<ZvString> ZvTrackLibrary::artist() { return textAt(ColumnArtist); }

ZvObjectPtr<ZvString> ZvTrackLibrary::path()
{
    // Without this check two empty texts would be joined to "/".
    if (!row_)
        return ZvString::string();
    return ZvString::stringWithFormat(u"%S/%S", textAt(ColumnPathOnly).get(), textAt(ColumnFilename).get());
}

ZvObjectPtr<ZvData> ZvTrackLibrary::beatGrid()
{
    auto rows = database_->recordsetWithValues(u"select BeatData from beatgrid where TrackKey=?1", {key_});
    if (!rows)
        return nullptr;
    return ZvDynamicCast<ZvData>(rows->valueAtColumn(0));
}

ZvObjectPtr<ZvNumber> ZvTrackLibrary::bpm() { return floatAt(ColumnBpm); }

ZvObjectPtr<ZvString> ZvTrackLibrary::playLength() { return textAt(ColumnPlayLength); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::lengthInFrames()
{
    const double rate = sampleRate()->doubleValue();
    if (!(rate > 0.0))
        return ZvNumber::numberWithInt(0);
    const double seconds = ZvTimeIntervalFromDurationString(playLength().get());
    // 180 seconds at a rate of 44100 give 7938000 frames.
    return ZvNumber::numberWithFloat(float(seconds * rate), 2);
}

ZvObjectPtr<ZvNumber> ZvTrackLibrary::sampleRate() { return integerAt(ColumnSampleRate); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::bitRate() { return integerAt(ColumnBitRate); }

ZvObjectPtr<ZvString> ZvTrackLibrary::kind() { return textAt(ColumnKind); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::channels() { return integerAt(ColumnChannels); }

ZvObjectPtr<ZvString> ZvTrackLibrary::album() { return textAt(ColumnAlbum); }

ZvObjectPtr<ZvString> ZvTrackLibrary::mood() { return textAt(ColumnMood); }

ZvObjectPtr<ZvString> ZvTrackLibrary::grouping() { return textAt(ColumnGrouping); }

ZvObjectPtr<ZvString> ZvTrackLibrary::comment() { return textAt(ColumnComment); }

ZvObjectPtr<ZvString> ZvTrackLibrary::version() { return textAt(ColumnVersion); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::year() { return integerAt(ColumnYear); }

ZvObjectPtr<ZvString> ZvTrackLibrary::fileOwner() { return textAt(ColumnFileOwner); }

ZvObjectPtr<ZvString> ZvTrackLibrary::copyright() { return textAt(ColumnCopyright); }

ZvObjectPtr<ZvString> ZvTrackLibrary::publisher() { return textAt(ColumnPublisher); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::rating() { return integerAt(ColumnRating); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::autoCue() { return integerAt(ColumnAutoCue); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::trackNumber() { return integerAt(ColumnTrackNumber); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::trackTotal() { return integerAt(ColumnTrackTotal); }

ZvObjectPtr<ZvString> ZvTrackLibrary::isrc() { return textAt(ColumnIsrc); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::flags() { return integerAt(ColumnFlags); }

ZvObjectPtr<ZvNumber> ZvTrackLibrary::playCount() { return integerAt(ColumnPlayCount); }

void ZvTrackLibrary::markPlayed(bool autoplayed, double started, float length)
{
    // The play count, the log row and the stale counts land together or not at all.
    Database::ZvTransaction block(database_.get());
    auto startText = ZvDate::descriptionWithFormat(started, false);
    // Counts up from the table's value, not from the snapshot, which may be older.
    block.run(u"update tracks set PlayCount=PlayCount+1,LastPlayed=?1 where Key=?2", {startText, key_});
    if (length != 0.0f) {
        // Only an empty play length is filled; a stored one is never overwritten.
        block.run(u"update tracks set PlayLength=?1 where PlayLength='' and Key=?2",
                  {ZvDate::durationString(length, true), key_});
    }
    // None of these three is in the default set, so the text is rewritten only when the stored
    // setting names one of them.
    rewriteTrackFreeText(block, database_.get(), {key_}, {u"PlayCount", u"LastPlayed", u"PlayLength"});
    auto count = database_->memoryTableWithValues(u"select count(Key) from loglist where TrackKey=?1", {key_});
    if (!count) {
        block.fail();
        return;
    }
    // One row leaves before one is added below, so a track that holds maximumLogRows rows still
    // holds that many afterwards. Key decides between plays with the same start.
    if (count->valueAt(0, 0)->intValue() >= maximumLogRows) {
        // This track's oldest play only; other tracks that started in the same second keep theirs.
        block.run(u"delete from loglist where Key in (select Key from loglist where TrackKey=?1 "
                  u"order by DateTimeStarted, Key limit 1)",
                  {key_});
    }
    auto endText = ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false);
    block.run(u"INSERT INTO loglist (TrackKey,DateTimeStarted,DateTimeEnded,Flags) VALUES (?1,?2,?3,?4)",
              {key_, startText, endText, autoplayed ? 1 : 0});
    // LIKE ignores the case of ASCII letters, so a command that spells it PlayCount is matched
    // too.
    block.run(u"Update queries set LastCountTimeStamp='0' where command like '%playcount%'");
    block.commit();
}

// Uses a savepoint rather than BEGIN, because a savepoint can also be opened inside a transaction
// that is already running.
void ZvTrackLibrary::setBeatGrid(const ZvData* data)
{
    // Replaced as one step: a failed insert keeps the old grid instead of losing it.
    database_->execute(u"SAVEPOINT beatGridReplace");
    bool ok = database_->executeWithValues(u"delete from beatgrid where TrackKey=?1", {key_});
    if (ok) {
        auto record = Database::ZvDatabaseRecord::databaseRecord();
        record->setValueForKey(ZvNumber::numberWithLongLong(key_).get(), u"TrackKey");
        // A null grid is stored as empty data, so the track still gets a beatgrid row.
        record->setValueForKey(data ? const_cast<ZvData*>(data) : ZvData::data().get(), u"BeatData");
        ok = database_->insertRecord(u"beatgrid", record.get());
    }
    if (!ok)
        database_->execute(u"ROLLBACK TO beatGridReplace");
    // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE has to run on both
    // paths.
    database_->execute(u"RELEASE beatGridReplace");
}

ZvObjectPtr<ZvNumber> ZvTrackLibrary::replayGain() { return floatAt(ColumnReplayGain); }

ZvObjectPtr<ZvString> ZvTrackLibrary::genre() { return textAt(ColumnGenre); }

ZvObjectPtr<ZvString> ZvTrackLibrary::lastPlayedPlusMinutes(int32_t minutes)
{
    auto lastPlayed = textAt(ColumnLastPlayed);
    if (lastPlayed->length() == 0)
        return nullptr;
    // The sum is made in seconds and turned back into days for the formatter; 90 minutes add 5400
    // seconds.
    const double seconds = ZvTimeDaysToSeconds(ZvTimeFromString(lastPlayed.get())) + double(minutes) * 60.0;
    return ZvDate::descriptionWithFormat(ZvTimeSecondsToDays(seconds), false);
}

bool ZvTrackLibrary::updateColumns(const ZvString* setClause, bool reloadAfter)
{
    // setClause goes into the statement as written and must come without a WHERE, because the one
    // added here limits the change to this track.
    auto sql = ZvString::stringWithFormat(u"%S WHERE %S.Key=%lld", setClause, u"tracks", key_);
    // The clause may set any column: the track's free text follows in the same block, so a
    // search finds the new words.
    Database::ZvTransaction block(database_.get());
    // Each step runs only if the one before succeeded, so a failed free-text rewrite means no
    // commit. The row is read again only after the commit, so the snapshot shows stored values.
    const bool ok = block.run(sql.get()) && rewriteTrackFreeText(block, database_.get(), {key_}) && block.commit();
    if (ok && reloadAfter)
        reload();
    return ok;
}

// Runs the statement as given, with no block of its own and no free-text rewrite; a caller that
// changes a searched column has to see to trackSearch itself.
bool ZvTrackLibrary::executeSql(const ZvString* sql) { return database_->execute(sql, nullptr); }

void ZvTrackLibrary::reload()
{
    // The old snapshot is replaced even when the read fails. cues_ is not read again.
    row_ = database_->memoryTableWithValues(u"select * from tracks where Key=?1", {key_});
}

ZvObjectPtr<ZvCues> ZvTrackLibrary::cues() { return cues_; }

const CLASSINFO* ZvTrackLibrary::classInfo() const { return &classRecord; }

ZvTrackLibrary::~ZvTrackLibrary()
{
    // The cue list was made with this connection, so it is let go before database_ is.
    cues_ = nullptr;
    row_ = nullptr;
    database_ = nullptr;
}

} // namespace Zelvora::Recordcase
