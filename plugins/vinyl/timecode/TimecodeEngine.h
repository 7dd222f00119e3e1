// TimecodeEngine: one deck's timecode engine, reached through free functions on an opaque
// handle. It turns the stereo signal of a control record or CD into a signed speed and a
// quality every 32 input samples and, for types 0-6, an absolute position in code frames.
// Create, retype and free it on the GUI thread; TimecodeEngine_process runs on the audio
// thread and allocates nothing. There is no lock: keep process and setType apart.
//
//     TimecodeEngine* engine = TimecodeEngine_create(1024, 44100.0);
//     TimecodeEngine_setType(engine, 0);
//     int n = 64; TimecodeEngine_process(engine, l, r, 512, speeds, qualities, positions, &n);
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

class TimecodeEngine;
class TimecodeSpeedTracker;
class TimecodeAbsoluteDecoder;
class StereoDelayLine;

// The most input samples one process call may carry: 63 tracker results and the appended copy
// fill the 64-entry result arrays.
inline constexpr int32_t kTimecodeMaxFramesPerCall = 1984;

// Throws std::bad_alloc when memory is short. The caller follows with TimecodeEngine_setType.
TimecodeEngine* TimecodeEngine_create(int32_t maxFrames, double sampleRate);
void TimecodeEngine_free(TimecodeEngine* engine);
// Reconfigures for type 0 to 6; any other type changes nothing. Not on the audio thread.
void TimecodeEngine_setType(TimecodeEngine* engine, int32_t type);
void TimecodeEngine_setSampleRate(TimecodeEngine* engine, double sampleRate);
void TimecodeEngine_setLevelThreshold(TimecodeEngine* engine, double dB);
void TimecodeEngine_setQualitySlope(TimecodeEngine* engine, double slope);
void TimecodeEngine_enableAbsolute(TimecodeEngine* engine, bool on);
// On entry *resultCount is the capacity of the three output arrays; on return the number of
// results written (0 when frameCount is negative or above min(scratch capacity, 1984)). Audio
// thread.
void TimecodeEngine_process(TimecodeEngine* engine, const float* left, const float* right, int32_t frameCount,
                            double* speedsOut, double* qualitiesOut, double* positionsOut, int32_t* resultCount);
// The smoothed decoding error (lower is better), -1 without absolute decoding; type 5 caps it
// at 2.49.
double TimecodeEngine_absoluteValue(TimecodeEngine* engine);
double TimecodeEngine_absolutePosition(TimecodeEngine* engine);
double TimecodeEngine_firstSpeed(TimecodeEngine* engine);
double TimecodeEngine_firstQuality(TimecodeEngine* engine);

// Read access for tests.
const TimecodeSpeedTracker* TimecodeEngine_tracker(const TimecodeEngine* engine);
const TimecodeAbsoluteDecoder* TimecodeEngine_decoder(const TimecodeEngine* engine);
TimecodeAbsoluteDecoder* TimecodeEngine_mutableDecoder(TimecodeEngine* engine);
const StereoDelayLine* TimecodeEngine_delay(const TimecodeEngine* engine);
int32_t TimecodeEngine_type(const TimecodeEngine* engine);
bool TimecodeEngine_isReady(const TimecodeEngine* engine);
// Holds the engine not ready, as during a reconfiguration.
void TimecodeEngine_setReady(TimecodeEngine* engine, bool ready);

} // namespace Zelvora::Timecode
