#include "audio/dsp/ZvDither.h"

#include "foundation/ZvAlignedAlloc.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Zelvora::Dsp {

namespace {

constexpr uint32_t kRandomMultiplier = 0x0BB38435;
constexpr uint32_t kRandomIncrement = 0x3619636B;

// Turns a difference of two 15-bit values (triangular noise) into about one step of the
// 2^-31 quantiser: the float nearest to 1 / (32767 * 2^31).
constexpr float kNoiseScale = 1.4211288396070998e-14f;
// The level of one quantiser step in the output.
constexpr float kStepLevel = 1e-15f;
// Added with the noise so that an input of exactly 0 never stays exactly 0.
constexpr float kAddBias = 1e-20f;

// Every instance and every channel draws from this one sequence. Users on several threads (the
// decode-ahead workers and the audio thread's transports) claim whole calls' worth of steps
// with one compare-and-swap, so no step is lost or handed out twice, and nobody waits.
std::atomic<uint32_t> gRandomState{ZvDither::kRandomSeed};

// The generator advanced `steps` times, as one affine map x -> a x + c (mod 2^32).
struct RandomJump
{
    uint32_t a;
    uint32_t c;
};

RandomJump randomJump(uint64_t steps) noexcept
{
    RandomJump total{1, 0};
    RandomJump power{kRandomMultiplier, kRandomIncrement};
    while (steps) {
        if (steps & 1)
            total = {power.a * total.a, power.a * total.c + power.c};
        power = {power.a * power.a, (power.a + 1) * power.c};
        steps >>= 1;
    }
    return total;
}

// A float description with the same channels and interleaving, so that the feed buffers hold
// 8192 float frames whatever sample type the user's description names.
Audio::ZvStreamDescription feedDescription(const Audio::ZvStreamDescription& format) noexcept
{
    const bool nonInterleaved = format.isNonInterleaved();
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * format.channelsPerFrame;
    return {format.sampleRate,
            Audio::kZvFormatLinearPcm,
            Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked |
                (nonInterleaved ? Audio::kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes,
            1,
            frameBytes,
            format.channelsPerFrame,
            32,
            0};
}

// y * 2^31 truncated toward zero, one lower for a negative y, kept inside int32.
int32_t quantise(float y) noexcept
{
    double scaled = std::trunc(double(y) * 2147483648.0);
    scaled = std::clamp(scaled, -2147483648.0, 2147483647.0);
    int64_t q = int64_t(scaled);
    if (y < 0.0f)
        q -= 1;
    return int32_t(std::max<int64_t>(q, INT32_MIN));
}

} // namespace

ZvDither* ZvDither::alloc() { return ZvNew("ZvDither::alloc", [] { return new ZvDither; }); }

ZvDither::~ZvDither()
{
    ZvAlignedFree(channels_);
    ZvAlignedFree(quantised_);
}

ZvDither* ZvDither::initWithFormat(const Audio::ZvStreamDescription& format) noexcept
{
    ZvAlignedFree(channels_);
    ZvAlignedFree(quantised_);
    channels_ = nullptr;
    quantised_ = nullptr;
    channelCount_ = 0;

    channels_ = static_cast<ChannelState*>(ZvAlignedCalloc(format.channelsPerFrame, sizeof(ChannelState)));
    if (!channels_)
        return ZvFailInit(this);
    channelCount_ = format.channelsPerFrame;
    for (uint32_t i = 0; i < channelCount_; ++i)
        channels_[i].sign = 1;

    quantised_ = static_cast<int32_t*>(ZvAlignedCalloc(kZvDspMaxFrames, sizeof(int32_t)));
    if (!quantised_)
        return ZvFailInit(this);

    feedBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(feedDescription(format), kZvDspMaxFrames);
    if (!feedBuffers_)
        return ZvFailInit(this);
    return this;
}

ZvObjectPtr<ZvDither> ZvDither::ditherWithFormat(const Audio::ZvStreamDescription& format)
{
    return ZvObjectPtr<ZvDither>::adopt(alloc()->initWithFormat(format));
}

uint32_t ZvDither::randomState() noexcept { return gRandomState.load(std::memory_order_relaxed); }

uint32_t ZvDither::advanceRandomState(uint32_t state, uint64_t steps) noexcept
{
    const RandomJump jump = randomJump(steps);
    return jump.a * state + jump.c;
}

uint32_t ZvDither::claimRandomSteps(uint64_t count) noexcept
{
    const RandomJump jump = randomJump(count);
    uint32_t before = gRandomState.load(std::memory_order_relaxed);
    while (!gRandomState.compare_exchange_weak(before, jump.a * before + jump.c,
                                               std::memory_order_relaxed))
    {
    }
    return before;
}

uint32_t ZvDither::processInPlace(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept
{
    if (!bufferList || !feedBuffers_)
        return 0;
    // The feed buffers and the scratch hold 8192 frames; a longer request is cut.
    const uint32_t n = std::min(frames, kZvDspMaxFrames);
    const Audio::ZvBufferList* feed = feedBuffers_->bufferList();
    const uint32_t buffers = std::min({bufferList->count, channelCount_, feed->count});

    uint64_t samples = 0;
    for (uint32_t i = 0; i < buffers; ++i)
        if (bufferList->buffers[i].data)
            samples += n;
    uint32_t state = claimRandomSteps(samples);

    for (uint32_t i = 0; i < buffers; ++i) {
        auto* out = static_cast<float*>(bufferList->buffers[i].data);
        if (!out)
            continue;
        auto* f = static_cast<float*>(feed->buffers[i].data);
        ChannelState& c = channels_[i];
        for (uint32_t j = 0; j < n; ++j) {
            state = state * kRandomMultiplier + kRandomIncrement;
            const int32_t r = int32_t(randomValue(state));
            const int32_t old = c.previous;
            c.previous = r;

            // Second-order error feedback around the previous call's output at this position.
            const float s = float(double(f[j]) + 0.5 * (2.0 * double(c.first) - double(c.second)));
            f[j] = s;
            const double noise = double(r - old) * double(kNoiseScale);
            const float y = float((double(s) + 0x1p-32) + noise);
            const int32_t q = quantise(y);
            quantised_[j] = q;
            c.second = c.first;
            c.first = float(double(s) - double(q) * 0x1p-31);

            float v = float(double(q) * double(kStepLevel));
            f[j] = v;
            if (out[j] == 0.0f && q == 0) {
                // Never hand out an exact zero for silence; alternate the sign so the
                // replacement carries no offset.
                c.sign = -c.sign;
                v = kStepLevel * float(c.sign);
            }
            out[j] = addMode_ ? float(float(v + kAddBias) + out[j]) : v;
        }
    }
    return n;
}

} // namespace Zelvora::Dsp
