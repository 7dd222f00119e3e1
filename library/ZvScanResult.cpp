/*
 * Turns one track's measurements into updates of its tracks row and, when a grid is present, a
 * replaced beatgrid row. storeScanResult opens one ZvTransaction and writes either the whole set
 * of columns in a single update or each measured column by itself. Both ways end in
 * commitWithFreeText, which still works inside the open block and whose commit result is the
 * answer.
 */
#include "library/ZvScanResult.h"

#include "audio/codecs/ZvCodecTypes.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvTrackFreeText.h"
#include "library/ZvTransaction.h"

namespace Zelvora::Recordcase {

ZvObjectPtr<ZvString> kindForCodecType(int32_t codecType)
{
    return ZvString::stringWithUTF8String(Codecs::codecTypeDisplayName(codecType));
}

ZvObjectPtr<ZvString> playLengthText(int32_t frames, uint32_t sampleRate)
{
    if (sampleRate == 0)
        return ZvString::stringWithWideChars(u"00:00.00");
    // Single precision, as the scanner has always measured it.
    const float seconds = float(frames) / float(sampleRate);
    // For example, 441000 frames at 44100 Hz are 10 seconds, giving "00:10.00".
    return ZvDate::durationString(seconds, true);
}

namespace {

// The measured columns may be searched (the tempo is by default): the track's free text follows
// them in the same block.
bool commitWithFreeText(Database::ZvTransaction& block, Database::ZvDatabase* database, int32_t key)
{
    rewriteTrackFreeText(block, database, {key},
                         {u"Scanned", u"ReplayGain", u"Bpm", u"AutoCue", u"PlayLength", u"SampleRate", u"Channels",
                          u"BitRate", u"Kind"});
    return block.commit();
}

} // namespace

bool storeScanResult(Database::ZvDatabase* database, const ZvScanResult& r)
{
    if (!database) return false;
    const int32_t key = r.trackKey;
    // Reals are stored as the scanner reports them: rounded to two decimals.
    auto twoDecimals = [](float value) { return ZvString::stringWithFormat(u"%1.2f", double(value)); };
    // One block: a grid, its track's flag and the measured values land together.
    Database::ZvTransaction block(database);
    // Deleting by TrackKey before the insert keeps an earlier grid of the track from staying
    // beside the new one.
    if (r.beatGrid) {
        block.run(u"delete from beatgrid where TrackKey=?1", {key});
        auto record = Database::ZvDatabaseRecord::databaseRecord();
        record->setValueForKey(ZvNumber::numberWithInt(key).get(), u"TrackKey");
        record->setValueForKey(r.beatGrid.get(), u"BeatData");
        block.insertRecord(u"beatgrid", record.get());
        block.run(u"update tracks set Scanned=1 where Key=?1", {key});
    }

    // Made even for an unmeasured length; the updates that store it test lengthInFrames first.
    auto length = playLengthText(r.lengthInFrames, r.sampleRate);
    // Length, tempo and auto-cue together select the full update. Only this form writes
    // SampleRate, Channels, BitRate and Kind; the single updates further down leave those columns
    // as they were.
    if (r.lengthInFrames >= 0 && r.bpm > -1.0f && r.autoCue > -1.0f) {
        // BitRate loses its remainder in the integer division: 192500 bits per second are stored
        // as 192.
        block.run(u"update tracks set Scanned=1,ReplayGain=?1,Bpm=?2,AutoCue=?3,PlayLength=?4,SampleRate=?5,"
                  u"Channels=?6,BitRate=?7,Kind=?8 where Key=?9",
                  {twoDecimals(r.replayGain), twoDecimals(r.bpm), twoDecimals(r.autoCue), length, int64_t(r.sampleRate),
                   r.channels, r.bitRate / 1000, kindForCodecType(r.codecType), key});
        return commitWithFreeText(block, database, key);
    }
    // The tests are independent, and the defaults -1 and -100 fail them. A result with only bpm
    // set to 128 therefore runs just the Bpm update, storing "128.00".
    if (r.lengthInFrames >= 0) block.run(u"update tracks set Scanned=1,PlayLength=?1 where Key=?2", {length, key});
    if (r.bpm > -1.0f) block.run(u"update tracks set Scanned=1,Bpm=?1 where Key=?2", {twoDecimals(r.bpm), key});
    if (r.replayGain > -100.0f)
        block.run(u"update tracks set Scanned=1,ReplayGain=?1 where Key=?2", {twoDecimals(r.replayGain), key});
    if (r.autoCue > -1.0f)
        block.run(u"update tracks set Scanned=1,AutoCue=?1 where Key=?2", {twoDecimals(r.autoCue), key});
    return commitWithFreeText(block, database, key);
}

} // namespace Zelvora::Recordcase
