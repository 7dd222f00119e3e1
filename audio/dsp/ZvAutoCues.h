// ZvAutoCues: finds where the music of a track begins (the automatic cue point, in
// milliseconds) from the decoded track, block by block. Made per track by the library scanner,
// which owns it and feeds it on its own thread together with the other analysers.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvFilter.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Dsp {

// The detector band-passes a mono mix around 1000 Hz and waits for more than five 64-frame
// blocks in a row whose summed magnitude exceeds a tiny threshold; the cue lies 10 ms before
// the end of that run, so the attack of the first sound is kept.
class ZvAutoCues : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAutoCues", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Frames of one measured block, and the summed magnitude a block must exceed.
    static constexpr uint32_t kBlockFrames = 64;
    static constexpr float kThreshold = 0.0015f;
    // Frames of the mono work buffer (the most one slice may hold).
    static constexpr uint32_t kWorkFrames = 8192;

    static ZvAutoCues* alloc();

    // Needs a float, packed format (either layout) with at least one channel and a sample
    // rate of at least 1000 Hz; otherwise releases itself and answers null. Makes the slice
    // view, the mono work buffer and the 1000 Hz band-pass, then resets.
    virtual ZvAutoCues* initWithFormat(const Audio::ZvStreamDescription& format) noexcept;
    // Starts over for another track: nothing found, nothing counted, filter cleared.
    virtual void reset() noexcept;

    static ZvObjectPtr<ZvAutoCues> autoCuesWithFormat(const Audio::ZvStreamDescription& format);

    // Consumes `frames` frames of `bufferList` (float buffers of the format given at
    // initialisation). Answers false once the cue is known (nothing more is wanted; later calls
    // do nothing), true when the frames were consumed without finding it. Scanner thread;
    // yields after every block so that the audio thread is not starved.
    bool analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept;

    // The cue in milliseconds; 0 until found (and for a track that never gets loud).
    float cueTime() const noexcept { return cueTime_; }
    // The cue as a frame position; 0 until found.
    int64_t cuePosition() const noexcept { return cuePosition_; }
    // Frames analysed so far.
    int64_t framesDone() const noexcept { return framesDone_; }
    bool isDone() const noexcept { return done_; }

    // Measures the first min(frames, 8192) frames of `list`: mixes them to mono, filters them
    // and runs the block counter over each whole 64-frame block (a remainder is filtered but
    // not measured). Scanner thread.
    void processSlice(uint32_t frames, const Audio::ZvBufferList* list) noexcept;

protected:
    ZvAutoCues() = default;

private:
    ZvObjectPtr<ZvFilter> filter_;
    bool soundStarted_ = false;
    // Set when the sound stops after it started; kept for the scanner, not read here.
    bool soundEnded_ = false;
    int32_t counter_ = 0;
    ZvObjectPtr<Audio::ZvAudioBuffers> workBuffers_;
    // A view whose records point into the caller's buffers at the current offset.
    ZvObjectPtr<Audio::ZvAudioBuffers> sliceBuffers_;
    int64_t cuePosition_ = 0;
    int64_t framesDone_ = 0;
    bool done_ = false;
    float cueTime_ = 0.0f;
};

} // namespace Zelvora::Dsp
