// ZvScanResult: what the library controller's background scanner measured for one track
// (length, tempo, beat grid, auto-cue, ReplayGain, stream format), passed by value to the
// playlist model or the recordcase to be stored. storeScanResult writes it on a connection;
// it runs on the caller's thread (the scanner's, under the scanner's own lock) and takes no
// lock of its own.
#pragma once

#include "foundation/ZvData.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {
class ZvDatabase;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

// Every measured field has a "not measured" value; a result holding only those writes
// nothing but what its set fields ask for.
struct ZvScanResult
{
    int32_t trackKey = 0;        // tracks.Key
    int32_t lengthInFrames = -1; // decoded length in frames; below 0: not measured
    ZvObjectPtr<ZvData> beatGrid; // the beat-grid blob, or null
    float bpm = -1.0f;           // -1 or less: not measured
    float autoCue = -1.0f;       // whole frames already; -1 or less: not measured
    float replayGain = -100.0f;  // dB; -100 or less: not measured
    uint32_t sampleRate = 0;     // Hz; 0: not known
    int32_t channels = 0;
    int32_t bitRate = 0;         // bits per second
    int32_t codecType = 0;       // the decoder's codec type id
};

// Writes the result into "tracks" (and "beatgrid" when it carries a grid) on the database,
// and the track's free text when a searched column changed. Every statement that writes a
// value also marks the track scanned. All of it in one transaction: false, with nothing
// written, when a statement fails.
bool storeScanResult(Database::ZvDatabase* database, const ZvScanResult& result);

// The text tracks.Kind shows for a codec type id; "Unknown" outside 1..34.
ZvObjectPtr<ZvString> kindForCodecType(int32_t codecType);

// "mm:ss.hh" of a frame count at a rate, "00:00.00" when the rate is 0.
ZvObjectPtr<ZvString> playLengthText(int32_t frames, uint32_t sampleRate);

} // namespace Zelvora::Recordcase
