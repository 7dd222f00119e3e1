// ZvTrackLibrary: ZvTrack over the library database. Reads the "tracks" row once into a
// memory table and answers every getter from that snapshot until reload; the beat grid and
// the play log go to the database at each call. Threads as ZvTrack.
#pragma once

#include "library/ZvTrack.h"

namespace Zelvora::Database {
class ZvMemoryTable;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvTrackLibrary : public ZvTrack
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTrackLibrary", &ZvTrack::classRecord};

    // A track keeps at most this many "loglist" rows; the oldest goes first.
    static constexpr int32_t maximumLogRows = 100;

    static ZvTrackLibrary* alloc();
    ZvTrackLibrary* initWithKey(int64_t key, Database::ZvDatabase* database);

    bool isValid() override;
    ZvObjectPtr<ZvNumber> key() override;
    ZvObjectPtr<ZvString> title() override;
    ZvObjectPtr<ZvString> artist() override;
    ZvObjectPtr<ZvString> path() override;
    ZvObjectPtr<ZvData> beatGrid() override;
    ZvObjectPtr<ZvNumber> bpm() override;
    ZvObjectPtr<ZvString> playLength() override;
    ZvObjectPtr<ZvNumber> lengthInFrames() override;
    ZvObjectPtr<ZvNumber> sampleRate() override;
    ZvObjectPtr<ZvNumber> bitRate() override;
    ZvObjectPtr<ZvString> kind() override;
    ZvObjectPtr<ZvNumber> channels() override;
    ZvObjectPtr<ZvString> album() override;
    ZvObjectPtr<ZvString> mood() override;
    ZvObjectPtr<ZvString> grouping() override;
    ZvObjectPtr<ZvString> comment() override;
    ZvObjectPtr<ZvString> version() override;
    ZvObjectPtr<ZvNumber> year() override;
    ZvObjectPtr<ZvString> fileOwner() override;
    ZvObjectPtr<ZvString> copyright() override;
    ZvObjectPtr<ZvString> publisher() override;
    ZvObjectPtr<ZvNumber> rating() override;
    ZvObjectPtr<ZvNumber> autoCue() override;
    ZvObjectPtr<ZvNumber> trackNumber() override;
    ZvObjectPtr<ZvNumber> trackTotal() override;
    ZvObjectPtr<ZvString> isrc() override;
    ZvObjectPtr<ZvNumber> flags() override;
    ZvObjectPtr<ZvNumber> playCount() override;
    void markPlayed(bool autoplayed, double started, float length) override;
    void setBeatGrid(const ZvData* data) override;
    ZvObjectPtr<ZvNumber> replayGain() override;
    ZvObjectPtr<ZvString> genre() override;
    ZvObjectPtr<ZvString> lastPlayedPlusMinutes(int32_t minutes) override;
    bool updateColumns(const ZvString* setClause, bool reload) override;
    bool executeSql(const ZvString* sql) override;
    void reload() override;
    ZvObjectPtr<ZvCues> cues() override;

    const CLASSINFO* classInfo() const override;

protected:
    ZvTrackLibrary() = default;
    ~ZvTrackLibrary() override;

private:
    ZvObjectPtr<ZvString> textAt(int32_t column);
    ZvObjectPtr<ZvNumber> integerAt(int32_t column);
    ZvObjectPtr<ZvNumber> floatAt(int32_t column);

    ZvObjectPtr<Database::ZvDatabase> database_;
    ZvObjectPtr<Database::ZvMemoryTable> row_;
    ZvObjectPtr<ZvCues> cues_;
    int64_t key_ = 0;
};

} // namespace Zelvora::Recordcase
