#include "app/library/ZvControllerLibrary.h"

using namespace Zelvora;

void ZvControllerLibrary::render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    // Queued events reach setParameter at the start of the 64-frame slice that holds them.
    auto& events = parameterEvents();
    events.beginRender(frames);
    uint32_t sliceStart = 0;
    uint32_t sliceFrames = 0;
    while (events.nextRenderSlice(&sliceStart, &sliceFrames, this)) {
    }
    events.endRender();
    if (streamPlayer_)
        streamPlayer_->render(sampleTime, flags, frames, buffers);
}
