// ZvAudioUnitPlayer: the "play" unit, one deck: a load is decoded ahead into raw files by its
// worker, and on the audio thread a transport over the decoder cache is pulled through the pitch
// resampler (and a time stretcher for key lock) with scratching, loops, cues and beat sync.
// Owned by its deck controller. Controlling threads set properties and parameters; the worker's
// callbacks arrive on its thread; render runs on the audio thread, which only try-locks the
// unit's recursive render lock (silence for a buffer it cannot take). Parameter sets and gets
// stay off that lock while the deck renders: a set is queued and applied by the render at its
// next slice, a get answers from values the render publishes. Property reads, the worker's
// reads and a new beat grid stay off it too (a grid is handed to the render like a set).
// Structural changes (start, stop, a new clock, the track's tempo) still take the lock.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDspDelegate.h"
#include "audio/dsp/ZvPitchDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvSchedulingAudioUnit.h"
#include "audio/engine/ZvTrackEndNotifier.h"
#include "audio/engine/ZvDecompressorDelegate.h"
#include "audio/engine/ZvTransportDelegate.h"
#include "foundation/ZvBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zelvora {
class ZvData;
class ZvMutableData;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Audio {
class ZvTransport;
}

namespace Zelvora::Codecs {
class ZvDecoderCache;
}

namespace Zelvora::Dsp {
class ZvPitch;
class ZvTimeStretch;
class ZvHqTimeStretch;
class ZvTimeStretchBase;
} // namespace Zelvora::Dsp

namespace Zelvora::AudioUnit {

class ZvAudioUnitBackgroundListener;
class ZvAudioUnitClock;
class ZvDecompressor;

class ZvAudioUnitPlayer : public ZvSchedulingAudioUnit,
                          public Audio::ZvTransportDelegate,
                          public Dsp::ZvDspDelegate,
                          public Dsp::ZvPitchDelegate,
                          public ZvDecompressorDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitPlayer", &ZvSchedulingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Properties (any scope unless said otherwise).
    enum : uint32_t {
        PlayUnitProperty_TrackPath = 4001,
        PlayUnitProperty_StretchSlot = 4002,
        PlayUnitProperty_Track = 4003,
        PlayUnitProperty_WaveformResolution = 4004,
        PlayUnitProperty_ClockUnit = 4005,
        PlayUnitProperty_MixOutLead = 4006,
        PlayUnitProperty_TempPath = 4007,
        PlayUnitProperty_Bpm = 4008,
        PlayUnitProperty_TrackLength = 4009,
        PlayUnitProperty_ExpectedLength = 4010,
        PlayUnitProperty_BeatGrid = 4011,
        PlayUnitProperty_BeatGridInPlace = 4012,
        PlayUnitProperty_FramesPerBeat = 4013,
        PlayUnitProperty_BeatGridRate = 4014,
    };

    // Parameters, global scope.
    enum : uint32_t {
        PlayUnitParameter_Position = 0,
        PlayUnitParameter_Tempo = 1,
        PlayUnitParameter_TempoBend = 2,
        PlayUnitParameter_Pitch = 3,
        PlayUnitParameter_PitchBend = 4,
        PlayUnitParameter_ClockTempo = 5,
        PlayUnitParameter_ClockSlot = 6,
        PlayUnitParameter_Studder = 7,
        PlayUnitParameter_StudderStep = 8,
        PlayUnitParameter_Transpose = 9,
        PlayUnitParameter_JogScratchMode = 10,
        PlayUnitParameter_JogScratch = 11,
        PlayUnitParameter_MotorizedScratch = 12,
        PlayUnitParameter_MouseScratch = 13,
        PlayUnitParameter_VinylScratch = 14,
        PlayUnitParameter_ScratchActive = 15,
        PlayUnitParameter_VinylScratchSpeed = 16,
        PlayUnitParameter_VinylSpeedPacket = 17,
        PlayUnitParameter_ScratchPosition = 18,
        PlayUnitParameter_AddToScratchPosition = 19,
        PlayUnitParameter_JumpBeats = 20,
        PlayUnitParameter_Run = 21,
        PlayUnitParameter_PlayMode = 22,
        PlayUnitParameter_LoopStart = 23,
        PlayUnitParameter_LoopEnd = 24,
        PlayUnitParameter_PinBlock = 25,
        PlayUnitParameter_UnpinBlock = 26,
        PlayUnitParameter_BeatGridPhase = 27,
        PlayUnitParameter_FramesPerBeat = 28,
        PlayUnitParameter_SyncToMaster = 29,
        PlayUnitParameter_SyncCorrection = 30,
        PlayUnitParameter_PhaseLock = 31,
        PlayUnitParameter_OutputGainDb = 32,
        PlayUnitParameter_ReSync = 33,
        PlayUnitParameter_NearestBeat = 34,
        PlayUnitParameter_MixOutPosition = 35,
        PlayUnitParameter_Direction = 36,
        PlayUnitParameter_BaseTempo = 37,
        PlayUnitParameter_JogSpeed = 38,
        PlayUnitParameter_KeyScratchDisabled = 39,
        PlayUnitParameter_ScratchInertia = 40,
        PlayUnitParameter_ScratchMuteRev = 41,
        PlayUnitParameter_TimeStretchEnabled = 42,
        PlayUnitParameter_HqTimeStretch = 43,
        PlayUnitParameter_QuantizeDisabled = 44,
        PlayUnitParameter_PitchFade = 45,
        PlayUnitParameter_PitchFadeLevel = 46,
        PlayUnitParameter_TotalFrames = 47,
        PlayUnitParameter_VolumeSwitch = 48,
        PlayUnitParameter_IsLoaded = 49,
    };

    // Frames of silence at the head of every temporary raw file; added to every beat-grid
    // position the unit hands out.
    static constexpr int32_t kLeadInFrames = 8192;
    // Under key lock a start reads this much of the lead-in before its first frame heard (the
    // stretcher's start lead fits in it).
    static constexpr int32_t kStretchStartRoom = kLeadInFrames / 2;
    // PlayUnitParameter_NearestBeat read with this element: the beat nearest the frame heard,
    // or -1 while the grid's beats are not known (its half beats are, with element 0).
    static constexpr uint32_t kNearestWholeBeatElement = 2;
    // Words of the user-value table handed to the raw writer and the cache.
    static constexpr uint32_t kUserValueWords = 512;
    // Frames of output one time-stretch record stores.
    static constexpr uint32_t kStretchStoreFrames = 16384;
    // Frames over which key lock's sound fades out and the sound after it fades in at a jump,
    // a start, a stop and a switch: the transport's crossfade.
    static constexpr uint32_t kTailFrames = 64;
    // Frames played before a studder jump.
    static constexpr int32_t kStudderFrames = 3000;
    // The longest a locked deck catches up fast after a move (about six seconds).
    static constexpr int32_t kCatchUpFrames = 264600;
    // Slices after a tempo or pitch change in which a motorized platter follows at once.
    static constexpr int32_t kJogCountdownSlices = 100;
    // The motorized platter's smoothing once it has settled, and the most it reaches.
    static constexpr float kSettledSmoothing = 0.995f;

    // The resampler's smoothing modes, one for each way the deck is moved; the mouse mode is
    // also the mode of normal play.
    enum class PitchMode : int32_t {
        JogScratch = 0,        // jog wheel: the speed follows the scratch target at once
        MotorizedScratch = 1,  // motorized platter: the speed is smoothed toward the target
        PlatterSpeed = 2,      // a platter that reports its own speed (parameter 16)
        MouseScratch = 3,      // mouse, and normal play
        VinylScratch = 4,      // timecode vinyl: the resampler plays the queued speeds
    };

    // One channel's share of the time stretch spread over render calls. The stages of all
    // channels run together, so the handshake and pending fields stay at rest.
    struct TSDATA
    {
        uint8_t handshake;
        uint8_t smallBuffer;
        int32_t stagesPerStep;
        int32_t stage;
        int32_t produced;
        int32_t pending;
        int32_t buffered;
        int32_t readOffset;
        float store[kStretchStoreFrames];
        float* output;
    };

    // What the unit reads of a library track record (property 4003). The library sits beside
    // the engine, so the application installs a reader at start-up; without one a track record
    // counts as one with no grid, no tempo and no length.
    struct TrackReader
    {
        ZvObjectPtr<ZvData> (*beatGrid)(ZvObject* track);
        float (*bpm)(ZvObject* track);
        int32_t (*lengthInFrames)(ZvObject* track);
    };
    static void setTrackReader(const TrackReader* reader) noexcept;

    // A bare unit, count 1, with the zero state.
    static ZvAudioUnitPlayer* alloc();
    // The default description, empty track path, temporary path "zvktmp.raw" in the private
    // temporary folder, the user-value table and the event list. Answers this, or releases
    // itself and answers null.
    ZvAudioUnitPlayer* init();
    static ZvObjectPtr<ZvAudioUnitPlayer> playerUnit();

    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    // Any thread, without the render lock (id 34 with element 1 from another thread than the
    // audio thread is searched by the render at its next slice, and waits for it). A value set
    // a moment ago reads back at once; what a queued set does to the transport and resampler
    // is answered once the render has applied it.
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // Any thread. Inside render (the event list) it applies at once. While the deck renders,
    // other threads queue it for the render's next slice (waiting only while the queue is full);
    // while nothing renders it is applied under the render lock. The answer never waits for
    // the render: refusals depend only on the id and on whether the unit is started.
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Accepted once; false when a delegate is set already.
    bool setDelegate(ZvAudioUnitBackgroundListener* delegate) override;
    // Makes the worker, the raw files, the cache, the transport and the DSP objects. False when
    // started already or when the cache or the transport cannot be made.
    bool start() override;
    // Stops the worker (after its chunk in progress) and the cache, releases the rest. False
    // when not started.
    bool stop() override;

    // Audio thread, around its owner's render (the deck controller applying its own queued
    // events before it pulls the unit). While held, the owner's sets and gets on this thread
    // reach the unit's state at once, after the requests queued before; gets of any player made
    // from this thread answer the published values and never wait for a render. False, holding
    // nothing, when another thread holds the unit (gets still never wait); endOwnerRender takes
    // what beginOwnerRender answered.
    bool beginOwnerRender() noexcept;
    void endOwnerRender(bool held) noexcept;

    // Audio thread. Fills `frames` frames of `buffers` (one float buffer per channel); silence
    // while not started or while another thread holds the unit.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    // ZvTransportDelegate (audio thread).
    void transportDidReachEnd() override;
    void transportDidJump(int64_t position) override;
    // ZvDspDelegate: the input of the resampler and the stretchers (audio thread).
    uint32_t supplyFrames(uint32_t frames, Audio::ZvBufferList* bufferList, Dsp::ZvDsp* sender) noexcept override;
    // ZvPitchDelegate (audio thread).
    void pitchRampStarted(Dsp::ZvPitch* pitch) noexcept override;
    void pitchRampFinished(Dsp::ZvPitch* pitch) noexcept override;
    // ZvDecompressorDelegate (worker thread).
    void decompressorStateChanged() override;
    void decompressorLengthChanged(uint64_t frames) override;
    void decompressorWillLoad() override;
    void decompressorWaveformAdded(ZvMutableData* waveform, float samplesPerPoint) override;
    void decompressorWaveformCompleted(ZvMutableData* waveform, float samplesPerPoint) override;
    void decompressorFirstFramesWritten(int32_t value) override;
    void decompressorDidOpenSource(int32_t sourceRate, float samplesPerPoint) override;
    void decompressorThreadWillStart() override;
    void decompressorThreadDidFinish() override;
    ZvData* decompressorBeatGridData() override;

    // Any thread. The inverse of the grid's conversion, for a grid edited in this unit's frames:
    // each word (a position less the lead-in) becomes the source frame whose conversion lands
    // nearest to it, its sign kept. A grid of as many lines as the one installed last takes back
    // that grid's bar marks, line by line, which the unit's frames do not carry: an edit moves
    // lines and keeps their kinds. An unchanged copy while no source rate is known.
    ZvObjectPtr<ZvMutableData> sourceGridFrames(const ZvData* unitFrames) const;

    // Borrowed owned objects, null while not started; for the owner's diagnostics and tests.
    Codecs::ZvDecoderCache* decoderCache() const noexcept { return cache_.get(); }
    ZvDecompressor* decompressor() const noexcept { return decompressor_.get(); }
    Audio::ZvTransport* transport() const noexcept { return transport_.get(); }
    Dsp::ZvPitch* resampler() const noexcept { return pitch_.get(); }
    // The per-channel time-stretch records (render state; read between renders only).
    const ZvBuffer<TSDATA>& stretchRecords() const noexcept { return stretchData_; }
    bool isTimeStretchRunning() const noexcept { return tsRunning_; }

    ZvAudioUnitPlayer(const ZvAudioUnitPlayer&) = delete;
    ZvAudioUnitPlayer& operator=(const ZvAudioUnitPlayer&) = delete;
    ~ZvAudioUnitPlayer() override;

protected:
    ZvAudioUnitPlayer();

private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // ---- Properties and loading (ZvAudioUnitPlayer.cpp)
    void loadPath(const ZvString* path);
    // Builds the transport's grid from `data` (32-bit words measured at the source rate),
    // writing the converted words back into `data`, and hands it to the transport (see
    // handOverGrid), keeping which of its lines are bars for sourceGridFrames. A word that would
    // not fit 32 bits after scaling is skipped. Nothing without a transport or for empty data;
    // an empty grid for a source rate of 0.
    void installBeatGrid(ZvMutableData* data, uint32_t sourceRate);
    // Empties the transport's grid (nothing without a transport).
    void clearTransportGrid();
    // A grid's lines and beats (each malloc'd, followed by the transport's 10 spare entries;
    // never null, so that the transport takes them without allocating), freed with it.
    struct GridArrays
    {
        int* halfBeats = nullptr;
        uint32_t halfBeatCount = 0;
        int* beats = nullptr;
        uint32_t beatCount = 0;
        GridArrays(int* lines, uint32_t lineCount, int* beatLines, uint32_t beatLineCount);
        ~GridArrays();
        GridArrays(const GridArrays&) = delete;
        GridArrays& operator=(const GridArrays&) = delete;
    };
    // Any thread but the audio thread. The transport plays by `grid` from the render's next
    // slice, in order with the sets queued before and after; the render swaps the arrays and
    // never waits, and the old ones are freed here. While nothing renders the swap is made
    // here under the render lock. Nothing without a transport.
    void handOverGrid(std::unique_ptr<GridArrays> grid, std::vector<uint8_t> bars);
    // Under the render lock: the transport takes the grid handed over (audio thread safe).
    void takeHandedOverGrid() noexcept;
    // Replaces the bar marks that sourceGridFrames gives back.
    void keepBarMarks(std::vector<uint8_t> bars);
    // Tells the master clock the deck's tempo: BPM x pitch, times the tempo under key lock.
    // The jog speed is the platter's, so tempo, pitch and jog changes leave it out.
    void reportEffectiveTempo();
    // The same times the jog speed (and the base tempo under key lock): when a track becomes
    // ready and when key lock is switched, as the deck plays from then on.
    void reportTempoWithJogSpeed();
    void reportTempo(float bpm);
    void notifyProperty(uint32_t id, uint32_t scope, uint32_t element);
    void removeTemporaryFiles();
    void releaseRenderObjects();

    // ---- Parameters (ZvAudioUnitPlayerParameters.cpp); under the render lock.
    bool readParameter(uint32_t id, uint32_t element, float* value);
    bool writeParameter(uint32_t id, uint32_t element, float value);
    // The hand-over of parameters between controlling threads and the render.
    struct ParameterRequest
    {
        uint32_t id;
        uint32_t element;
        float value;
    };
    // Requests a render has not taken yet. More than this and a setter waits for the render.
    static constexpr uint32_t kRequestSlots = 512;
    // Requests that are no parameter: a grid handed over, a grid search for another thread.
    static constexpr uint32_t kGridHandOverRequest = 0xFFFF0001u;
    static constexpr uint32_t kGridSearchRequest = 0xFFFF0002u;
    // Off the audio thread: the grid's line nearest `frame` (id 34, element 1), searched by the
    // render between its slices, or here under the lock while nothing renders.
    float searchGridFor(float frame);
    // Published values: one per id, one more for the second element of id 48 and one for the
    // whole-beat element of id 34.
    static constexpr uint32_t kPublishedSlots = 52;
    static uint32_t publishedSlot(uint32_t id, uint32_t element) noexcept;
    // Under the render lock: applies the queued requests in order, then publishes.
    void applyRequests() noexcept;
    // Under the render lock: refreshes every published value from the unit's state.
    void publishParameters() noexcept;
    // Off the audio thread: true while renders come often enough to take the queue.
    bool renderIsActive() const noexcept;
    // Off the audio thread: returns once every request queued before the call is applied.
    void awaitRequests();
    bool enqueueRequest(uint32_t id, uint32_t element, float value);
    // What a get of `slot` answers right after a set of (id, element, value), when it is the
    // set value itself (after clamping). False when it depends on the transport or resampler.
    bool readBackValue(uint32_t id, uint32_t element, float value, float* readBack) const noexcept;
    void seekTo(float frame);
    // Parameter 20: `value` beats on, backwards while the deck plays backwards.
    void jumpBeats(float value);
    void setStudder(float value);
    void setPitchFamily(uint32_t id, uint32_t element, float value);
    void changeScratchMode(uint32_t id, uint32_t element, float value);
    void setVinylSpeed(uint32_t element, float value);
    float vinylSpeed() const;
    void setPlayMode(float value);
    void switchTimeStretch(float value);
    Dsp::ZvTimeStretchBase* selectedStretcher() const noexcept;
    bool keyScratchPath() const noexcept { return tsRunning_ && !keyScratchDisabled_; }
    PitchMode pitchMode() const noexcept;
    void setPitchMode(PitchMode mode) noexcept;
    // Whether `mode` is the one scratch parameter `id` (11-14) switches on.
    static bool scratchModeOf(uint32_t id, PitchMode mode) noexcept;
    void setJogScratchMode(float value);

    // ---- Input side (ZvAudioUnitPlayerInput.cpp); audio thread.
    void speedPass(uint32_t frames) noexcept;
    void scratchSpeed(uint32_t frames, PitchMode mode) noexcept;
    // Frames from the position to the scratch target: within a loop, and elsewhere.
    double scratchDifferenceInLoop(int64_t position, int64_t loopLength, bool resamplerPath) noexcept;
    double scratchDifferenceFrom(int64_t position, bool resamplerPath) noexcept;
    // Under key lock a scratch moves the stretcher's speed (the base tempo).
    void keyLockScratch(double difference, PitchMode mode, int64_t position) noexcept;
    // The motorized platter's jog speed, smoothed toward `targetSpeed`.
    void smoothMotorizedJog(float targetSpeed) noexcept;
    void sendMotorizedSpeed() noexcept;
    void inertiaSpeed(uint32_t frames, PitchMode mode) noexcept;
    // Time-stretched input for the resampler through the standard or the high-quality
    // stretcher; each hands over to the other when the quality changes at a step boundary.
    uint32_t stretchPull(uint32_t frames, Audio::ZvBufferList* list) noexcept;
    uint32_t stretchPullHq(uint32_t frames, Audio::ZvBufferList* list) noexcept;
    enum class StretchRoute { Direct, Standard, HighQuality };
    // Starts and stops key lock at step boundaries and says which way the input goes.
    StretchRoute stretchRoute(const Audio::ZvBufferList* list) noexcept;
    uint32_t pullThroughStretcher(Dsp::ZvTimeStretchBase* stretcher, bool highQuality, uint32_t frames,
                                  Audio::ZvBufferList* list) noexcept;
    // At a step boundary: how many render calls the step is spread over, and the stretcher's
    // speed. False when the transport is stopped.
    bool planStretchStep(Dsp::ZvTimeStretchBase* stretcher, uint32_t frames, uint32_t channels) noexcept;
    // Runs the next stage of the step on every channel, unless the store still holds frames.
    void runStretchStageOnce(Dsp::ZvTimeStretchBase* stretcher, bool highQuality, uint32_t channels) noexcept;
    void runStretchStage(Dsp::ZvTimeStretchBase* stretcher, bool highQuality, int32_t stages, int32_t stage) noexcept;
    void deliverFromStore(TSDATA& record, uint32_t offset, uint32_t count) noexcept;
    void readSilenced(uint32_t frames, Audio::ZvBufferList* list, uint32_t remaining) noexcept;
    int64_t snappedLoopPoint() noexcept;
    void resetStretchRecords() noexcept;
    // Starts the stretcher on whole signal: the transport goes back by the stretcher's start
    // lead, so that the first frame heard is the one the transport stood at. Its first frames
    // fade in (over the tail of the sound before, or from silence).
    void primeStretcher(Dsp::ZvTimeStretchBase* stretcher, uint32_t channels) noexcept;
    // Remembers where the step just prepared from `from` will be heard.
    void noteStepSource(const Dsp::ZvTimeStretchBase* stretcher, int64_t from) noexcept;
    // The frame heard next (given to the resampler next): with key lock or without, what
    // jumps, scratches and cues go by. Under key lock the transport reads ahead of it by the
    // stretcher's latency, the frames still stored and a step prepared early.
    int64_t heardPosition() const noexcept;
    // Where a playing deck is heard: the frame heard less the frames the resampler took from
    // it and has yet to play. What the deck reports and the lock reads.
    int64_t reportedPosition() const noexcept;
    // Where a playing deck is heard once a jump under way is made: reportedPosition() without
    // its answer for a pending jump.
    int64_t playingPosition() const noexcept;
    // Where the output of key lock's next step will be heard: the transport's position less the
    // stretcher's latency (the heard frame while key lock is not running on signal). A key
    // scratch moves the stretcher's speed and thereby this frame, step by step.
    int64_t nextStepHeard() const noexcept;
    // A jump to `frame` as it is heard. Key lock starts afresh there, as at a start: what it
    // would have played fades out as the frame fades in.
    void jumpHeard(int64_t frame) noexcept;
    // Key lock's sound fades out over direct reads that go on from the frame heard (key lock
    // switched off, a studder started). Nothing while key lock has not started on signal.
    void handOverToDirect() noexcept;
    // The next kTailFrames direct frames become the tail that fades out as key lock, starting
    // afresh at the same frame, fades in (key lock switched on, a studder ended). Nothing while
    // the deck stands or a tail still fades out.
    void takeDirectTail() noexcept;
    // The resampler takes its share of a locked deck's speed at once, when the sound it plays
    // changes over between key lock and the direct reads (see speedHandover_).
    void finishSpeedHandover() noexcept;
    // Key lock's next kTailFrames frames (from its store, and from the next step once that runs
    // out) become the tail that fades out over the frames handed on next.
    void takeStretchTail(Dsp::ZvTimeStretchBase* stretcher, bool highQuality, uint32_t channels) noexcept;
    // The transport has stopped under a playing stretcher: its sound fades out, and the deck
    // stands where that sound ends.
    void stopStretchedSound(Dsp::ZvTimeStretchBase* stretcher, bool highQuality, uint32_t channels) noexcept;
    // Crossfades the first frames of `list` (the frames handed on next) with the tail.
    void mixTail(Audio::ZvBufferList* list, uint32_t frames) noexcept;
    uint32_t readStuddered(uint32_t frames, Audio::ZvBufferList* list) noexcept;
    // The unit is the transport's only user, so it remembers the direction it gave it.
    void setTransportDirection(int32_t direction) noexcept;

    // ---- Render (ZvAudioUnitPlayerRender.cpp); audio thread.
    void beatSync(uint32_t frames) noexcept;
    // Counts the silent frames the resampler has just given while the deck stands.
    void noteQuietFrames(const Audio::ZvBufferList* slice, uint32_t frames) noexcept;
    // Makes the deck's tempo the master's once they differ by a hundredth of a BPM; under key
    // lock in the tempo, the pitch back at the track's own key. True when that moved the pitch
    // under key lock, which the resampler then takes at once.
    bool matchMasterTempo() noexcept;
    // The master clock's position in half beats at the start of the slice being rendered: the
    // clock counts to the start of the buffer it renders.
    double masterPosition() const noexcept;
    // The master's beats from the start of the buffer to the slice being rendered.
    double beatsIntoBuffer() const noexcept;
    // The deck's phase: half beats from the nearer of the grid's beats around it (of its half
    // beats while the grid's beats are not known), a beat being the way between two lines.
    // 0 without a grid.
    float phaseFromGrid(int64_t position, float deckSpeed) const noexcept;
    // The lock's phase error, in the lines quantized moves count (ZvTransport::linesAt), of a
    // deck the lock holds: a quantized move adds it, and lands where the lock then holds the
    // deck. 0 for a deck the lock does not hold.
    double lockedLineShift() const noexcept;
    // A play mode asked for is taken here while syncing, a reverse roll only late in the half
    // beat and a loop on the beat.
    void changePlayModeInTime(float deckPhase, float beatLength) noexcept;
    // The speed correction for a phase error (half beats, the nearer way round).
    void correctPhase(float phaseError, uint32_t frames, float beatLength) noexcept;
    // A locked deck that something moved catches up with the master's phase from the next slice.
    void catchUpWithMaster() noexcept;
    // With quantize, a deck just moved (started, let go, studder ended) jumps by its phase
    // error at once; the catch-up takes what the jump leaves. True when it jumped. Audio thread.
    bool jumpIntoPhase(float phaseError, float deckSpeed) noexcept;
    // The resampler's share of a locked deck's speed: without key lock the correction too.
    float resamplerSyncSpeed() const noexcept;
    // True while the stretcher plays the deck and so takes the sync correction as tempo.
    bool stretcherTakesCorrection() const noexcept;
    // The largest correction for this slice, counting down the fast and gentle periods.
    float correctionLimit(uint32_t frames) noexcept;
    void keepStudderAnchor() noexcept;
    void volumeSwitch(Audio::ZvBufferList* slice, uint32_t frames) noexcept;

    // Owned objects. The first group exists while started; render reads them under the lock.
    ZvObjectPtr<Codecs::ZvDecoderCache> cache_;
    ZvObjectPtr<Audio::ZvTransport> transport_;
    ZvObjectPtr<Dsp::ZvTimeStretch> stretch_;
    ZvObjectPtr<Dsp::ZvHqTimeStretch> hqStretch_;
    ZvObjectPtr<Dsp::ZvPitch> pitch_;
    ZvObjectPtr<ZvDecompressor> decompressor_;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputList_;
    ZvObjectPtr<Audio::ZvAudioBuffers> sliceView_;
    ZvObjectPtr<Audio::ZvAudioBuffers> stretchOutput_;  // records pointed at the stretcher's hop
    // kTailFrames of the sound that fades out while the next fades in, and the frames of it
    // handed on (kTailFrames: none left).
    ZvObjectPtr<Audio::ZvAudioBuffers> stretchTail_;
    uint32_t tailPosition_ = kTailFrames;
    ZvBuffer<TSDATA> stretchData_;

    ZvObjectPtr<ZvString> trackPath_;
    ZvObjectPtr<ZvString> tempPath_;
    ZvObjectPtr<ZvObject> track_;                 // a library track record; see TrackReader
    ZvObjectPtr<ZvMutableData> beatGrid_;         // replaced whole, never changed in place
    ZvObjectPtr<ZvMutableData> workerGrid_;       // what the worker was last handed to copy
    // Line by line, 1 where the grid installed last marks a bar; under barMarksMutex_.
    std::vector<uint8_t> barMarks_;
    mutable std::mutex barMarksMutex_;
    uint32_t* userValues_ = nullptr;              // kUserValueWords, 32-byte aligned
    ZvObjectPtr<ZvAudioUnit> clock_;
    ZvAudioUnitClock* clockTime_ = nullptr;       // clock_ as the clock class, for its beats
    std::atomic<int32_t> clockElement_{-1};
    // Held with the render lock while cache_, decompressor_, clock_, the format and the stretch
    // slot change, and alone for the objects the render never reads (the track path and record,
    // the temporary path, beatGrid_ and workerGrid_), so that property reads and the worker's
    // callbacks never take the render lock. The audio thread never takes it.
    mutable std::mutex objectsMutex_;
    // The arrays the transport's grid points at: changed under the render lock, by the render
    // taking a hand-over or by a grid writer while nothing renders.
    std::unique_ptr<GridArrays> installedGrid_;
    // A writer's grid on its way to the render; the render leaves the old one there. Written
    // before the writer's request is queued and read after it is applied.
    GridArrays* gridHandOver_ = nullptr;
    // One grid writer, and one search, at a time. The audio thread never takes them.
    std::mutex gridWriterMutex_;
    std::mutex gridSearchMutex_;
    // The render's answer to the search queued last.
    std::atomic<float> gridSearchAnswer_{0.0f};
    Audio::ZvStreamDescription format_{};
    std::atomic<ZvAudioUnitBackgroundListener*> delegate_{nullptr};  // set once, read by the worker

    // Guards everything below and the owned objects against the audio thread (see the top).
    mutable std::recursive_mutex renderLock_;
    std::atomic<bool> started_{false};
    // True while the transport and the DSP objects exist (set and cleared under the lock).
    std::atomic<bool> ready_{false};
    // The thread holding the render lock for a render or a direct parameter change, so that
    // a parameter call made from inside goes straight to the unit's state.
    static thread_local const ZvAudioUnitPlayer* lockHolder_;
    // Owner renders under way on this thread: gets made there must never wait.
    static thread_local int32_t ownerRenderDepth_;
    // The holder an owner render replaced, restored at its end (audio thread only).
    const ZvAudioUnitPlayer* ownerOuterHolder_ = nullptr;

    // Queued parameter requests: written by setters under requestMutex_ (never taken by the
    // audio thread), taken in order by whoever holds the render lock. Request n (from 0) sits
    // in slot n % kRequestSlots; requestsQueued_ and requestsApplied_ count them.
    std::mutex requestMutex_;
    ParameterRequest requests_[kRequestSlots]{};
    std::atomic<uint64_t> requestsQueued_{0};
    std::atomic<uint64_t> requestsApplied_{0};
    // The values gets answer, refreshed by the render after each batch of requests and at the
    // end of every render, and by every change made under the lock.
    std::atomic<float> published_[kPublishedSlots]{};
    // A set value that reads back as itself, with the number of its request (low 32 bits):
    // answered until the render has applied that request.
    std::atomic<uint64_t> readBack_[kPublishedSlots]{};
    // When the last render began (steady clock, ns; 0: none yet) and its buffer's length.
    std::atomic<int64_t> lastRenderNanos_{0};
    std::atomic<int64_t> renderPeriodNanos_{0};
    // Set while another thread holds the render lock to apply the queue in a quiet render's stead.
    std::atomic<bool> standingIn_{false};
    // Posts the track's end off the audio thread.
    ZvTrackEndNotifier endNotifier_;
    // Written by the worker's callbacks, read anywhere.
    std::atomic<float> bpm_{0.0f};
    std::atomic<int32_t> trackLength_{0};
    std::atomic<uint32_t> sourceRate_{0};
    std::atomic<float> samplesPerPoint_{384.0f};
    std::atomic<float> mixOutLead_{5.0f};
    int32_t stretchSlot_ = 0;
    int32_t staggerCounter_ = 0;

    // Speed factors.
    float tempo_ = 1.0f;
    float tempoBend_ = 1.0f;
    float pitchValue_ = 1.0f;
    float pitchBend_ = 1.0f;
    float studderSpeed_ = 1.0f;
    float baseTempo_ = 1.0f;
    float jogSpeed_ = 1.0f;
    float appliedDirection_ = 1.0f;
    float transposeRatio_ = 1.0f;
    float syncCorrection_ = 0.0f;
    float syncKick_ = 0.0f;
    // Under key lock the sync correction's share of the stretcher's speed (1 without one): a
    // locked key-locked deck corrects its tempo, never its key.
    float syncTempoFactor_ = 1.0f;
    float outputGain_ = 1.0f;
    float volumeGain_ = 1.0f;
    float volumeTarget_ = 1.0f;
    float volumeStep_ = 0.00546875f;
    float scratchInertia_ = 1.0f;
    float smoothingCoefficient_ = kSettledSmoothing;
    float smoothingFloor_ = 0.5f;

    // Positions.
    float scratchTarget_ = 0.0f;
    int64_t studderAnchor_ = 0;
    int32_t studderCounter_ = 0;
    int32_t studderAccumulator_ = 0;
    // Where the output of the step in preparation and of the stored step are heard: the
    // input frame of their first frame and the input frames per output frame (negative
    // backwards, 0 for the silence of a stopped transport).
    int64_t stepSource_ = 0;
    float stepRate_ = 1.0f;
    int64_t storeSource_ = 0;
    float storeRate_ = 1.0f;
    int64_t scratchDifference_ = 0;               // the previous scratch difference
    float lastScratchTarget_ = 0.0f;
    int32_t jogCountdown_ = 0;
    int32_t holdCounter_ = 0;

    // Flags.
    bool scratchActive_ = false;
    bool jogScratchMode_ = false;
    bool keyScratchDisabled_ = false;
    bool scratchMuteRev_ = false;
    bool hqSelected_ = false;
    bool tsEnabled_ = false;
    bool tsRunning_ = false;
    bool hqRequested_ = false;
    bool tsSuspended_ = false;
    bool syncToMaster_ = false;
    bool phaseLockPending_ = false;
    bool resyncPending_ = false;
    bool realignPending_ = false;
    bool quantizeDisabled_ = true;
    bool bufferSizeChanged_ = true;
    bool realignScratch_ = false;
    bool scratchRelease_ = false;
    bool resetPending_ = false;
    bool stretchPrimed_ = false;  // the stretcher runs on signal and the store positions hold
    // Key lock was switched on a locked deck, which moved its speed between the pitch and the
    // tempo: the resampler keeps the speed of the sound it still plays until key lock starts
    // or stops (finishSpeedHandover).
    bool speedHandover_ = false;

    // Counters.
    int32_t gentleGainFrames_ = 0;
    int32_t fastGainFrames_ = 0;
    // After something moved a locked deck off the master's phase (a start, a grab, the end of a
    // studder) it catches up fast for at most this many frames, until it is back on it.
    int32_t catchUpFrames_ = 0;
    // Set with the catch-up: the next synced slice jumps the deck onto the master's phase.
    // These moves are heard as a break in the sound already, and a pull over up to half a
    // beat would take many beats.
    bool phaseJumpPending_ = false;
    int32_t direction_ = 1;
    int32_t transportDirection_ = 1;
    int32_t playMode_ = 0;
    uint32_t largestFrames_ = 0;
    // The frames of the buffer rendered before the slice being rendered.
    uint32_t sliceStart_ = 0;
    uint32_t renderSize_ = 0;                     // the render size the stretch stages plan with
    // The resampler's output has been silent for this many frames while the deck stood, so it
    // holds nothing more to play (a fresh one holds nothing): a start may drop what it read ahead.
    static constexpr uint32_t kQuietFramesToRestart = 64;
    uint32_t quietFrames_ = kQuietFramesToRestart;
    double lastSampleTime_ = 0.0;
};

} // namespace Zelvora::AudioUnit
