/*
 * Runs ZvDither on small non-interleaved float buffers and compares the result with a scalar
 * model, or checks properties such as step size, frame limit and untouched memory. The random
 * state belongs to the class and not to an instance, so a test reads it before a run and compares
 * the state afterwards with that value advanced by the expected number of draws. Inputs go into a
 * ZvAudioBuffers, processInPlace overwrites them there, and the samples are read back through the
 * buffer list. Feedback and error history belong to an instance, which is why the model needs one
 * object per ditherer.
 */
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

// Non-interleaved means the byte sizes describe a single channel: a frame is 4 bytes whether there
// are one or two channels, and each channel gets its own buffer in the list.
ZvStreamDescription floatFormat(uint32_t channels)
{
    return {44100, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved, 4, 1, 4, channels, 32, 0};
}

// The pointer refers to memory held by `buffers`, so it must not be used after that object is
// gone.
float* samples(ZvAudioBuffers& buffers, uint32_t index)
{
    return static_cast<float*>(buffers.bufferList()->buffers[index].data);
}

// The quantiser written out step by step, sample by sample, as an independent check of the
// processor's arithmetic (types and roundings included).
class ReferenceDither
{
public:
    // The feed has 8192 entries per channel because one call processes at most that many frames;
    // run() does no bounds check of its own.
    ReferenceDither(uint32_t channels, bool add)
        : channels_(channels), feed_(channels, std::vector<float>(8192, 0.0f)), add_(add)
    {
    }

    // Replaces `buffers` with the expected output and leaves `state` where the generator should
    // stand afterwards. Buffer 0 is finished before buffer 1 starts, so the draws are assigned
    // channel by channel; going frame by frame would give the samples different random values.
    void run(uint32_t& state, std::vector<std::vector<float>>& buffers, uint32_t frames)
    {
        for (size_t i = 0; i < buffers.size(); ++i) {
            Channel& c = channels_[i];
            std::vector<float>& f = feed_[i];
            std::vector<float>& out = buffers[i];
            for (uint32_t j = 0; j < frames; ++j) {
                // The unsigned product wraps modulo 2^32, which is part of the generator. Bits 16
                // to 30 form the draw, so r lies in 0 to 32767.
                state = state * 0x0BB38435u + 0x3619636Bu;
                const int32_t r = int32_t((state >> 16) & 0x7FFF);
                const int32_t old = c.previous;
                c.previous = r;
                // The quantiser is fed by its own earlier output at position j, not by the input.
                // The error feedback adds first - second / 2: errors of 4e-10 and then 2e-10 (the
                // latest) add 2e-10 - 2e-10 = 0.
                const float s = float(double(f[j]) + 0.5 * (2.0 * double(c.first) - double(c.second)));
                f[j] = s;
                // The difference of two successive draws lies within ±32767. Multiplied by
                // 1.42113e-14 the extreme is about 4.6566e-10, which is 2^-31 or one quantiser
                // step.
                const double noise = double(r - old) * double(1.4211288396070998e-14f);
                // Adding half a step (2^-32) turns the rounding down that follows into rounding to
                // the nearest step.
                const float y = float((double(s) + std::ldexp(1.0, -32)) + noise);
                int32_t q = int32_t(std::trunc(double(y) * 2147483648.0));
                // Truncation goes towards zero, so negative values take one more step down: -1.5
                // steps truncates to -1 and becomes -2. An exact -1 also becomes -2, so this is
                // not quite floor.
                if (y < 0.0f)
                    q -= 1;
                c.second = c.first;
                // The error is measured against s, before half step and noise were added, so the
                // noise is part of what gets fed back.
                c.first = float(double(s) - double(q) * std::ldexp(1.0, -31));
                float v = float(double(q) * double(1e-15f));
                // Stored before the zero replacement and before the input is added, so neither
                // reaches the next call's feedback.
                f[j] = v;
                // Only a silent input that also quantises to zero is replaced. The sign flips
                // before use, so a fresh channel gives -1e-15 first, then +1e-15, and the
                // replacements cancel in pairs.
                if (out[j] == 0.0f && q == 0) {
                    c.sign = -c.sign;
                    v = 1e-15f * float(c.sign);
                }
                // The casts keep the two additions as separate float roundings; a single double
                // sum could differ in the last bit.
                out[j] = add_ ? float(float(v + 1e-20f) + out[j]) : v;
            }
        }
    }

private:
    struct Channel
    {
        // These fields last from one call to the next, so the first draw of a call is paired with
        // the last draw of the previous one. A new channel pairs its first draw with 0.
        int32_t previous = 0;
        float first = 0.0f;
        float second = 0.0f;
        int32_t sign = 1;
    };
    std::vector<Channel> channels_;
    std::vector<std::vector<float>> feed_;
    bool add_;
};

std::vector<std::vector<float>> copyOut(ZvAudioBuffers& buffers, uint32_t frames)
{
    std::vector<std::vector<float>> all;
    for (uint32_t b = 0; b < buffers.numberOfBuffers(); ++b)
        all.emplace_back(samples(buffers, b), samples(buffers, b) + frames);
    return all;
}

void copyIn(ZvAudioBuffers& buffers, const std::vector<std::vector<float>>& from)
{
    for (uint32_t b = 0; b < from.size(); ++b)
        std::copy(from[b].begin(), from[b].end(), samples(buffers, b));
}

} // namespace

// The count is k + 1 because the first value is taken after one step; the seed itself is not used
// as a value.
TEST(ZvDither, GeneratorSequenceFromItsSeed)
{
    const uint32_t expected[] = {19301, 6297, 18658, 32083, 7479};
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_EQ(ZvDither::randomValue(ZvDither::advanceRandomState(ZvDither::kRandomSeed, k + 1)), expected[k])
            << "value " << k + 1;
}

TEST(ZvDither, JumpingAheadEqualsSteppingAhead)
{
    uint32_t stepped = 0xCAFEF00D;
    for (uint64_t k = 0; k <= 70000; ++k) {
        // The comparison comes before the step, so `stepped` has taken exactly k steps here, and a
        // jump of 0 must return the state unchanged.
        if (k == 0 || k == 1 || k == 2 || k == 8191 || k == 8192 || k == 65537 || k == 70000) {
            ASSERT_EQ(ZvDither::advanceRandomState(0xCAFEF00D, k), stepped) << k;
        }
        stepped = stepped * 0x0BB38435u + 0x3619636Bu;
    }
    const uint32_t s = 77;
    // Two jumps must equal one jump of the summed length, here 1111111110 steps, far more than the
    // loop above could cover quickly.
    EXPECT_EQ(ZvDither::advanceRandomState(ZvDither::advanceRandomState(s, 123456789), 987654321),
              ZvDither::advanceRandomState(s, 123456789ull + 987654321ull));
}

TEST(ZvDither, OutputFollowsTheQuantiserExactly)
{
    // Two channels, both modes, inputs silent, tiny and ordinary, calls of different lengths
    // (so each call feeds on the previous one's outputs at the same positions), and a second
    // instance that continues the shared sequence.
    const ZvStreamDescription format = floatFormat(2);
    // Both instances and their models are created anew for each mode, so their histories start
    // empty together.
    for (bool add : {false, true}) {
        SCOPED_TRACE(add ? "add" : "replace");
        auto first = ZvDither::ditherWithFormat(format);
        auto second = ZvDither::ditherWithFormat(format);
        ASSERT_TRUE(first && second);
        first->setAddMode(add);
        second->setAddMode(add);
        EXPECT_EQ(first->addMode(), add);
        ReferenceDither firstReference(2, add), secondReference(2, add);
        auto buffers = ZvAudioBuffers::buffersWithFormat(format, 8192);

        uint32_t call = 0;
        // The short calls overwrite only the start of the feed: after 37 frames, positions 37 and
        // up still hold what the 8192-frame call left. The call with 0 frames must change nothing.
        for (uint32_t frames : {100u, 8192u, 37u, 0u, 5000u, 8192u}) {
            for (ZvDither* dither : {first.get(), second.get()}) {
                SCOPED_TRACE(::testing::Message() << "call " << call << ", " << frames << " frames");
                std::vector<std::vector<float>> input(2, std::vector<float>(frames));
                for (uint32_t j = 0; j < frames; ++j) {
                    input[0][j] = j % 3 == 0 ? 0.0f : float(1e-16 * double(j % 11));
                    // `call` grows once per instance, so the first instance sees even numbers and
                    // a silent second channel, while the second one sees odd numbers and the sine.
                    input[1][j] = call % 2 ? float(0.3 * std::sin(0.01 * j)) : 0.0f;
                }
                copyIn(*buffers, input);
                // The state has to be read before processInPlace advances it, since the model
                // starts from the same point. run() then turns `input` into the expected output.
                uint32_t state = ZvDither::randomState();
                (dither == first.get() ? firstReference : secondReference).run(state, input, frames);
                EXPECT_EQ(dither->processInPlace(frames, buffers->bufferList()), frames);
                EXPECT_EQ(ZvDither::randomState(), state);
                const auto out = copyOut(*buffers, frames);
                for (uint32_t b = 0; b < 2; ++b)
                    for (uint32_t j = 0; j < frames; ++j)
                        ASSERT_EQ(out[b][j], input[b][j]) << "buffer " << b << " frame " << j;
                ++call;
            }
        }
    }
}

TEST(ZvDither, SilenceBecomesNoiseOfAboutOneStepWithoutZeros)
{
    const ZvStreamDescription format = floatFormat(2);
    auto dither = ZvDither::ditherWithFormat(format);
    auto buffers = ZvAudioBuffers::buffersWithFormat(format, 8192);
    double sum = 0;
    uint32_t count = 0;
    for (int call = 0; call < 8; ++call) {
        // The previous call left noise in the buffers, so they are cleared to present silence
        // again.
        buffers->clear();
        ASSERT_EQ(dither->processInPlace(8192, buffers->bufferList()), 8192u);
        for (uint32_t b = 0; b < 2; ++b)
            for (uint32_t j = 0; j < 8192; ++j) {
                const float v = samples(*buffers, b)[j];
                ASSERT_NE(v, 0.0f);
                // Whole quantiser steps of 1e-15, never more than a few.
                const double steps = double(v) / double(1e-15f);
                ASSERT_LE(std::fabs(steps), 4.0);
                ASSERT_NEAR(steps, std::round(steps), 1e-6);
                sum += v;
                ++count;
            }
    }
    // The mean over 8 * 2 * 8192 = 131072 samples must stay below one step, so the noise has no
    // marked offset.
    EXPECT_LT(std::fabs(sum / count), 1e-15);
}

TEST(ZvDither, AddModeLeavesOrdinarySignalsAloneAndNearZeroMovesOnlyAFewSteps)
{
    const ZvStreamDescription format = floatFormat(1);
    auto dither = ZvDither::ditherWithFormat(format);
    dither->setAddMode(true);
    auto buffers = ZvAudioBuffers::buffersWithFormat(format, 4096);
    float* x = samples(*buffers, 0);
    for (int call = 0; call < 4; ++call) {
        std::vector<float> input(4096);
        // Next to 0.5 neighbouring floats are about 6e-8 apart, so adding a few 1e-15 rounds away.
        // The second half uses multiples of 1e-14 from -4 to 4, where the added steps remain
        // visible.
        for (uint32_t j = 0; j < 4096; ++j)
            input[j] = j < 2048 ? float(0.9 * std::sin(0.002 * (j + 1))) + (j % 2 ? 0.05f : -0.05f)
                                : float(1e-14 * double(int(j % 9) - 4));
        std::copy(input.begin(), input.end(), x);
        dither->processInPlace(4096, buffers->bufferList());
        for (uint32_t j = 0; j < 2048; ++j)
            ASSERT_EQ(x[j], input[j]) << j;
        // Four steps of 1e-15 plus the constant 1e-20 that add mode puts on top.
        for (uint32_t j = 2048; j < 4096; ++j)
            ASSERT_LE(std::fabs(double(x[j]) - double(input[j])), 4e-15 + 1e-20) << j;
    }
}

TEST(ZvDither, AtMost8192FramesPerCall)
{
    const ZvStreamDescription format = floatFormat(2);
    auto dither = ZvDither::ditherWithFormat(format);
    auto buffers = ZvAudioBuffers::buffersWithFormat(format, 10000);
    for (uint32_t b = 0; b < 2; ++b)
        std::fill_n(samples(*buffers, b), 10000, 0.5f);
    const uint32_t before = ZvDither::randomState();
    EXPECT_EQ(dither->processInPlace(10000, buffers->bufferList()), 8192u);
    // The cut frames must not consume random values either: 8192 draws for each of two channels,
    // not 10000.
    EXPECT_EQ(ZvDither::randomState(), ZvDither::advanceRandomState(before, 2 * 8192));
    for (uint32_t b = 0; b < 2; ++b) {
        EXPECT_LT(std::fabs(samples(*buffers, b)[8191]), 1e-14f);
        for (uint32_t j = 8192; j < 10000; ++j)
            ASSERT_EQ(samples(*buffers, b)[j], 0.5f) << b << " " << j;
    }
    // The buffers hold only 10000 frames, so the limit also has to keep an enormous request inside
    // the memory.
    EXPECT_EQ(dither->processInPlace(UINT32_MAX, buffers->bufferList()), 8192u);
}

TEST(ZvDither, OnlyTheStreamsChannelsAreTouched)
{
    // The ditherer has one channel and the list two buffers, so its own channel count decides: 64
    // draws, and buffer 1 keeps 0.25.
    auto dither = ZvDither::ditherWithFormat(floatFormat(1));
    auto stereo = ZvAudioBuffers::buffersWithFormat(floatFormat(2), 64);
    std::fill_n(samples(*stereo, 1), 64, 0.25f);
    uint32_t before = ZvDither::randomState();
    EXPECT_EQ(dither->processInPlace(64, stereo->bufferList()), 64u);
    EXPECT_EQ(ZvDither::randomState(), ZvDither::advanceRandomState(before, 64));
    for (uint32_t j = 0; j < 64; ++j) {
        EXPECT_NE(samples(*stereo, 0)[j], 0.0f);
        EXPECT_EQ(samples(*stereo, 1)[j], 0.25f);
    }

    // A buffer without memory is skipped and draws nothing from the generator.
    auto view = ZvAudioBuffers::buffersWithFormat(floatFormat(1), 0);
    before = ZvDither::randomState();
    // The frame count is still returned when the buffer has no memory; only a missing list gives
    // 0.
    EXPECT_EQ(dither->processInPlace(64, view->bufferList()), 64u);
    EXPECT_EQ(ZvDither::randomState(), before);
    EXPECT_EQ(dither->processInPlace(64, nullptr), 0u);
}

TEST(ZvDither, ThreadsSharingTheGeneratorLoseNoSteps)
{
    // A worker and an audio thread dither at once; every sample of both must have advanced the
    // one shared state exactly once.
    constexpr uint32_t kCalls = 3000;
    constexpr uint32_t kFrames = 256;
    const uint32_t before = ZvDither::randomState();
    // Each run has its own ditherer and buffers, so the generator state is the only thing the
    // three runs share.
    auto work = [] {
        auto dither = ZvDither::ditherWithFormat(floatFormat(1));
        auto buffers = ZvAudioBuffers::buffersWithFormat(floatFormat(1), kFrames);
        for (uint32_t i = 0; i < kCalls; ++i)
            dither->processInPlace(kFrames, buffers->bufferList());
    };
    std::thread a(work), b(work);
    // The test's own thread joins in as a third party, giving 3 * 3000 * 256 = 2304000 steps in
    // total.
    work();
    a.join();
    b.join();
    // Which thread made which step doesn't matter: the final state depends only on the number of
    // steps, so a single lost update would show here.
    EXPECT_EQ(ZvDither::randomState(), ZvDither::advanceRandomState(before, 3ull * kCalls * kFrames));
}
