// One handler's reads and writes on the program's controllers: a write goes at the frame offset
// the handler's latest read reported (0 unless that read found a pending event).
#pragma once

#include "audio/engine/ZvAudioUnit.h"

#include <cstdint>

namespace Zelvora::Dac2 {

class Dac2HostIo
{
public:
    float read(AudioUnit::ZvAudioUnit* unit, uint32_t id, uint32_t scope = 0, uint32_t element = 0)
    {
        float value = 0.0f;
        uint32_t offset = 0;
        if (!unit || !unit->getScheduledParameter(id, scope, element, &value, &offset))
            return 0.0f;
        offset_ = offset;
        return value;
    }
    void write(AudioUnit::ZvAudioUnit* unit, uint32_t id, float value, uint32_t scope = 0, uint32_t element = 0)
    {
        if (unit)
            unit->setParameterAtOffset(id, scope, element, value, offset_);
    }

private:
    uint32_t offset_ = 0;
};

} // namespace Zelvora::Dac2
