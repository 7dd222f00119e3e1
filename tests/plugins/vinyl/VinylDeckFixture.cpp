#include "VinylDeckFixture.h"

#include "app/ZvPlayerParameters.h"

namespace VinylTest {

using namespace Zelvora;

ZvObjectPtr<FakeController> FakeController::make()
{
    auto controller = ZvObjectPtr<FakeController>::adopt(new FakeController);
    // A playing deck at nominal pitch, forward and backward scratching allowed.
    controller->answer(PlayerParameter_Run, 1.0f);
    controller->answer(PlayerParameter_Pitch, 1.0f);
    controller->answer(PlayerParameter_VinylScratchOn, 0.0f);
    controller->answer(PlayerParameter_ScratchMuteRev, 0.0f);
    return controller;
}

void FakeController::setParameterAtOffset(uint32_t id, uint32_t, uint32_t, float value, uint32_t offset)
{
    std::lock_guard lock(mutex_);
    scheduled_.push_back({id, value, offset, std::this_thread::get_id()});
}

bool FakeController::getScheduledParameter(uint32_t id, uint32_t, uint32_t, float* value, uint32_t* frameOffset)
{
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(id);
    if (found == answers_.end())
        return false;
    *value = found->second.first;
    *frameOffset = found->second.second;
    return true;
}

ZvObjectPtr<ZvObject>& FakeController::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t, uint32_t)
{
    const auto found = properties.find(id);
    value = found == properties.end() ? ZvObjectPtr<ZvObject>() : found->second;
    return value;
}

bool FakeController::setProperty(uint32_t id, uint32_t, uint32_t, ZvObject* value)
{
    properties[id] = ZvObjectPtr<ZvObject>(value);
    return true;
}

std::vector<ScheduledValue> FakeController::scheduled(uint32_t id) const
{
    std::lock_guard lock(mutex_);
    std::vector<ScheduledValue> result;
    for (const ScheduledValue& entry : scheduled_)
        if (id == 0 || entry.id == id)
            result.push_back(entry);
    return result;
}

void FakeController::clearScheduled()
{
    std::lock_guard lock(mutex_);
    scheduled_.clear();
}

void FakeController::answer(uint32_t id, float value, uint32_t offset)
{
    std::lock_guard lock(mutex_);
    answers_[id] = {value, offset};
}

FakeHost::FakeHost()
{
    for (auto& controller : controllers)
        controller = FakeController::make();
}

AudioUnit::ZvAudioUnit* FakeHost::controller(uint32_t index) const noexcept
{
    return index < controllers.size() ? controllers[index].get() : nullptr;
}

} // namespace VinylTest
