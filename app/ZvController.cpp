#include "app/ZvController.h"

using namespace Zelvora;

const CLASSINFO* ZvController::classInfo() const { return &classRecord; }

bool ZvController::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                         uint32_t* frameOffset)
{
    AudioUnit::ZvAudioUnitParameterEvent event{};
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
