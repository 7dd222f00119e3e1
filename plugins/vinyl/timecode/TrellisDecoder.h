// TrellisDecoder8Psk / TrellisDecoder16Qam: Viterbi decoders of the trellis-coded symbols of
// one timecode frame (one symbol per data tone). decode answers the most likely data word and
// every final state's accumulated squared distance; the metric of state 0 is the frame's
// decoding error. encode is the matching encoder. Owned by the absolute decoder; made on the
// GUI thread, decode runs on the audio thread without allocation.
//
//     TrellisDecoder8Psk trellis(3);
//     unsigned word = trellis.decode(re, im, 10, 3, metrics, survivors);   // 17-bit word
#pragma once

#include <cstdint>
#include <vector>

namespace Zelvora::Timecode {

class TrellisDecoder
{
public:
    virtual ~TrellisDecoder() = default;
    // Maps the word's bits through the code to constellation points (re/im, one per symbol)
    // starting from *state; answers the final state, also left in *state. `bitCount` is the
    // word length decode would answer for the same frame.
    virtual int32_t encode(uint32_t word, double* re, double* im, int32_t* state, int32_t bitCount,
                           int32_t tailCount) const noexcept = 0;
    // metricsOut and survivorsOut need states() entries each.
    virtual uint32_t decode(const double* re, const double* im, int32_t symbolCount, int32_t tailCount,
                            double* metricsOut, int32_t* survivorsOut) noexcept = 0;
    virtual bool valid() const noexcept { return valid_; }
    virtual int32_t states() const noexcept { return states_; }
    // Zeroes the metrics, the survivors and the reachable flags.
    virtual void reset() noexcept;
    virtual int32_t constellationSize() const noexcept = 0;
    int32_t stateBits() const noexcept { return k_; }
    int32_t pointOf(int32_t transition) const noexcept { return pointOf_[std::size_t(transition)]; }
    int32_t nextStateOf(int32_t transition) const noexcept { return nextStateOf_[std::size_t(transition)]; }

protected:
    // Sizes every buffer for 2^k states and `inputBits` input bits per symbol.
    void allocate(int32_t k, int32_t inputBits);
    // Copies the final metrics and survivors out and answers the survivor of the best state.
    uint32_t finish(const double* metrics, const uint32_t* survivors, double* metricsOut,
                    int32_t* survivorsOut) const noexcept;

    int32_t states_ = 0;
    int32_t transitions_ = 0;
    int32_t stateMask_ = 0;
    int32_t transitionMask_ = 0;
    int32_t k_ = 0;
    std::vector<uint32_t> survivorsA_, survivorsB_;
    std::vector<int32_t> pointOf_;
    std::vector<int32_t> nextStateOf_;
    std::vector<uint8_t> reachableA_, reachableB_;
    std::vector<double> metricsA_, metricsB_;
    bool valid_ = false;
};

class TrellisDecoder8Psk : public TrellisDecoder
{
public:
    // k is 3 or 4 (8 or 16 states); another k leaves the object invalid.
    explicit TrellisDecoder8Psk(int32_t k);
    int32_t encode(uint32_t word, double* re, double* im, int32_t* state, int32_t bitCount,
                   int32_t tailCount) const noexcept override;
    uint32_t decode(const double* re, const double* im, int32_t symbolCount, int32_t tailCount,
                    double* metricsOut, int32_t* survivorsOut) noexcept override;
    int32_t constellationSize() const noexcept override { return 8; }

protected:
    virtual void buildPointTable() noexcept;
    virtual void buildNextStateTable() noexcept;

private:
    double pointRe_[8] = {};
    double pointIm_[8] = {};
};

// 16-QAM with three input bits per symbol; the code's tables are those of 16 states.
class TrellisDecoder16Qam : public TrellisDecoder
{
public:
    explicit TrellisDecoder16Qam(int32_t k);
    int32_t encode(uint32_t word, double* re, double* im, int32_t* state, int32_t bitCount,
                   int32_t tailCount) const noexcept override;
    uint32_t decode(const double* re, const double* im, int32_t symbolCount, int32_t tailCount,
                    double* metricsOut, int32_t* survivorsOut) noexcept override;
    int32_t constellationSize() const noexcept override { return 16; }

protected:
    virtual void buildPointTable() noexcept;
    virtual void buildNextStateTable() noexcept;

private:
    double pointRe_[16] = {};
    double pointIm_[16] = {};
};

} // namespace Zelvora::Timecode
