/*
 * Supplies the shared behaviour of the controllers: reading a parameter with its queued changes
 * taken into account, cutting render buffers into slices, and inert answers for the table, action,
 * notification and event interfaces. A derived class overrides just the callbacks it needs.
 */
#include "app/ZvController.h"

#include "foundation/ZvNotification.h"
#include "foundation/ZvString.h"

#include <algorithm>

using namespace Zelvora;

const CLASSINFO* ZvController::classInfo() const { return &classRecord; }

bool ZvController::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                         uint32_t* frameOffset)
{
    AudioUnit::ZvAudioUnitParameterEvent event{};
    // The queue is asked first, so a change not yet applied wins over the current value. Both out
    // pointers may be null here.
    if (parameterEvents().lastEventFor(id, scope, element, &event)) {
        if (value)
            *value = event.value;
        if (frameOffset)
            *frameOffset = static_cast<uint32_t>(event.offset);
        return true;
    }
    if (frameOffset)
        *frameOffset = 0;
    return getParameter(id, scope, element, value);
}

bool ZvController::performAction(int32_t, ZvObject*) { return false; }

int32_t ZvController::rowCount(ZvObject*) { return 0; }

ZvObjectPtr<ZvObject> ZvController::objectValue(ZvObject*, ZvObject*, int32_t) { return nullptr; }

bool ZvController::canDragRows(ZvObject*, ZvIndexSet*) { return false; }

void ZvController::dragRows(ZvObject*, ZvIndexSet*) {}

void ZvController::selectionDidChange(ZvObject*) {}

void ZvController::rowDoubleClicked(ZvObject*, int32_t) {}

void ZvController::columnHeaderClicked(ZvObject*, ZvObject*) {}

void ZvController::handleNotification(ZvNotification*) {}

void ZvController::audioUnitEvent(const AudioUnit::ZvAudioUnitEvent*, uint32_t) {}

void ZvController::pointSlice(Audio::ZvBufferList* slice, const Audio::ZvBufferList* buffers, uint32_t frames,
                              uint32_t start, uint32_t length) noexcept
{
    const uint32_t count = std::min(slice->count, buffers->count);
    for (uint32_t i = 0; i < count; ++i) {
        // The frame size comes from the buffer itself: 4096 bytes for 512 frames is 8 bytes a
        // frame, so start 100 and length 50 give an offset of 800 and a size of 400. With zero
        // frames the size becomes 0 instead of dividing by zero.
        const uint32_t bytesPerFrame = frames ? buffers->buffers[i].byteSize / frames : 0;
        slice->buffers[i].channels = buffers->buffers[i].channels;
        slice->buffers[i].data = static_cast<uint8_t*>(buffers->buffers[i].data) + size_t(start) * bytesPerFrame;
        slice->buffers[i].byteSize = length * bytesPerFrame;
    }
}

bool ZvController::isNamed(const ZvNotification* notification, const char16_t* name)
{
    return notification && notification->name()
           && notification->name()->isEqualToString(ZvString::stringWithWideChars(name).get());
}
