/*
 * Encodes words as paths through a trellis of constellation points and decodes them with the
 * Viterbi algorithm. A transition index is the current state followed by the input bits, and two
 * tables built in the constructor give its point and its next state; encode and decode share them,
 * so they cannot disagree. For each symbol, decode keeps the cheapest path into every state, its
 * input bits packed into one 32-bit survivor, and finally unpacks the best one. Tail symbols feed
 * zeros into the state, which drives the path back to state 0.
 */
#include "plugins/vinyl/timecode/TrellisDecoder.h"

#include <algorithm>
#include <cassert>

namespace Zelvora::Timecode {

namespace {

// Far above any real path cost. Adding a small distance to it rounds back to 1e20, so a path from
// an unreached state never passes the strict comparison against a fresh entry.
constexpr double kUnreached = 1e20;
constexpr double kDiagonal = 0.7071068;

inline int32_t bit(int32_t value, int32_t index) noexcept
{
    return (value >> index) & 1;
}

inline double squaredDistance(double re, double im, double pointRe, double pointIm) noexcept
{
    const double dr = re - pointRe;
    const double di = im - pointIm;
    return dr * dr + di * di;
}

// The best final state: the smallest metric, the first on ties.
int32_t bestState(const double* metrics, int32_t states) noexcept
{
    int32_t best = 0;
    for (int32_t s = 1; s < states; ++s)
        if (metrics[s] < metrics[best])
            best = s;
    return best;
}

} // namespace

// Sizes everything from k state bits and the input bits per symbol: k = 4 with 3 input bits gives
// 16 states and 16 << 3 = 128 transitions. The masks work because both counts are powers of two.
void TrellisDecoder::allocate(int32_t k, int32_t inputBits)
{
    k_ = k;
    states_ = 1 << k;
    transitions_ = states_ << inputBits;
    stateMask_ = states_ - 1;
    transitionMask_ = transitions_ - 1;
    survivorsA_.assign(std::size_t(states_), 0);
    survivorsB_.assign(std::size_t(states_), 0);
    reachableA_.assign(std::size_t(states_), 0);
    reachableB_.assign(std::size_t(states_), 0);
    metricsA_.assign(std::size_t(states_), 0.0);
    metricsB_.assign(std::size_t(states_), 0.0);
    pointOf_.assign(std::size_t(transitions_), 0);
    nextStateOf_.assign(std::size_t(transitions_), 0);
}

// Clears the working buffers only; the point and next-state tables last as long as the decoder.
void TrellisDecoder::reset() noexcept
{
    std::fill(metricsA_.begin(), metricsA_.end(), 0.0);
    std::fill(metricsB_.begin(), metricsB_.end(), 0.0);
    std::fill(survivorsA_.begin(), survivorsA_.end(), 0u);
    std::fill(survivorsB_.begin(), survivorsB_.end(), 0u);
    std::fill(reachableA_.begin(), reachableA_.end(), uint8_t(0));
    std::fill(reachableB_.begin(), reachableB_.end(), uint8_t(0));
}

// Also hands out every state's metric and survivor. A state that no path reached shows a metric of
// 1e20, and its survivor is then meaningless.
uint32_t TrellisDecoder::finish(const double* metrics, const uint32_t* survivors, double* metricsOut,
                                int32_t* survivorsOut) const noexcept
{
    std::copy(metrics, metrics + states_, metricsOut);
    for (int32_t s = 0; s < states_; ++s)
        survivorsOut[s] = int32_t(survivors[s]);
    return survivors[bestState(metrics, states_)];
}

// ---- 8-PSK ----

TrellisDecoder8Psk::TrellisDecoder8Psk(int32_t k)
{
    // Any other k leaves before the tables are built, and encode and decode then answer 0.
    if (k != 3 && k != 4)
        return;
    allocate(k, 2);
    buildPointTable();
    buildNextStateTable();
    valid_ = true;
}

void TrellisDecoder8Psk::buildPointTable() noexcept
{
    for (int32_t t = 0; t < transitions_; ++t) {
        // With 8 states, input bit 0 goes straight into the point index and the state does not
        // depend on it. State 3 with input 2 is t = 14: the upper bits give 0 and 1, so the point
        // is 2, at (c, c).
        if (states_ == 8)
            pointOf_[std::size_t(t)] = ((bit(t, 1) ^ bit(t, 2) ^ bit(t, 4)) << 2)
                                       | ((bit(t, 1) ^ bit(t, 2) ^ bit(t, 3) ^ bit(t, 4)) << 1) | bit(t, 0);
        else
            pointOf_[std::size_t(t)] = ((bit(t, 1) ^ bit(t, 2) ^ bit(t, 4)) << 2) | ((bit(t, 0) ^ bit(t, 5)) << 1)
                                       | bit(t, 3);
    }
    const double c = kDiagonal;
    if (states_ == 8) {
        // Points 2n and 2n + 1 lie opposite each other. They belong to the two transitions that
        // join the same pair of states, which no later symbol can tell apart, so they get the
        // largest distance the circle offers.
        const double re[8] = {1, -1, c, -c, -c, c, 0, 0};
        const double im[8] = {0, 0, c, -c, c, -c, 1, -1};
        std::copy(re, re + 8, pointRe_);
        std::copy(im, im + 8, pointIm_);
    } else {
        // Here the points simply follow the circle in steps of 45 degrees.
        const double re[8] = {1, c, 0, -c, -1, -c, 0, c};
        const double im[8] = {0, c, 1, c, 0, -c, -1, -c};
        std::copy(re, re + 8, pointRe_);
        std::copy(im, im + 8, pointIm_);
    }
}

// The state is a shift register of past input bits. With 8 states only input bit 1 enters it, so t
// = 14 leads to state 7; with 16 states both bits enter and push out the two oldest.
void TrellisDecoder8Psk::buildNextStateTable() noexcept
{
    for (int32_t t = 0; t < transitions_; ++t)
        nextStateOf_[std::size_t(t)] = states_ == 8 ? (t >> 1) & 7 : t & 15;
}

// Reads the word from its low end, two bits per data symbol. decode assumes a start in state 0, so
// a word meant for it must be encoded with *state at 0.
int32_t TrellisDecoder8Psk::encode(uint32_t word, double* re, double* im, int32_t* state, int32_t bitCount,
                                   int32_t tailCount) const noexcept
{
    if (!valid_)
        return 0;
    const bool eightStates = states_ == 8;
    // With 8 states each tail symbol still carries one word bit: 17 bits with a tail of 3 make 7
    // pairs and 3 single bits, 10 symbols. With 16 states the tail carries nothing, so 18 bits
    // with a tail of 2 make 9 + 2 = 11 symbols.
    const int32_t dataSymbols = eightStates ? (bitCount - tailCount) / 2 : bitCount / 2;
    int32_t s = *state & stateMask_;
    for (int32_t j = 0; j < dataSymbols + tailCount; ++j) {
        int32_t input = 0;
        if (j < dataSymbols)
            input = int32_t((word >> (2 * j)) & 3u);
        else if (eightStates)
            input = int32_t((word >> (2 * dataSymbols + (j - dataSymbols))) & 1u);
        const int32_t t = ((s << 2) | input) & transitionMask_;
        re[j] = pointRe_[pointOf_[std::size_t(t)]];
        im[j] = pointIm_[pointOf_[std::size_t(t)]];
        s = nextStateOf_[std::size_t(t)];
    }
    *state = s;
    return s;
}

// Works in the member buffers, so one decoder cannot serve two threads at once. symbolCount
// includes the tail, and the packed bits of all symbols must fit in 32 bits.
uint32_t TrellisDecoder8Psk::decode(const double* re, const double* im, int32_t symbolCount, int32_t tailCount,
                                    double* metricsOut, int32_t* survivorsOut) noexcept
{
    if (!valid_)
        return 0;
    reset();
    const bool eightStates = states_ == 8;
    // The factor by which the reachable states multiply per data symbol, and shrink per tail
    // symbol.
    const int32_t growth = eightStates ? 2 : 4;
    double* oldMetrics = metricsA_.data();
    double* newMetrics = metricsB_.data();
    uint32_t* oldSurvivors = survivorsA_.data();
    uint32_t* newSurvivors = survivorsB_.data();
    std::fill(oldMetrics, oldMetrics + states_, kUnreached);
    oldMetrics[0] = 0.0;
    int32_t active = 4;  // only state 0's transitions at first
    double branch[8];
    const int32_t dataSymbols = symbolCount - tailCount;

    for (int32_t j = 0; j < symbolCount; ++j) {
        for (int32_t p = 0; p < 8; ++p)
            branch[p] = squaredDistance(re[j], im[j], pointRe_[p], pointIm_[p]);
        std::fill(newMetrics, newMetrics + states_, kUnreached);
        // Turns the transition count into the number of tail paths: 32 / 2 = 16, or 64 / 4 = 16.
        // This relies on the count having reached the full table, which takes three data symbols
        // with 8 states and two with 16.
        if (j == dataSymbols)
            active /= growth;
        if (j < dataSymbols) {
            for (int32_t t = 0; t < active; ++t) {
                const int32_t from = (t >> 2) & stateMask_;
                const double candidate = oldMetrics[from] + branch[pointOf_[std::size_t(t)]];
                const int32_t to = nextStateOf_[std::size_t(t)];
                // On a tie the lower transition index wins, because it is tried first.
                if (candidate < newMetrics[to]) {
                    newMetrics[to] = candidate;
                    newSurvivors[to] = (oldSurvivors[from] << 2) | uint32_t(t & 3);
                }
            }
            // Reachable states are numbered from 0 without gaps, so a plain upper bound covers
            // their transitions: 4, 8, 16, 32 with 8 states, and 4, 16, 64 with 16.
            active = std::min(active * growth, transitions_);
        } else {
            // Tail: the input bit that enters the code state is 0; enumerate the states still
            // reachable, their bits taken from m from the top state bit down.
            for (int32_t m = 0; m < active; ++m) {
                // Each tail symbol shifts zeros into the low end of the state, so the bits that
                // may still be set are the top ones. With 8 states, m = 2 stands for state 4 with
                // input 0, and the last of three tail symbols has only states 0 and 4 left.
                int32_t from = 0;
                const int32_t firstBit = eightStates ? 1 : 0;
                for (int32_t b = 0; b < k_; ++b)
                    if (bit(m, firstBit + b))
                        from |= 1 << (k_ - 1 - b);
                const int32_t t = ((from << 2) + (eightStates ? (m & 1) : 0)) & transitionMask_;
                const double candidate = oldMetrics[from] + branch[pointOf_[std::size_t(t)]];
                const int32_t to = nextStateOf_[std::size_t(t)];
                if (candidate < newMetrics[to]) {
                    newMetrics[to] = candidate;
                    // The 8-state code appends one bit, the 16-state code two zeros; the unpacking
                    // below removes exactly these amounts.
                    newSurvivors[to] = eightStates ? (oldSurvivors[from] << 1) | uint32_t(m & 1)
                                                   : oldSurvivors[from] << 2;
                }
            }
            active /= growth;
        }
        // After the swap the old pointers hold the newest step, so the result is read through them
        // and not from a fixed buffer.
        std::swap(oldMetrics, newMetrics);
        std::swap(oldSurvivors, newSurvivors);
    }

    uint32_t path = finish(oldMetrics, oldSurvivors, metricsOut, survivorsOut);
    uint32_t word = 0;
    if (eightStates) {
        // The survivor has the last symbol in its lowest bits, while the word has the first one
        // there, so the order is turned round. The tail bits come off first and end up at the top
        // of the word.
        for (int32_t i = 0; i < tailCount; ++i) {
            word = (word << 1) | (path & 1u);
            path >>= 1;
        }
    } else {
        path >>= 2 * tailCount;
    }
    // Pairs 1 and then 2 are packed as 1 * 4 + 2 = 6 and unpacked as 2 * 4 + 1 = 9, from which
    // encode reads 1 first and then 2.
    for (int32_t j = 0; j < dataSymbols; ++j) {
        word = (word << 2) | (path & 3u);
        path >>= 2;
    }
    return word;
}

// ---- 16-QAM ----

TrellisDecoder16Qam::TrellisDecoder16Qam(int32_t k)
{
    if (k != 4)
        return;
    allocate(k, 3);
    buildPointTable();
    buildNextStateTable();
    valid_ = true;
}

// Input bit 0 again picks only the point. State 1 with input 5 is t = 13, whose bits 2 and 3
// cancel, so the point is 1, at (-1, 1).
void TrellisDecoder16Qam::buildPointTable() noexcept
{
    for (int32_t t = 0; t < transitions_; ++t)
        pointOf_[std::size_t(t)] = (bit(t, 4) << 3) | ((bit(t, 1) ^ bit(t, 6)) << 2)
                                   | ((bit(t, 2) ^ bit(t, 3) ^ bit(t, 5)) << 1) | bit(t, 0);
    const int re[16] = {1, -3, -3, 1, 3, -1, -1, 3, -1, 3, 3, -1, -3, 1, 1, -3};
    const int im[16] = {-1, 3, -1, 3, -3, 1, -3, 1, -1, 3, -1, 3, -3, 1, -3, 1};
    for (int32_t p = 0; p < 16; ++p) {
        pointRe_[p] = re[p] / 3.0;
        pointIm_[p] = im[p] / 3.0;
    }
}

// Drops input bit 0 and keeps the newest four of the remaining bits: t = 13 leads to state 6.
void TrellisDecoder16Qam::buildNextStateTable() noexcept
{
    for (int32_t t = 0; t < transitions_; ++t)
        nextStateOf_[std::size_t(t)] = (t >> 1) & stateMask_;
}

// Takes three word bits per data symbol and one per tail symbol: 20 bits with a tail of 2 make 6 +
// 2 = 8 symbols. As with 8-PSK, decode expects a path that began in state 0.
int32_t TrellisDecoder16Qam::encode(uint32_t word, double* re, double* im, int32_t* state, int32_t bitCount,
                                    int32_t tailCount) const noexcept
{
    if (!valid_)
        return 0;
    const int32_t dataSymbols = (bitCount - tailCount) / 3;
    int32_t s = *state & stateMask_;
    for (int32_t j = 0; j < dataSymbols + tailCount; ++j) {
        // A tail input is at most 1, so the two bits that enter the state are 0, and two tail
        // symbols empty all four state bits.
        const int32_t input = j < dataSymbols ? int32_t((word >> (3 * j)) & 7u)
                                              : int32_t((word >> (3 * dataSymbols + (j - dataSymbols))) & 1u);
        const int32_t t = ((s << 3) | input) & transitionMask_;
        re[j] = pointRe_[pointOf_[std::size_t(t)]];
        im[j] = pointIm_[pointOf_[std::size_t(t)]];
        s = nextStateOf_[std::size_t(t)];
    }
    *state = s;
    return s;
}

uint32_t TrellisDecoder16Qam::decode(const double* re, const double* im, int32_t symbolCount, int32_t tailCount,
                                     double* metricsOut, int32_t* survivorsOut) noexcept
{
    if (!valid_)
        return 0;
    reset();
    double* oldMetrics = metricsA_.data();
    double* newMetrics = metricsB_.data();
    uint32_t* oldSurvivors = survivorsA_.data();
    uint32_t* newSurvivors = survivorsB_.data();
    uint8_t* oldReachable = reachableA_.data();
    uint8_t* newReachable = reachableB_.data();
    std::fill(oldMetrics, oldMetrics + states_, kUnreached);
    oldMetrics[0] = 0.0;
    // Marks the states a path can be in, instead of counting transitions. From state 0 the first
    // data symbol reaches states 0 to 3 and the second all 16; the first tail symbol leaves 0, 4,
    // 8 and 12, the next only 0.
    oldReachable[0] = 1;
    double branch[16];
    const int32_t dataSymbols = symbolCount - tailCount;

    for (int32_t j = 0; j < symbolCount; ++j) {
        for (int32_t p = 0; p < 16; ++p)
            branch[p] = squaredDistance(re[j], im[j], pointRe_[p], pointIm_[p]);
        std::fill(newMetrics, newMetrics + states_, kUnreached);
        std::fill(newReachable, newReachable + states_, uint8_t(0));
        const bool tail = j >= dataSymbols;
        const int32_t inputs = tail ? 2 : 8;
        // Must match the input width, since the unpacking at the end takes off one bit per tail
        // symbol and three per data symbol.
        const int32_t shift = tail ? 1 : 3;
        for (int32_t from = 0; from < states_; ++from) {
            if (!oldReachable[from])
                continue;
            for (int32_t u = 0; u < inputs; ++u) {
                const int32_t t = ((from << 3) | u) & transitionMask_;
                const double candidate = oldMetrics[from] + branch[pointOf_[std::size_t(t)]];
                const int32_t to = nextStateOf_[std::size_t(t)];
                // Set even when this path loses, because reachability does not depend on cost.
                newReachable[to] = 1;
                if (candidate < newMetrics[to]) {
                    newMetrics[to] = candidate;
                    newSurvivors[to] = (oldSurvivors[from] << shift) | uint32_t(u);
                }
            }
        }
        std::swap(oldMetrics, newMetrics);
        std::swap(oldSurvivors, newSurvivors);
        std::swap(oldReachable, newReachable);
    }

    uint32_t path = finish(oldMetrics, oldSurvivors, metricsOut, survivorsOut);
    uint32_t word = 0;
    // Reverses the symbol order as in the 8-PSK decoder: the last tail bit sits lowest in the path
    // and becomes the top bit of the word.
    for (int32_t i = 0; i < tailCount; ++i) {
        word = (word << 1) | (path & 1u);
        path >>= 1;
    }
    for (int32_t j = 0; j < dataSymbols; ++j) {
        word = (word << 3) | (path & 7u);
        path >>= 3;
    }
    return word;
}

} // namespace Zelvora::Timecode
