/*
 * Turns blocks of stereo input into a running position in code frames. process checks each block's
 * speed, resamples and decimates the signal into history_, then feeds one further decimated
 * channel to the tone detector and timing picker. When these report a frame, decodeFrame reads the
 * matching samples back, forms one phasor per tone and runs the trellis decoder and postProcess.
 * direction_ holds decoding back after a restart; historyLag_ ties the detector to the history and
 * travelled_ ties the word median to the medium's movement.
 */
#include "plugins/vinyl/timecode/TimecodeAbsoluteDecoder.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace Zelvora::Timecode {

namespace {

constexpr int32_t kNoWord = -32767;
constexpr double kNoError = 10000.0;
// A peak that wandered more than this many bins over the last frames means the speed is not
// steady enough to read symbols.
constexpr int32_t kMaxSpread = 2;
// A restart sets direction_ to 1 or -1 and each timing peak moves it one further from zero, so the
// second peak is the first to be decoded.
constexpr int32_t kDirectionToDecode = 3;

} // namespace

TimecodeAbsoluteDecoder::TimecodeAbsoluteDecoder(int32_t frameSamples, const float* hann256, const float* cosTable,
                                                 const float* sinTable, int32_t maxBlock, double minSpeed,
                                                 double maxSpeed, int32_t constellation, int32_t stateBits,
                                                 int32_t tailSymbols, int32_t wordBits, int32_t timingWindow,
                                                 int32_t toneCount, const int32_t* toneBins, double nominalRate)
    : frameStore_(2 * 256, 0.0f), history_((timingWindow + 8) * 256, nullptr, nullptr),
      toneDetector_(cosTable, sinTable), timingPicker_(timingWindow), window_(hann256, hann256 + 256),
      minSpeed_(minSpeed), maxSpeed_(maxSpeed), maxBlock_(maxBlock), tailSymbols_(tailSymbols),
      wordBits_(wordBits), timingWindow_(timingWindow), frameRe_(256, 0.0f), frameIm_(256, 0.0f),
      nominalRate_(nominalRate)
{
    complexFrame_ = frameStore_.data();
    // Speed s yields s output samples per input sample, so the fastest full block sets the size:
    // 768 samples at speed 2.5 need 1920.
    resampleCapacity_ = int32_t(std::ceil(double(maxBlock) * maxSpeed));
    resampledLeft_.assign(std::size_t(resampleCapacity_), 0.0f);
    resampledRight_.assign(std::size_t(resampleCapacity_), 0.0f);
    setFrameSamples(frameSamples);
    setConstellation(constellation, stateBits);
    setToneBins(toneCount, toneBins);
}

void TimecodeAbsoluteDecoder::reset() noexcept
{
    history_.clear();
    toneDetector_.reset();
    timingPicker_.reset();
    resampler_.reset();
    decimator_.reset();
    timingDecimator_.reset();
    wordMedian_.reset();
    // The ring's position may stay, since readAt counts from the oldest sample. travelled_ must be
    // cleared together with wordMedian_, whose entries are relative to it.
    historyLag_ = 0;
    travelled_ = 0.0;
}

void TimecodeAbsoluteDecoder::setToneCoefficients(const float* cosTable, const float* sinTable) noexcept
{
    toneDetector_.setCoefficients(cosTable, sinTable);
}

void TimecodeAbsoluteDecoder::setErrorLimit(double value, int32_t which) noexcept
{
    if (which == 0)
        directLimit_ = value;
    else if (which == 1)
        confirmLimit_ = value;
}

void TimecodeAbsoluteDecoder::setToneBins(int32_t count, const int32_t* bins)
{
    count = std::clamp(count, 0, kMaxTones);
    toneBins_.assign(bins, bins + count);
    toneCount_ = count;
}

void TimecodeAbsoluteDecoder::setConstellation(int32_t constellation, int32_t stateBits)
{
    if (constellation == constellation_ && stateBits == stateBits_ && trellis_)
        return;
    trellis_.reset();
    finalMetrics_.clear();
    finalSurvivors_.clear();
    constellation_ = constellation;
    stateBits_ = stateBits;
    if (constellation == 8)
        trellis_ = std::make_unique<TrellisDecoder8Psk>(stateBits);
    else if (constellation == 16)
        trellis_ = std::make_unique<TrellisDecoder16Qam>(stateBits);
    // An invalid decoder is dropped, and decodeFrame then stops at its null check before it reads
    // finalMetrics_[0].
    if (trellis_ && !trellis_->valid())
        trellis_.reset();
    if (trellis_) {
        finalMetrics_.assign(std::size_t(trellis_->states()), 0.0);
        finalSurvivors_.assign(std::size_t(trellis_->states()), 0);
    }
}

void TimecodeAbsoluteDecoder::setFrameSamples(int32_t samples) noexcept
{
    if (samples <= 0)
        return;
    frameSamples_ = samples;
    // For 512 this is 0.5, so 512 samples at the nominal rate and speed 1 advance the position by
    // 512 * 0.5 / 256 = 1 frame.
    unitsPerSample_ = 256.0 / samples;
}

void TimecodeAbsoluteDecoder::setSpeedRange(double minSpeed, double maxSpeed) noexcept
{
    minSpeed_ = minSpeed;
    // The resampling buffers were sized for the speed range given at construction.
    maxSpeed_ = std::min(maxSpeed, double(resampleCapacity_) / maxBlock_);
}

// For n = 5, bits 0, 2, 4 go to 0, 1, 2 and bits 1, 3 go to 3, 4. Each word is complete before it
// is stored, so src and dst may be the same, which postProcess relies on.
void TimecodeAbsoluteDecoder::deinterleaveBits(const uint32_t* src, uint32_t* dst, int32_t count,
                                               int32_t n) const noexcept
{
    for (int32_t w = 0; w < count; ++w) {
        uint32_t out = 0;
        for (int32_t j = 0; j < n; ++j) {
            const uint32_t value = (src[w] >> j) & 1u;
            const int32_t to = (j % 2 == 0) ? j / 2 : (n + 1) / 2 + (j - 1) / 2;
            out |= value << to;
        }
        dst[w] = out;
    }
}

void TimecodeAbsoluteDecoder::reverseBits(const uint32_t* src, uint32_t* dst, int32_t count, int32_t n) const noexcept
{
    for (int32_t w = 0; w < count; ++w) {
        uint32_t out = 0;
        for (int32_t j = 0; j < n; ++j)
            out |= ((src[w] >> j) & 1u) << (n - 1 - j);
        dst[w] = out;
    }
}

void TimecodeAbsoluteDecoder::parityBit(const uint32_t* src, uint32_t* dst, int32_t count, int32_t n) const noexcept
{
    for (int32_t w = 0; w < count; ++w) {
        uint32_t parity = 0;
        for (int32_t j = 0; j < n; ++j)
            parity ^= (src[w] >> j) & 1u;
        dst[w] = parity;
    }
}

uint32_t TimecodeAbsoluteDecoder::postProcess(uint32_t word, bool* bad) const noexcept
{
    // Inversion also flips the bits above the word, which deinterleaveBits then drops. It has to
    // precede the parity check, because inverting an odd number of bits, such as 17, changes the
    // parity.
    if (invert_)
        word = ~word;
    deinterleaveBits(&word, &word, 1, wordBits_);
    if (bitReverse_)
        reverseBits(&word, &word, 1, wordBits_);
    *bad = false;
    if (parity_) {
        uint32_t parity = 0;
        parityBit(&word, &parity, 1, wordBits_);
        *bad = parity != 0;
        // The parity check covered bit 0 too; only now is that bit removed, which leaves 16 bits
        // of 17.
        word >>= 1;
    }
    return word;
}

bool TimecodeAbsoluteDecoder::decodeFrame(int32_t block, int32_t frame, bool forward, double* phasorRe,
                                          double* phasorIm, int32_t* blockWords, double* blockErrors) noexcept
{
    const int32_t size = historySize();
    // Counts back from the newest sample over the hops since the picked one, the frame itself and
    // the samples the detector has not taken yet. With size 4096, window 8, index 5 and lag 64 the
    // frame starts at 4096 - 64 - 256 - 64 = 3712.
    int32_t offset = size - (timingWindow_ - timingIndex_[0] - 1) * 32 - fftSize_ - historyLag_;
    while (offset < 0)
        offset += size;
    history_.readAt(frameRe_.data(), frameIm_.data(), fftSize_, offset);
    for (int32_t n = 0; n < fftSize_; ++n) {
        complexFrame_[2 * n] = frameRe_[std::size_t(n)] * window_[std::size_t(n)];
        complexFrame_[2 * n + 1] = frameIm_[std::size_t(n)] * window_[std::size_t(n)];
    }
    fft_.forward(complexFrame_);

    assert(frame < kMaxFramesPerCall);
    double* re = phasorRe + toneCount_ * frame;
    double* im = phasorIm + toneCount_ * frame;
    const bool quadrature = constellation_ == 16;
    for (int32_t i = 0; i < toneCount_; ++i) {
        // Tones are taken from the last bin to the first, so re[0] belongs to the last entry of
        // toneBins_.
        const int32_t k = toneBins_[std::size_t(toneCount_ - 1 - i)];
        const int32_t mirror = (fftSize_ - k) & (fftSize_ - 1);
        const double zRe = complexFrame_[2 * k], zIm = complexFrame_[2 * k + 1];
        const double mRe = complexFrame_[2 * mirror], mIm = complexFrame_[2 * mirror + 1];
        // With left as the real and right as the imaginary input, one transform serves both
        // channels: twice the left spectrum is rePlus + i imMinus, twice the right one is imPlus -
        // i reMinus.
        const double rePlus = zRe + mRe, reMinus = zRe - mRe;
        const double imPlus = zIm + mIm, imMinus = zIm - mIm;
        // p + iq is four times the left spectrum times the conjugate right spectrum.
        const double p = imPlus * rePlus - imMinus * reMinus;
        const double q = imMinus * imPlus + reMinus * rePlus;
        double gain = 1.0;
        if (quadrature) {
            const double leftPower = imMinus * imMinus + rePlus * rePlus;
            const double rightPower = imPlus * imPlus + reMinus * reMinus;
            // This gain turns the phasor's magnitude into an amplitude ratio: left over right for
            // even i, right over left for odd i. Powers 4 and 1 give 2 or 0.5.
            gain = (i % 2 == 1) ? leftPower / rightPower : rightPower / leftPower;
        }
        // With gain 1 only the phase remains, at unit magnitude; the small term keeps a silent
        // tone from dividing by zero.
        const double scale = 1.0 / (std::sqrt(gain * (p * p + q * q)) + 1e-16);
        re[i] = p * scale;
        // Playing backward conjugates both spectra, which flips the sign of their phase
        // difference; negating q undoes that.
        im[i] = forward ? q * scale : -q * scale;
    }

    if (!trellis_)
        return false;
    const uint32_t raw = trellis_->decode(re, im, toneCount_, tailSymbols_, finalMetrics_.data(),
                                          finalSurvivors_.data());
    const double error = finalMetrics_[0];
    bool bad = false;
    const uint32_t word = postProcess(raw, &bad);
    blockErrors[block] = error;
    smoothedError_ = 0.9 * smoothedError_ + 0.1 * error;
    blockWords[block] = int32_t(word);

    const double fraction = timingFraction_[0];
    // Word 100 with fraction 0.25 gives 101.25 forward, past the end of that frame, and 99.75
    // backward, past its start.
    auto positionOf = [&](uint32_t frameNumber) {
        return forward ? double(frameNumber) + 1.0 + fraction : double(frameNumber) - fraction;
    };
    // The median runs over the positions the last words gave, each carried forward to now by
    // the speed measured since: on a medium that plays on, the median of the raw words of
    // three frames in a row would be the previous frame's.
    const double candidate = positionOf(word);
    // Candidates 101, 102, 103 at travelled_ 5, 6, 7 all become 96; the median 96 plus 7 gives 103
    // again.
    double anchored = candidate - travelled_;
    double median = 0.0;
    if (error <= directLimit_ && !bad) {
        position_ = candidate;
        wordMedian_.process(&anchored, &median, nullptr, 1);
        return true;
    }
    if (error <= confirmLimit_ && !bad) {
        wordMedian_.process(&anchored, &median, nullptr, 1);
        // Until three words have come in, the median still contains zeros left by the reset.
        if (wordMedian_.count() >= 3) {
            position_ = median + travelled_;
            return true;
        }
    }
    return false;
}

int32_t TimecodeAbsoluteDecoder::process(const float* left, const float* right, int32_t sampleCount,
                                         const double* speeds, const int32_t* spreads, int32_t speedCount,
                                         int32_t samplesPerSpeed, int32_t timingStep, double* phasorRe,
                                         double* phasorIm, int32_t* framesDecoded, int32_t* blockWords,
                                         double* blockErrors, double* blockPositions, int32_t* blockCount,
                                         double actualRate) noexcept
{
    const int32_t blockSize = std::min(samplesPerSpeed, maxBlock_);
    if (blockSize <= 0 || int64_t(sampleCount) > int64_t(speedCount) * blockSize)
        return -1;
    // At 48000 Hz against a nominal 44100 this is 0.91875, so a single resampling corrects both
    // speed and input rate.
    const double ratio = nominalRate_ / actualRate;
    const bool timingFromRight = constellation_ != 16;
    const int32_t timingHop = timingStep / 2;
    int32_t frames = 0;
    int32_t block = 0;
    for (int32_t offset = 0; offset < sampleCount; offset += blockSize, ++block) {
        const int32_t samples = std::min(sampleCount - offset, blockSize);
        // Frames of the medium passed per unit of speed. The input rate enters here too, so
        // that the position keeps time at any soundcard rate.
        const double advance = samples * ratio * unitsPerSample_ * inverseFftSize_;
        const double speed = speeds[block];
        const double magnitude = std::fabs(ratio * speed);
        const bool forward = speed >= 0.0;
        bool accepted = false;

        const bool usable = magnitude >= minSpeed_ && magnitude <= maxSpeed_ && spreads[block] <= kMaxSpread;
        if (!usable) {
            if (direction_ != 0)
                reset();
            direction_ = 0;
        } else {
            // Samples from the two directions must not share a history, so a turn starts over.
            if (direction_ != 0 && (direction_ > 0) != forward) {
                reset();
                direction_ = 0;
            }
            if (direction_ == 0)
                direction_ = forward ? 1 : -1;
            travelled_ += advance * speed;

            int32_t consumed = samples;
            int32_t produced = resampleCapacity_;
            resampler_.process(left + offset, right + offset, resampledLeft_.data(), resampledRight_.data(),
                               &consumed, &produced, 1.0 / magnitude);
            int32_t decimated = 0;
            decimator_.process(resampledLeft_.data(), resampledRight_.data(), resampledLeft_.data(),
                               resampledRight_.data(), produced, &decimated);
            history_.write(resampledLeft_.data(), resampledRight_.data(), decimated);
            // Counts samples written but not yet taken by the detector. Each timing sample stands
            // for two of them: after 96 written and 16 timing samples taken, the lag is 64.
            historyLag_ += decimated;

            // The right buffer can be reused for the timing signal only because history_ already
            // holds its samples.
            float* timing = resampledRight_.data();
            int32_t timingCount = 0;
            timingDecimator_.process(timingFromRight ? resampledRight_.data() : resampledLeft_.data(), timing,
                                     decimated, &timingCount);
            int32_t position = 0;
            while (position < timingCount) {
                int32_t taken = timingCount - position;
                const bool hopped = toneDetector_.feed(timing + position, &taken, timingHop);
                position += taken;
                historyLag_ -= 2 * taken;
                if (!hopped)
                    continue;
                if (!timingPicker_.push(toneDetector_.power(), timingIndex_, timingPeak_, timingFraction_))
                    continue;
                direction_ = forward ? std::min(direction_ + 1, kDirectionToDecode)
                                     : std::max(direction_ - 1, -kDirectionToDecode);
                // Past the frame limit the timing signal is still consumed, since later blocks
                // depend on the detector state and historyLag_.
                if (std::abs(direction_) < kDirectionToDecode || frames >= kMaxFramesPerCall)
                    continue;
                if (decodeFrame(block, frames, forward, phasorRe, phasorIm, blockWords, blockErrors))
                    accepted = true;
                ++frames;
            }
        }

        // An accepted word already gives the position as of now; otherwise it moves by speed, in
        // unusable blocks too. A position that falls below 0 counts as unknown until a word is
        // accepted or setPosition is called.
        if (!accepted && position_ >= 0.0)
            position_ += advance * speed;
        blockPositions[block] = position_ >= 0.0 ? position_ : -1.0;
        if (!accepted) {
            blockWords[block] = kNoWord;
            blockErrors[block] = kNoError;
        }
    }
    *framesDecoded = frames;
    *blockCount = block;
    return 0;
}

} // namespace Zelvora::Timecode
