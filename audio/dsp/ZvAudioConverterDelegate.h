// ZvAudioConverterDelegate: the source side of an audio converter. Implemented by whoever
// feeds one (the decode-ahead workers, the soundcard unit, the analysers); called from inside
// the converter's fillBuffers, so on the thread that converts, possibly the audio thread.
#pragma once

#include "audio/dsp/ZvBufferList.h"

#include <cstdint>

namespace Zelvora::Audio {

class ZvAudioConverter;

class ZvAudioConverterDelegate
{
public:
    // Supplies at most `frames` frames in the converter's source description through
    // `bufferList` (laid out for that description): points each buffer record at the data, or
    // fills the memory it points to, and sets each record's byte size to the bytes supplied.
    // Answers the frames supplied; 0 means no more data. `reserved` is always 0. Must not
    // block for long, and never throws.
    virtual uint32_t supplySourceFrames(ZvAudioConverter* converter, ZvBufferList* bufferList,
                                        uint32_t frames, uint32_t reserved) noexcept = 0;

    virtual ~ZvAudioConverterDelegate() = default;
};

} // namespace Zelvora::Audio
