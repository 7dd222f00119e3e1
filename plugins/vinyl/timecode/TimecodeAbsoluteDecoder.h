// TimecodeAbsoluteDecoder: reads the absolute position that timecode types 0-6 carry beside
// their speed carrier. It resamples the input to nominal speed with the tracker's speeds,
// keeps the last 4096 samples, finds where symbol frames end with a tone detector, measures
// each data tone's left-minus-right phase (8-PSK) or channel ratio (16-QAM), decodes the
// frame with a Viterbi decoder and keeps a position in code frames that it advances by the
// speed between decoded frames. Owned by the timecode engine; configured on the GUI thread,
// process runs on the audio thread without allocation.
#pragma once

#include "plugins/vinyl/timecode/Fft256.h"
#include "plugins/vinyl/timecode/HalfbandDecimator.h"
#include "plugins/vinyl/timecode/LinearResampler.h"
#include "plugins/vinyl/timecode/RunningMedian.h"
#include "plugins/vinyl/timecode/StereoDelayLine.h"
#include "plugins/vinyl/timecode/ToneDetector.h"
#include "plugins/vinyl/timecode/TrellisDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zelvora::Timecode {

class TimecodeAbsoluteDecoder
{
public:
    // Phasor capacity the engine gives process: 64 frames of up to 11 tones.
    static constexpr int32_t kMaxFramesPerCall = 64;
    static constexpr int32_t kMaxTones = 11;

    // Throws std::bad_alloc when memory is short.
    TimecodeAbsoluteDecoder(int32_t frameSamples, const float* hann256, const float* cosTable,
                            const float* sinTable, int32_t maxBlock, double minSpeed, double maxSpeed,
                            int32_t constellation, int32_t stateBits, int32_t tailSymbols, int32_t wordBits,
                            int32_t timingWindow, int32_t toneCount, const int32_t* toneBins, double nominalRate);
    virtual ~TimecodeAbsoluteDecoder() = default;
    TimecodeAbsoluteDecoder(const TimecodeAbsoluteDecoder&) = delete;
    TimecodeAbsoluteDecoder& operator=(const TimecodeAbsoluteDecoder&) = delete;

    // Clears the signal history and every filter; position, smoothed error and direction stay.
    virtual void reset() noexcept;
    virtual void setDecimatorStages(int32_t stages) noexcept { decimator_.setStages(stages); }
    virtual int32_t historySize() const noexcept { return history_.size(); }
    virtual void setToneCoefficients(const float* cosTable, const float* sinTable) noexcept;
    virtual int32_t direction() const noexcept { return direction_; }
    virtual void setDirection(int32_t direction) noexcept { direction_ = direction; }

    // Decodes `sampleCount` samples, `samplesPerSpeed` of them per entry of speeds/spreads.
    // Per block of samples it writes the accepted word (-32767 when none), the decoding error
    // (10000 when none) and the position (-1 when unknown); phasors go to phasorRe/phasorIm
    // (toneCount per frame, kMaxFramesPerCall frames at most). Answers 0, or -1 without
    // touching any output when the speeds do not cover the samples. Audio thread.
    virtual int32_t process(const float* left, const float* right, int32_t sampleCount, const double* speeds,
                            const int32_t* spreads, int32_t speedCount, int32_t samplesPerSpeed,
                            int32_t timingStep, double* phasorRe, double* phasorIm, int32_t* framesDecoded,
                            int32_t* blockWords, double* blockErrors, double* blockPositions, int32_t* blockCount,
                            double actualRate) noexcept;

    virtual double position() const noexcept { return position_; }
    // which 0: the limit for accepting a word at once; 1: the limit for accepting it through
    // the word median. Other values are ignored.
    virtual void setErrorLimit(double value, int32_t which) noexcept;
    virtual double smoothedError() const noexcept { return smoothedError_; }
    void setSmoothedError(double error) noexcept { smoothedError_ = error; }
    virtual int32_t toneCount() const noexcept { return toneCount_; }
    // At most kMaxTones bins; more are ignored.
    virtual void setToneBins(int32_t count, const int32_t* bins);
    virtual void setTailSymbols(int32_t count) noexcept { tailSymbols_ = count; }
    // Re-creates the trellis decoder when either value changes: 8 for 8-PSK, 16 for 16-QAM,
    // others leave none. Not on the audio thread.
    virtual void setConstellation(int32_t constellation, int32_t stateBits);
    virtual void setWordBits(int32_t bits) noexcept { wordBits_ = bits; }
    virtual bool bitReverse() const noexcept { return bitReverse_; }
    virtual void setBitReverse(bool on) noexcept { bitReverse_ = on; }
    virtual bool invert() const noexcept { return invert_; }
    virtual void setInvert(bool on) noexcept { invert_ = on; }
    virtual void setParity(bool on) noexcept { parity_ = on; }
    virtual void setFrameSamples(int32_t samples) noexcept;
    virtual double minSpeed() const noexcept { return minSpeed_; }
    virtual double maxSpeed() const noexcept { return maxSpeed_; }
    virtual void setSpeedRange(double minSpeed, double maxSpeed) noexcept;

    // Word post-processing, each over `count` words of n bits.
    // Even-position bits become the low half, odd-position bits the high half.
    virtual void deinterleaveBits(const uint32_t* src, uint32_t* dst, int32_t count, int32_t n) const noexcept;
    virtual void reverseBits(const uint32_t* src, uint32_t* dst, int32_t count, int32_t n) const noexcept;
    // 0 when the n bits have even parity.
    virtual void parityBit(const uint32_t* src, uint32_t* dst, int32_t count, int32_t n) const noexcept;

    // For tests and the engine's edge cases.
    const TrellisDecoder* trellis() const noexcept { return trellis_.get(); }
    bool parity() const noexcept { return parity_; }
    int32_t tailSymbols() const noexcept { return tailSymbols_; }
    int32_t wordBits() const noexcept { return wordBits_; }
    int32_t frameSamples() const noexcept { return frameSamples_; }
    int32_t decimatorStages() const noexcept { return decimator_.stages(); }
    double directLimit() const noexcept { return directLimit_; }
    double confirmLimit() const noexcept { return confirmLimit_; }
    const int32_t* toneBins() const noexcept { return toneBins_.data(); }
    void setPosition(double position) noexcept { position_ = position; }

private:
    // Reads the frame that ends where the timing peak was, transforms it, decodes it and
    // answers whether its word was accepted as the position.
    bool decodeFrame(int32_t block, int32_t frame, bool forward, double* phasorRe, double* phasorIm,
                     int32_t* blockWords, double* blockErrors) noexcept;
    uint32_t postProcess(uint32_t word, bool* bad) const noexcept;

    Fft256 fft_;
    float* complexFrame_ = nullptr;  // 256 interleaved complex, aligned, owned by `frameStore_`
    std::vector<float> frameStore_;
    StereoDelayLine history_;
    ToneDetector toneDetector_;
    SymbolTimingPicker timingPicker_;
    std::unique_ptr<TrellisDecoder> trellis_;
    LinearResampler resampler_;
    HalfbandDecimator decimator_{1};
    HalfbandDecimatorMono timingDecimator_{1};
    RunningMedian3Real wordMedian_;
    std::vector<float> window_;
    double minSpeed_ = 0.25;
    double maxSpeed_ = 2.5;
    int32_t fftSize_ = 256;
    int32_t maxBlock_ = 768;
    int32_t frameSamples_ = 512;
    int32_t constellation_ = 0;
    int32_t stateBits_ = 0;
    int32_t tailSymbols_ = 3;
    int32_t wordBits_ = 17;
    int32_t resampleCapacity_ = 0;
    int32_t direction_ = 0;
    double position_ = -1.0;
    double smoothedError_ = -1.0;
    double timingPeak_[2] = {0.0, 0.0};
    double timingFraction_[2] = {0.0, 0.0};
    double unitsPerSample_ = 0.5;
    int32_t timingIndex_[2] = {0, 0};
    int32_t historyLag_ = 0;
    double travelled_ = 0.0;  // frames the medium moved since the reset, by the measured speed
    double inverseFftSize_ = 1.0 / 256.0;
    int32_t timingWindow_ = 8;
    std::vector<int32_t> finalSurvivors_;
    std::vector<float> frameRe_, frameIm_;
    std::vector<float> resampledLeft_, resampledRight_;
    std::vector<double> finalMetrics_;
    double directLimit_ = 0.2;
    double confirmLimit_ = 1.0;
    std::vector<int32_t> toneBins_;
    int32_t toneCount_ = 0;
    bool bitReverse_ = false;
    bool parity_ = false;
    bool invert_ = false;
    double nominalRate_ = 44100.0;
};

} // namespace Zelvora::Timecode
