#include "library/ZvScanResult.h"

#include "audio/codecs/ZvCodecTypes.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"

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
    return ZvDate::durationString(seconds, true);
}

void storeScanResult(Database::ZvDatabase* database, const ZvScanResult& r)
{
    if (!database)
        return;
    const int32_t key = r.trackKey;
    if (r.beatGrid) {
        database->execute(ZvString::stringWithFormat(u"delete from %S where %s=%d", u"beatgrid", "TrackKey", key).get());
        auto record = Database::ZvDatabaseRecord::databaseRecord();
        if (record) {
            record->setValueForKey(ZvNumber::numberWithInt(key).get(), u"TrackKey");
            record->setValueForKey(r.beatGrid.get(), u"BeatData");
            database->insertRecord(u"beatgrid", record.get());
        }
        database->execute(
            ZvString::stringWithFormat(u"update %S set %s=%d where Key=%d", u"tracks", "Scanned", 1, key).get());
    }

    auto length = playLengthText(r.lengthInFrames, r.sampleRate);
    if (r.lengthInFrames >= 0 && r.bpm > -1.0f && r.autoCue > -1.0f) {
        auto kind = kindForCodecType(r.codecType)->quotedSQLString();
        database->execute(ZvString::stringWithFormat(
                              u"update %S set %s=%d,%s=%1.2f,%s=%1.2f,%s=%1.2f,%s='%S',%s=%d,%s=%d,%s=%d,%s=%S where Key=%d",
                              u"tracks", "Scanned", 1, "ReplayGain", double(r.replayGain), "Bpm", double(r.bpm),
                              "AutoCue", double(r.autoCue), "PlayLength", length, "SampleRate", int64_t(r.sampleRate),
                              "Channels", r.channels, "BitRate", r.bitRate / 1000, "Kind", kind, key)
                              .get());
        return;
    }
    if (r.lengthInFrames >= 0)
        database->execute(ZvString::stringWithFormat(u"update %S set %s=%d,%s='%S' where Key=%d", u"tracks", "Scanned",
                                                     1, "PlayLength", length, key)
                              .get());
    auto setReal = [&](const char* column, float value) {
        database->execute(ZvString::stringWithFormat(u"update %S set %s=%d,%s=%1.2f where Key=%d", u"tracks",
                                                     "Scanned", 1, column, double(value), key)
                              .get());
    };
    if (r.bpm > -1.0f)
        setReal("Bpm", r.bpm);
    if (r.replayGain > -100.0f)
        setReal("ReplayGain", r.replayGain);
    if (r.autoCue > -1.0f)
        setReal("AutoCue", r.autoCue);
}

} // namespace Zelvora::Recordcase
