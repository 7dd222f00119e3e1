/*
 * Finds the first lasting sound of a track by counting loud blocks in a filtered mono mix. analyse
 * walks the caller's buffers in slices of 64 frames through the view in sliceBuffers_, and
 * processSlice mixes, filters and measures each one. Once that sets soundStarted_, analyse works
 * out the cue and stops. The counter and the filter carry over between calls, so a track must be
 * fed in order, with a reset before the next one.
 */
#include "audio/dsp/ZvAutoCues.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAnalysisSignal.h"
#include "foundation/ZvThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelvora::Dsp {

const CLASSINFO* ZvAutoCues::classInfo() const { return &classRecord; }

ZvAutoCues* ZvAutoCues::alloc() { return ZvNew("ZvAutoCues::alloc", [] { return new ZvAutoCues; }); }

ZvObjectPtr<ZvAutoCues> ZvAutoCues::autoCuesWithFormat(const Audio::ZvStreamDescription& format)
{
    return ZvObjectPtr<ZvAutoCues>::adopt(alloc()->initWithFormat(format));
}

ZvAutoCues* ZvAutoCues::initWithFormat(const Audio::ZvStreamDescription& format) noexcept
{
    // A rate below 1000 Hz would make the 10 ms step back and the millisecond scale zero.
    if (!isPackedFloatFormat(format) || format.channelsPerFrame == 0 || format.sampleRate < 1000)
        return ZvFailInit(this);

    sliceBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(format, kBlockFrames);
    const Audio::ZvStreamDescription mono = monoFloatFormat(format, format.sampleRate);
    filter_ = ZvFilter::filterWithSampleRate(mono, 1);
    workBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(mono, kWorkFrames);
    if (!sliceBuffers_ || !filter_ || !workBuffers_)
        return ZvFailInit(this);
    if (!filter_->band(0)->setup(2, 5, kZvFilterBandPass, 1000.0f, 0.0f, 10.0f))
        return ZvFailInit(this);
    reset();
    return this;
}

// Uses filter_, so initWithFormat calls it only once the filter is made.
void ZvAutoCues::reset() noexcept
{
    filter_->reset();
    counter_ = 0;
    cuePosition_ = 0;
    framesDone_ = 0;
    done_ = false;
    soundStarted_ = false;
    soundEnded_ = false;
    cueTime_ = 0.0f;
}

bool ZvAutoCues::analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept
{
    if (done_)
        return false;
    if (!bufferList)
        return true;

    Audio::ZvBufferList* view = sliceBuffers_->bufferList();
    uint32_t offset = 0;
    while (offset < frames) {
        for (uint32_t b = 0; b < view->count; ++b) {
            Audio::ZvBufferRecord& record = view->buffers[b];
            // Cleared so that no pointer from an earlier slice or call is read for a missing
            // buffer.
            if (b >= bufferList->count || !bufferList->buffers[b].data) {
                record.data = nullptr;
                record.byteSize = 0;
                continue;
            }
            const Audio::ZvBufferRecord& source = bufferList->buffers[b];
            const uint32_t channels = source.channels ? source.channels : 1;
            record.channels = channels;
            record.data = static_cast<float*>(source.data) + size_t(offset) * channels;
            record.byteSize = 4 * (frames - offset) * channels;
        }

        // 1000 frames give 15 slices of 64 and one of 40. The short one is filtered but holds no
        // whole block, so the counter stays as it is.
        const uint32_t slice = std::min(frames - offset, kBlockFrames);
        processSlice(slice, view);

        if (soundStarted_ && cuePosition_ == 0) {
            const uint32_t rate = filter_->band(0)->sampleRate();
            // At 44100 Hz the step back is 44 * 10 = 440 frames. With framesDone_ at 44096 the run
            // ends at 44160, so the cue is frame 43720, about 991.4 ms. A run ending before frame
            // 440 would give a negative position, which becomes 0.
            const int64_t back = int64_t(rate / 1000) * 10;
            const int64_t position = framesDone_ + slice - back;
            cuePosition_ = position > 0 ? position : 0;
            cueTime_ = float(double(cuePosition_) / (double(rate) / 1000.0));
            done_ = true;
            return false;
        }

        framesDone_ += slice;
        offset += slice;
        Threads::ZvThread::yield();
    }
    return true;
}

void ZvAutoCues::processSlice(uint32_t frames, const Audio::ZvBufferList* list) noexcept
{
    Accelerate::ZvAccelerate* vector = Accelerate::accelerate();
    const uint32_t n = std::min(frames, kWorkFrames);
    auto* mono = static_cast<float*>(workBuffers_->bufferList()->buffers[0].data);

    float* first = nullptr;
    float* second = nullptr;
    int32_t firstStride = 1;
    int32_t secondStride = 1;
    // A list without a usable first channel counts as silence, so the filter still runs on and the
    // frames still count.
    if (!channelSamples(list, 0, &first, &firstStride)) {
        std::memset(mono, 0, sizeof(float) * n);
    } else if (channelSamples(list, 1, &second, &secondStride)) {
        vector->addAndScale(first, firstStride, second, secondStride, mono, 1, n);
    } else {
        for (uint32_t i = 0; i < n; ++i)
            mono[i] = first[size_t(i) * firstStride];
    }

    filter_->processInPlace(n, workBuffers_->bufferList());

    for (uint32_t block = 0; block < n / kBlockFrames; ++block) {
        const float* samples = mono + block * kBlockFrames;
        float sum = 0.0f;
        for (uint32_t i = 0; i < kBlockFrames; ++i)
            sum += std::fabs(samples[i]);
        // Before the start, loud blocks count up and a quiet one returns the counter to 0. After
        // it, quiet blocks count down and a loud one returns it to 0, so only unbroken runs add
        // up.
        if (sum > kThreshold && !soundStarted_)
            counter_ += 1;
        else if (sum < kThreshold && soundStarted_ && !soundEnded_)
            counter_ -= 1;
        else
            counter_ = 0;
        Threads::ZvThread::yield();
    }

    // Tested once per slice, after its blocks. analyse passes one block at a time, so the sixth
    // loud block in a row is seen at once; in a longer slice a run that breaks off before the last
    // block would be missed.
    if (!soundStarted_ && counter_ > 5) {
        soundStarted_ = true;
        counter_ = 0;
    } else if (counter_ < -5 && soundStarted_ && !soundEnded_) {
        soundEnded_ = true;
        counter_ = 0;
    }
}

} // namespace Zelvora::Dsp
