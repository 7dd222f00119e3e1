// Pieces the unit tests share: a caller's buffer list and logs of listener calls.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/engine/ZvAudioUnit.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace UnitTestSupport {

// A caller's list of `count` mono float buffers of `frames` frames, filled with a marker.
struct CallerBuffers
{
    CallerBuffers(uint32_t count, uint32_t frames)
        : storage(count, std::vector<float>(frames, -7.0f)),
          list(static_cast<Zelvora::Audio::ZvBufferList*>(
              std::malloc(Zelvora::Audio::ZvBufferList::byteSizeFor(count))))
    {
        list->count = count;
        for (uint32_t i = 0; i < count; ++i)
            list->buffers[i] = {1, frames * 4, storage[i].data()};
    }
    ~CallerBuffers() { std::free(list); }
    CallerBuffers(const CallerBuffers&) = delete;
    CallerBuffers& operator=(const CallerBuffers&) = delete;
    std::vector<std::vector<float>> storage;
    Zelvora::Audio::ZvBufferList* list;
};

// Every property change heard, as (id, scope, element).
class PropertyLog : public Zelvora::AudioUnit::ZvAudioUnitPropertyListener
{
public:
    void propertyChanged(Zelvora::AudioUnit::ZvAudioUnit*, uint32_t id, uint32_t scope, uint32_t element) override
    {
        calls.push_back({id, scope, element});
    }
    std::vector<std::array<uint32_t, 3>> calls;
};

// Every parameter change heard.
class ParameterLog : public Zelvora::AudioUnit::ZvAudioUnitParameterListener
{
public:
    void parameterChanged(Zelvora::AudioUnit::ZvAudioUnit*, uint32_t id, uint32_t scope, uint32_t element,
                          float value) override
    {
        calls.push_back({id, scope, element, value});
    }
    struct Call
    {
        uint32_t id, scope, element;
        float value;
    };
    std::vector<Call> calls;
};

} // namespace UnitTestSupport
