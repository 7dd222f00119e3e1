// ZvControllerPlayerReader: one command's reads of its deck's scheduled values, remembering the
// frame offset of the last read for the sets a command makes "at the read offset". Lives on the
// stack of one scheduleParameters call.
#pragma once

#include "app/ZvControllerPlayer.h"

class ZvControllerPlayerReader
{
public:
    explicit ZvControllerPlayerReader(ZvControllerPlayer* deck) noexcept : deck_(deck) {}
    float operator()(uint32_t id, uint32_t element = 0)
    {
        float value = 0.0f;
        deck_->getScheduledParameter(id, Zelvora::AudioUnit::kZvAudioUnitScopeGlobal, element, &value, &offset_);
        return value;
    }
    uint32_t offset() const noexcept { return offset_; }

private:
    ZvControllerPlayer* deck_;
    uint32_t offset_ = 0;
};
