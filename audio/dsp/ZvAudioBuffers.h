// ZvAudioBuffers: owns one buffer list and its sample memory, made off the audio thread for a
// stream description and a frame count by whichever component renders through it. The audio
// thread then uses the list, clear() and ringSegments() (no allocation); not locked.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Audio {

class ZvAudioBuffers : public ZvObject
{
public:
    // A bare object without a list (no buffers, unit bytes 0), count 1.
    static ZvAudioBuffers* alloc();

    // Makes the list: one buffer per channel for a non-interleaved description, else one
    // interleaved buffer. Each buffer holds `frames` frames in zeroed memory on a 32-byte
    // boundary; with 0 frames every record has byte size 0 and null data (a view list whose
    // records the user points at memory it owns). Releases itself and answers null when the
    // memory cannot be had, or when one buffer would need 4 GiB or more (a byte size is 32-bit).
    ZvAudioBuffers* initWithFormat(const ZvStreamDescription& description, uint32_t frames) noexcept;

    static ZvObjectPtr<ZvAudioBuffers> buffersWithFormat(const ZvStreamDescription& description,
                                                        uint32_t frames);

    // The list's buffer count (0 for a bare object).
    uint32_t numberOfBuffers() const noexcept;

    // The list record, for read, write and render calls. Users may re-point the data and byte
    // sizes of view lists; the memory this object made is freed by it whatever they do.
    ZvBufferList* bufferList() noexcept { return list_; }
    const ZvBufferList* bufferList() const noexcept { return list_; }

    // Zeroes `byteSize` bytes of every buffer whose data is not null. Audio thread safe.
    void clear() noexcept;

    // Treats buffer `index` as a ring of cap = byteSize / unit bytes / channels frames and
    // answers the pieces holding `frames` frames from `position` (which wraps, negative ones
    // included): the first piece always, the second (from the buffer's start) only when the
    // frames run past the end; otherwise *secondData is null and *secondFrames 0. Both counts
    // are 0 and nothing else is written for a list never set up (unit bytes 0), a buffer index
    // past the list, 0 channels or a ring too small for one frame. `frames` is cut to the
    // ring's capacity, so the pieces never reach outside the buffer. Audio thread safe.
    void ringSegments(uint32_t index, int64_t position, uint32_t channels, uint32_t frames,
                      void** firstData, uint32_t* firstFrames,
                      void** secondData, uint32_t* secondFrames) const noexcept;

    ~ZvAudioBuffers() override;

protected:
    ZvAudioBuffers() = default;

private:
    void freeStorage() noexcept;

    ZvBufferList* list_ = nullptr;
    bool ownsList_ = false;
    // One aligned block per buffer (null where a buffer has no memory); `storageCount_` of them.
    void** storage_ = nullptr;
    uint32_t storageCount_ = 0;
    // Bytes of one frame of one buffer: bits per channel / 8 for non-interleaved descriptions,
    // bytes per packet otherwise.
    uint32_t unitBytes_ = 0;
};

} // namespace Zelvora::Audio
