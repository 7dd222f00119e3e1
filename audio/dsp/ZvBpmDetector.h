// ZvBpmDetector: estimates a track's tempo in beats per minute, folded into 75-150. Made per
// scan by the library scanner, which owns it and feeds it the decoded track on its own
// thread; `cancel` may come from any other thread.
#pragma once

#include "audio/dsp/ZvAnalysisSignal.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvFilter.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvBuffer.h"
#include "foundation/ZvObject.h"

#include <atomic>
#include <cstdint>

struct fftwf_plan_s;

namespace Zelvora {
class ZvString;
}

namespace Zelvora::Dsp {

// Multiplies a tempo by the ratio of `index` (+1 8/7, +2 1.25, +3 1.33, +4 1.5037594, +5 1.6,
// +6 1.75, +7 2, +8 2.66, +9 3.2, +10 3.5; -k the reciprocal ratio of +k); any other index
// answers the tempo. Single precision.
float scaleTempo(float tempo, int32_t index) noexcept;

// The track is reduced to the amplitude envelope of a 150 Hz low-passed mono signal at half the
// sample rate. Every 16th envelope value feeds a spectral estimate (65,536-point transforms),
// which a search of the beat period over the whole track then refines in the time domain. The
// full envelope is kept (in memory, or in a temporary file for long tracks) for comb averages.
class ZvBpmDetector : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvBpmDetector", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kMaxFrames = 8192;
    static constexpr uint32_t kWindowSize = 65536;
    static constexpr uint32_t kSpectrumBins = 360;

    static ZvBpmDetector* alloc();
    // Destroys the plan, frees the transform memory, closes and removes the temporary file.
    ~ZvBpmDetector() override;

    // With `path`, keeps the envelope in a new file there ("w+b"); a file that cannot be
    // opened fails. Needs a float, packed format at 22000-96000 Hz. Makes the follower, the
    // 150 Hz low-pass, the window and the transform plan. Fails (releases itself, answers
    // null) on any refusal. Not on the audio thread.
    virtual ZvBpmDetector* initWithFormat(const Audio::ZvStreamDescription& format,
                                          const ZvString* path) noexcept;
    // Starts over: no result, no envelope, filter and follower cleared, not cancelled.
    virtual void reset() noexcept;

    static ZvObjectPtr<ZvBpmDetector> bpmDetectorWithFormat(const Audio::ZvStreamDescription& format,
                                                           const ZvString* path);

    // Takes up to 8192 frames of float buffers in the format given at initialisation and
    // answers the input frames used (always even); 0 when cancelled, or when the envelope
    // (kept in memory) already holds 20 minutes. Scanner thread.
    uint32_t analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept;

    // The tempo folded into 75-150; 0 for silence or when cancelled. A result once computed
    // is kept and answered again. Scanner thread; yields throughout.
    float computeBpm() noexcept;

    // Asks a running or later analysis to stop: every long loop reads the flag at least once
    // per block of work and then answers 0. Any thread.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

    // The steps of computeBpm, for its tests.
    void addWindowSpectrum(const float* values, float weight) noexcept;
    float roughTempo() const noexcept;
    // The tempo within 1.5 BPM of `tempo` (folded) whose beat, averaged over every beat of the
    // decimated envelope from envelope index `start` on, peaks highest; folded into 75-150.
    // Answers `tempo` folded when its beat lies outside 2880-28800 envelope values or fewer
    // than two beats were analysed, 0 when cancelled.
    float refineTempo(float tempo, uint32_t start) noexcept;
    // Mean of the full envelope's values at a, a + p, a + 2p, then skipping to the next group of
    // three, up to (not including) index `end`; 0 when it reads nothing. Values past the
    // envelope's end read as 0.
    float combAverage(uint32_t a, uint32_t period, uint32_t end) noexcept;

    uint32_t envelopeRate() const noexcept { return envelopeRate_; }
    uint32_t envelopeLength() const noexcept { return envelope_.length(); }
    uint32_t decimatedLength() const noexcept { return decimated_.count(); }
    float peak() const noexcept { return peak_; }
    float binsPerBpm() const noexcept { return binsPerBpm_; }
    float bpmPerBin() const noexcept { return bpmPerBin_; }
    const float* spectrum() const noexcept { return spectrum_; }
    bool usesFile() const noexcept { return envelope_.usesFile(); }

    // 75-150: halved while above 150, then doubled while below 75.
    static float foldTempo(float tempo) noexcept;

protected:
    ZvBpmDetector() = default;

private:
    // Longer than any beat period refineTempo searches, in decimated values: 28,800 envelope
    // values at a tempo of 75 BPM less the 1.5 BPM searched around it.
    static constexpr uint32_t kLongestPeriod = 1900;

    float spectrumAt(float tempo) const noexcept;
    // `values` cut into stretches of `period` values (one beat each) and averaged into
    // `profile`: the largest value of that average beat, -1 when no beat fits.
    float foldedPeak(const float* values, uint32_t count, double period, float* profile) noexcept;

    uint32_t envelopeRate_ = 0;
    ZvAnalysisSignal envelope_;
    uint32_t envelopeLength_ = 0;
    ZvBuffer<float> decimated_;
    // The decimated values analysed; computeBpm pads decimated_ with zeros past them.
    uint32_t analysedDecimated_ = 0;
    // Sums of four decimated values, for the refinement's first steps.
    ZvBuffer<float> coarse_;
    float* spectrumBlock_ = nullptr;
    fftwf_plan_s* plan_ = nullptr;
    // kSpectrumBins used, the rest stays zero so that interpolation past the top reads 0.
    float spectrum_[2 * kSpectrumBins] = {};
    float* window_ = nullptr;
    float envelopeValue_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float peak_ = 0.0f;
    uint32_t counter16_ = 0;
    float inversePeak_ = 0.0f;
    float binsPerBpm_ = 0.0f;
    float bpmPerBin_ = 0.0f;
    ZvObjectPtr<Audio::ZvAudioBuffers> workBuffers_;
    ZvObjectPtr<ZvFilter> filter_;
    float result_ = 0.0f;
    std::atomic<bool> cancelled_{false};
};

} // namespace Zelvora::Dsp
