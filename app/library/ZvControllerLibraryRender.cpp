/*
 * Renders by lending the caller's memory to the controller's own buffer list: every slice re-aims
 * its pointers and sizes, and the end of the call clears them, so that no pointer into the
 * caller's memory is kept afterwards.
 */
#include "app/library/ZvControllerLibrary.h"

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvBufferList.h"

#include <algorithm>

using namespace Zelvora;

void ZvControllerLibrary::render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    // Each 64-frame slice gets the queued events due at its start, then the pre-listen player
    // renders that slice into the caller's buffers.
    auto& events = parameterEvents();
    Audio::ZvBufferList* view = renderBuffers_ ? renderBuffers_->bufferList() : nullptr;
    const uint32_t shared = view && buffers ? std::min(view->count, buffers->count) : 0;
    const uint32_t bytesPerFrame = streamFormat_.bytesPerFrame;
    events.beginRender(frames);
    uint32_t sliceStart = 0;
    uint32_t sliceFrames = 0;
    while (events.nextRenderSlice(&sliceStart, &sliceFrames, this)) {
        // Without a player or a list the loop still runs on, so queued events are taken even when
        // nothing sounds.
        if (!streamPlayer_ || !view)
            continue;
        for (uint32_t i = 0; i < shared; ++i) {
            auto* data = static_cast<uint8_t*>(buffers->buffers[i].data);
            view->buffers[i].channels = buffers->buffers[i].channels;
            // At 4 bytes per frame, a slice starting at frame 64 begins 256 bytes in.
            view->buffers[i].data = data ? data + size_t(sliceStart) * bytesPerFrame : nullptr;
            view->buffers[i].byteSize = data ? sliceFrames * bytesPerFrame : 0;
        }
        const uint32_t viewCount = view->count;
        // The player must see just the re-aimed buffers; the list's own count returns afterwards.
        view->count = shared;
        streamPlayer_->render(sampleTime, flags, sliceFrames, view);
        view->count = viewCount;
    }
    events.endRender();
    if (view)
        for (uint32_t i = 0; i < view->count; ++i) {
            view->buffers[i].data = nullptr;
            view->buffers[i].byteSize = 0;
        }
}
