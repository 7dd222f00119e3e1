// ZvDspDelegate: the input side of a pull processor (ZvDsp). Implemented by whoever owns the
// processor (a player, the converter, an encoder); called by the processor from inside its
// `process`, so on the thread that processes: often the audio thread.
#pragma once

#include "audio/dsp/ZvBufferList.h"

#include <cstdint>

namespace Zelvora::Dsp {

class ZvDsp;

class ZvDspDelegate
{
public:
    // Fills at most `frames` frames of input into `bufferList` (the processor's own list) and
    // answers how many it supplied; fewer means the source ran short. Runs on the processing
    // thread: must not allocate, block or throw.
    virtual uint32_t supplyFrames(uint32_t frames, Audio::ZvBufferList* bufferList,
                                  ZvDsp* processor) noexcept = 0;

    virtual ~ZvDspDelegate() = default;
};

} // namespace Zelvora::Dsp
