// ZvFourier: the short-time Fourier engine of one channel of a time stretcher. It analyses two
// frames one hop apart, runs the phase vocoder's spectral steps on them and synthesises one
// hop of output by overlap-add. Owned by its stretcher; made and destroyed on any thread (the
// transform planner is serialised process-wide), then used by one processing thread at a time:
// the deck player's render thread or a worker. Nothing allocates or locks after initWithSize.
#pragma once

#include "audio/dsp/ZvPhaseVocoder.h"
#include "foundation/ZvObject.h"

#include <cstdint>
#include <mutex>

struct fftwf_plan_s;

namespace Zelvora::Dsp {

// The one mutex around every creation and destruction of a transform plan in the process:
// the transform library's planner keeps global state and is not thread-safe, and plans are
// made on the GUI, worker and scanner threads. Executing a plan needs no lock.
std::mutex& fftPlannerMutex() noexcept;

// Makes the transform library's own planner safe to call from several threads at once. Every
// module links its own copy of this layer and so has its own planner mutex, while the library
// is one per process; call this once at start, before any thread plans.
void makeFftPlannerThreadSafe() noexcept;

class ZvFourier : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFourier", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // A bare object, every field 0, count 1.
    static ZvFourier* alloc();
    // alloc + initWithSize; null when that fails.
    static ZvObjectPtr<ZvFourier> fourierWithSize(int32_t n, uint32_t sampleRate);

    // Makes the buffers, the two transform plans and the analysis windows for frames of n
    // points. Fails (releases itself, answers null) for n below 16, odd n, n above 65534
    // (bins are 16-bit in the region records), a sample rate of 0, or when any buffer or plan
    // cannot be made. Not on the audio thread.
    virtual ZvFourier* initWithSize(int32_t n, uint32_t sampleRate) noexcept;

    // Destroys the plans (under the planner mutex) and frees every buffer.
    ~ZvFourier() override;

    // Clears the signal history: every buffer but the windows, the output index and the
    // transient-test state. Processing thread.
    void reset() noexcept;

    // Where the stretcher writes its input: the ring of 4n + 128 floats. Its first 2n floats are
    // the two analysis frames and then scratch space for every step; the rest is left to the
    // stretcher.
    float* inputBuffer() const noexcept { return ring_; }
    // The buffer the last synthesise wrote; its first hop samples are that step's output.
    float* outputBuffer() const noexcept { return outputs_[1 - outputIndex_]; }

    // Thresholds of the three noise gates (0 turns a gate off): the time-domain frames, the
    // complex bins of frame B, and the magnitudes that peak picking looks at.
    void setComplexGateThreshold(float threshold) noexcept { complexGateThreshold_ = threshold; }
    void setPeakGateThreshold(float threshold) noexcept { peakGateThreshold_ = threshold; }
    void setFrameGateThreshold(float threshold) noexcept { frameGateThreshold_ = threshold; }

    // A new aligned buffer of 2m + 8 floats holding a Hann window of 2m points, for
    // synthesise; null when memory is short. Free it with freeBuffer. Not on the audio thread.
    float* makeWindow(int32_t m) const noexcept;
    // Frees a buffer from makeWindow or makeSmoothingWeights; null is allowed.
    static void freeBuffer(float* buffer) noexcept;

    // Transforms frame A = ring[0, n) and frame B = ring[hop, hop + n) (both windowed about
    // their centres) and measures frame B's magnitudes and strongest bin. hop is taken in
    // [1, n/2]. Processing thread.
    void analyse(int32_t hop) noexcept;
    // Inverts the spectrum prepared in synthesisSpectrum and overlap-adds it onto the previous
    // frame with `weights` (2 * hop values from makeWindow(hop), hop of the last analyse);
    // then outputBuffer holds the next hop of output. Processing thread.
    void synthesise(const float* weights) noexcept;

    // The phase vocoder's spectral steps (ZvPhaseVocoder.cpp), run between analyse and
    // synthesise in this order; all on the processing thread, none allocates.

    // Picks the peaks of frame B's magnitudes that stand at least `maskDistance` Bark apart,
    // splits the spectrum into a region per peak, clears what `transposeFactor` would move
    // outside 20 Hz - 20 kHz, and estimates each peak's frequency from its phase advance from
    // frame A to frame B. Answers the Bark value of the last accepted peak (-1 without one).
    float findPeaks(float maskDistance, float transposeFactor) noexcept;
    // A new aligned buffer of n/2 smoothing weights that grow with frequency up to `limitHz`
    // and stay constant above; null when memory is short. Free it with freeBuffer.
    float* makeSmoothingWeights(float limitHz) const noexcept;
    // Smooths frame B across frequency, forward then backward, with the per-bin `weights`.
    void smoothSpectrum(const float* weights) noexcept;
    // Gives each region the phase that continues the previous output at its peak and writes
    // the result to synthesisSpectrum. `track` non-zero (the step consumed other than one hop)
    // lets a peak that moved since the last frame take its phase from where it was.
    // `reference` is the first channel's engine (null for the first channel itself), whose
    // phases similar bins of this channel are drawn toward.
    void trackPeaks(int32_t track, const ZvFourier* reference) noexcept;
    // Compares the spectral balance of synthesisSpectrum with that of two frames before;
    // true on a sudden rise toward high frequencies (`reverse` false) or fall (true) in a
    // frame loud enough to matter.
    bool detectTransient(bool reverse) noexcept;
    // Moves every region in frequency by `factor` and keeps its phase running; the result
    // replaces synthesisSpectrum.
    void transpose(float factor, const ZvFourier* reference) noexcept;

    // Read access for the stretcher and for tests. Spectra are interleaved complex bins.
    int32_t size() const noexcept { return size_; }
    int32_t half() const noexcept { return half_; }
    uint32_t sampleRate() const noexcept { return sampleRate_; }
    int32_t hop() const noexcept { return hop_; }
    int32_t strongestBin() const noexcept { return strongestBin_; }
    int32_t outputIndex() const noexcept { return outputIndex_; }
    float binWidth() const noexcept { return binWidth_; }
    float binsPerHertz() const noexcept { return binsPerHertz_; }
    float inverseSize() const noexcept { return inverseSize_; }
    float framesPerHop() const noexcept { return framesPerHop_; }
    float hopFraction() const noexcept { return hopFraction_; }
    float frequencyPerRadian() const noexcept { return frequencyPerRadian_; }
    // Frame A's n/2 + 1 bins, then frame B's at spectra() + n + 2.
    float* spectra() const noexcept { return spectra_; }
    float* frameA() const noexcept { return spectra_; }
    float* frameB() const noexcept { return spectra_ + size_ + 2; }
    float* synthesisSpectrum() const noexcept { return synthesisSpectrum_; }
    float* previousOutput() const noexcept { return previousOutput_; }
    float* magnitudes() const noexcept { return magnitudes_; }
    float* phaseOffsets() const noexcept { return phaseOffsets_; }
    int32_t* referenceBins() const noexcept { return referenceBins_; }
    uint8_t* coupled() const noexcept { return coupled_; }
    ZvSpectralRegion* peaks() const noexcept { return peaks_; }
    ZvSpectralRegion* regions() const noexcept { return regions_; }
    float* output(int32_t index) const noexcept { return outputs_[index & 1]; }
    const float* window() const noexcept { return window_; }
    const float* inverseWindow() const noexcept { return inverseWindow_; }

protected:
    ZvFourier() = default;

private:
    void clearBins(int32_t first, int32_t last) noexcept;
    void markBins() noexcept;

    fftwf_plan_s* forwardPlan_ = nullptr;
    fftwf_plan_s* inversePlan_ = nullptr;
    int32_t strongestBin_ = 0;
    float* spectra_ = nullptr;            // 2n + 64
    float* synthesisSpectrum_ = nullptr;  // n + 32
    // The inverse transform's output. Out of place: in place, the transform library allocates a
    // scratch buffer on every call, on the audio thread.
    float* synthesised_ = nullptr;        // n + 32
    float* previousOutput_ = nullptr;     // n + 32
    float* magnitudes_ = nullptr;         // n/2 + 32
    float* phaseOffsets_ = nullptr;       // n + 32
    int32_t* referenceBins_ = nullptr;    // n/2 + 32
    uint8_t* coupled_ = nullptr;          // n/2 + 32
    float* ring_ = nullptr;               // 4n + 128
    float* windowed_ = nullptr;           // 2n: both frames windowed, the forward transforms' input
    ZvSpectralRegion* regions_ = nullptr; // n/2 + 1
    ZvSpectralRegion* peaks_ = nullptr;   // n/2 + 1
    float* barks_ = nullptr;              // n/2: the Bark value of each bin's frequency
    // Bit sets over the bins that peak picking walks (bit k of word k / 64), made from the
    // magnitudes by markBins: bins that are silent or a local maximum, bins that are not
    // silent, and bins that are silent or a local minimum.
    uint64_t* binMasks_ = nullptr;        // 3 * maskWords_
    int32_t maskWords_ = 0;
    float* outputs_[2] = {nullptr, nullptr};  // n + 32 each
    int32_t outputIndex_ = 0;
    float* window_ = nullptr;             // n
    float* inverseWindow_ = nullptr;      // n
    float complexGateThreshold_ = 0.0f;
    float peakGateThreshold_ = 0.0f;
    float frameGateThreshold_ = 0.0f;
    int32_t size_ = 0;
    int32_t half_ = 0;
    float framesPerHop_ = 0.0f;
    float hopFraction_ = 0.0f;
    float frequencyPerRadian_ = 0.0f;
    float inverseSize_ = 0.0f;
    float binWidth_ = 0.0f;
    float binsPerHertz_ = 0.0f;
    uint32_t sampleRate_ = 0;
    int32_t hop_ = 0;
    // Transient test: the weighted energy of the last two frames (by outputIndex) and the
    // balance ratios of the last two frames (by ratioIndex).
    float energy_[2] = {0.0f, 0.0f};
    float ratio_[2] = {0.0f, 0.0f};
    int32_t ratioIndex_ = 0;
};

} // namespace Zelvora::Dsp
