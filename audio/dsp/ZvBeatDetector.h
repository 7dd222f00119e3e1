// ZvBeatDetector: places beats and bar starts on a track whose tempo is already known, as a map
// of one byte per 256-frame slot. Made per scan by the library scanner, which owns it, feeds it
// the decoded track and reads the marks on its own thread; `cancel` may come from any thread.
#pragma once

#include "audio/dsp/ZvAnalysisSignal.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvBeatLine.h"
#include "audio/dsp/ZvFilter.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvBuffer.h"
#include "foundation/ZvObject.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

struct fftwf_plan_s;

namespace Zelvora {
class ZvString;
}

namespace Zelvora::Dsp {

// Flag bits of a map byte.
inline constexpr uint8_t kZvBeatOnset = 0x80;
inline constexpr uint8_t kZvBeatBar = 0x40;          // every eighth tracked position
inline constexpr uint8_t kZvBeatTracked = 0x20;      // a beat or half beat of the grid
inline constexpr uint8_t kZvBeatWithoutOnset = 0x10; // with 0x20: placed where no onset was
inline constexpr uint8_t kZvBeatIrregular = 0x08;    // step from the last one not 0.3-0.6 beat

// The detector keeps a 200 Hz-emphasised mono copy of the track (in memory or a temporary
// file) and finds onsets with 512-point spectra every 256 samples. A track whose beats follow one
// tempo throughout gets that tempo's straight line, fitted through all of its hits (ZvBeatLine);
// one whose beats move gets lines bent along its hits a few bars at a time. Without hits to
// follow, it walks a grid of half-beat steps through the onsets, trying tempi within ±0.6 BPM of
// the given one and four tolerances, and keeping the pair that explains the onsets best.
class ZvBeatDetector : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvBeatDetector", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kMaxFrames = 8192;
    static constexpr uint32_t kSlotFrames = 256;
    static constexpr uint32_t kFrameSize = 512;
    // The fastest tempo a grid is placed for (a tempo can come from a file's tag); faster ones
    // would make the grid's half-beat step vanish.
    static constexpr float kHighestTempo = 1000.0f;

    static ZvBeatDetector* alloc();
    // Destroys the plan, frees the transform memory, closes and removes the temporary file.
    ~ZvBeatDetector() override;

    // With `path`, keeps the filtered signal in a new file there ("w+b"); a file that cannot
    // be opened fails. Needs a float, packed format at 22000-96000 Hz. Fails (releases itself,
    // answers null) on any refusal. Not on the audio thread.
    virtual ZvBeatDetector* initWithFormat(const Audio::ZvStreamDescription& format,
                                           const ZvString* path) noexcept;
    // Empties the signal and every map, clears the follower, the filter and the cancel flag,
    // and chooses the masks again (on an empty map: 0x20 and 0x40).
    virtual void reset() noexcept;

    static ZvObjectPtr<ZvBeatDetector> beatDetectorWithFormat(const Audio::ZvStreamDescription& format,
                                                             const ZvString* path);

    // Takes up to 8192 frames of float buffers in the format given at initialisation and
    // answers the frames used; 0 when cancelled, or when the signal (kept in memory) already
    // holds 15 minutes. Scanner thread.
    uint32_t analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept;

    // Places the grid for `tempo` BPM and answers its lines on onsets ÷ lines without; 0
    // (map untouched) for a tempo below 10 or above 1000 BPM, and 0 when cancelled. The tempo
    // chosen survives as beatPeriod. Scanner thread; yields throughout.
    float computeBeatGrid(float tempo) noexcept;

    // The first slot after `position`'s slot whose byte shares a bit with mask1 (mask2), as a
    // frame position; 0 when there is none. Slot 0 is never answered.
    int64_t nextMarkAfter(int64_t position) const noexcept;
    int64_t nextOtherMarkAfter(int64_t position) const noexcept;
    // Whether slot 0, which the two above never answer, shares a bit with mask1 (mask2): a
    // track that starts on a beat has its line there.
    bool hasMarkAtStart() const noexcept;
    bool hasOtherMarkAtStart() const noexcept;
    // Slots (slot 0 excepted) whose byte shares a bit with the low byte of `mask`.
    uint32_t countMarks(uint32_t mask) const noexcept;
    // The frame of the line marked in the slot that `mark` (a mark's frame position) starts:
    // a line fitted through the hits lies where it was fitted, to the nearest frame, which the
    // slot only rounds; a line tracked on the map alone lies at the slot's start, `mark` itself.
    int64_t lineFrameAt(int64_t mark) const noexcept;

    // Asks a running or later analysis to stop; every loop reads the flag at least once per
    // block of work. Any thread.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

    // mask1 = 0x02, or 0x20 when no slot has 0x02; mask2 = 0x04, or when no slot has 0x04,
    // 0x40 when mask1 is 0x20 and 0x01 otherwise.
    void chooseMasks() noexcept;

    // The steps of computeBeatGrid, public for their tests.
    void detectOnsets() noexcept;
    // Walks half-beat steps of `period` slots through `map` from its first onset, snapping to
    // onsets within a window that widens after misses by `tolerance`; with `marking`, marks
    // the positions it takes. Answers aligned onsets ÷ misses (infinite without misses, not a
    // number without any onset); 0 when cancelled.
    float trackBeats(double period, uint8_t* map, uint32_t length, bool marking, float tolerance) noexcept;
    // Where the forward pass found fewer than five beats on onsets in the first ten beats, the
    // backward pass's lines up to the first line both passes share in the middle half of the map;
    // otherwise lines counted back by half beats from the first tracked position.
    void fixGridStart(double period) noexcept;
    void markBars(double period) noexcept;
    // Puts `lines` (frames, in order) on the map in place of any there, `halfBeat` frames apart
    // or about; answers lines on onsets ÷ lines without (infinite when all are on onsets).
    float markLines(std::span<const double> lines, double halfBeat) noexcept;
    // The hits' envelope: a peak follower's largest value per ZvBeatLine::kEnvelopeFrames frames.
    std::span<const float> hitEnvelope() const noexcept { return hitEnvelope_; }

    double beatPeriod() const noexcept { return beatPeriod_; }
    uint8_t mask1() const noexcept { return mask1_; }
    uint8_t mask2() const noexcept { return mask2_; }
    uint32_t mapLength() const noexcept { return map_.count(); }
    const uint8_t* map() const noexcept { return map_.data(); }
    uint8_t* mutableMap() noexcept { return map_.data(); }
    // Sets the map's length (new bytes 0), for tests that lay out their own onsets.
    void setMapLength(uint32_t length) { map_.setLength(length); }
    const uint8_t* backMap() const noexcept { return backMap_.data(); }
    uint32_t slotCount() const noexcept { return slotEnergy_.count(); }
    uint32_t signalLength() const noexcept { return signal_.length(); }
    float peak() const noexcept { return peak_; }
    bool usesFile() const noexcept { return signal_.usesFile(); }

protected:
    ZvBeatDetector() = default;

private:
    struct TempoChoice
    {
        float tempo;
        float tolerance;
    };
    // Tries tempi within ±0.6 BPM of `tempo` with each tolerance in turn (until one scores above 1);
    // false when cancelled.
    bool searchTempo(float tempo, TempoChoice* choice) noexcept;
    // The tracked grid: both passes at the tempo the search chose, and the grid's start; false
    // when cancelled.
    bool trackGrid(float tempo, float* score) noexcept;
    // Lines placed on onsets and without.
    struct LineCount
    {
        uint32_t aligned = 0;
        uint32_t misses = 0;
        // aligned ÷ misses, infinite without misses, 0 without lines.
        float score() const noexcept;
    };
    // Marks a line in the slot of `frame` (the track's first slot for a frame before it), without
    // an onset when none lies within a slot of it, counts it and keeps its frame; false when the
    // slot lies past the map.
    bool markLine(double frame, LineCount* count) noexcept;
    bool bandOnset(uint32_t first, uint32_t last, uint32_t parity, float history[2],
                   float threshold) const noexcept;
    bool onsetNear(const uint8_t* map, uint32_t length, double at, int32_t beats, int32_t window,
                   double period) const noexcept;
    float energyAtNextMark(uint32_t& cursor, uint32_t distance, uint32_t offset) const noexcept;
    int64_t nextSlotWith(int64_t position, uint8_t mask) const noexcept;

    ZvObjectPtr<Audio::ZvAudioBuffers> workBuffers_;
    ZvObjectPtr<ZvFilter> filter_;
    ZvAnalysisSignal signal_;
    uint32_t signalLength_ = 0;
    ZvBuffer<float> slotEnergy_;
    uint32_t sampleRate_ = 0;
    ZvBuffer<uint8_t> map_;
    ZvBuffer<uint8_t> backMap_;
    // The in-place transform's memory; its first 514 floats are the analysis frame.
    float* spectrumBlock_ = nullptr;
    fftwf_plan_s* plan_ = nullptr;
    float* window_ = nullptr;
    float peak_ = 0.0f;
    float envelopeValue_ = 0.0f;
    float smoothing_ = 0.0f;
    // The envelope values summed into the slot in progress.
    float slotSum_ = 0.0f;
    uint32_t slotCount_ = 0;
    // The peak follower the hits are found on (one value per block), the largest sample of the
    // block in progress and its frames so far; its release per block, and how long it holds a
    // peak (blocks left, in all).
    std::vector<float> hitEnvelope_;
    float hitFollower_ = 0.0f;
    float hitBlockPeak_ = 0.0f;
    uint32_t hitBlockCount_ = 0;
    float hitRelease_ = 0.0f;
    uint32_t hitHold_ = 0;
    uint32_t hitHoldBlocks_ = 0;
    double beatPeriod_ = 0.0;
    // The fitted lines marked on the map, in order: their slots and their own frames.
    std::vector<uint32_t> fittedSlots_;
    std::vector<int64_t> fittedFrames_;
    uint8_t mask1_ = kZvBeatTracked;
    uint8_t mask2_ = kZvBeatBar;
    std::atomic<bool> cancelled_{false};
};

} // namespace Zelvora::Dsp
