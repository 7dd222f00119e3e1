/*
 * Provides fake controllers, soundcards and a host, plus a loader for an input driver module, so
 * the vinyl code can be driven without the program around it. Controllers keep two stores: the
 * values given by answer(), which reads return, and a log of scheduled values, which tests read
 * back. The cards fill the buffers handed to render() from a running frame count, so successive
 * buffers continue the same signal. The host creates the controllers and hands them out by index.
 */
#include "VinylDeckFixture.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitParameterEventList.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <numbers>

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
    // The thread and the render mark are taken inside the call, since they describe the caller and
    // can't be found out later.
    scheduled_.push_back(
        {id, value, offset, std::this_thread::get_id(), AudioUnit::ZvAudioUnitParameterEventList::onRenderThread()});
    // With this switched on, a later read returns the scheduled value, at offset 0; otherwise
    // scheduling leaves the answers as they were.
    if (applyScheduled)
        answers_[id] = {value, 0};
}

bool FakeController::getScheduledParameter(uint32_t id, uint32_t, uint32_t, float* value, uint32_t* frameOffset)
{
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(id);
    // A parameter without an answer leaves both outputs untouched, so the caller must look at the
    // result first.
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

bool FakeController::addRenderer(uint32_t, uint32_t, AudioUnit::ZvAudioUnitRenderer* renderer)
{
    if (refuseRenderers)
        return false;
    // Adding a renderer twice keeps one entry but still succeeds, so the list size counts distinct
    // renderers.
    if (std::find(renderers.begin(), renderers.end(), renderer) == renderers.end())
        renderers.push_back(renderer);
    return true;
}

bool FakeController::removeRenderer(uint32_t, uint32_t, AudioUnit::ZvAudioUnitRenderer* renderer)
{
    const auto found = std::find(renderers.begin(), renderers.end(), renderer);
    if (found == renderers.end())
        return false;
    renderers.erase(found);
    return true;
}

ZvObjectPtr<FakeSoundcard> FakeSoundcard::make(uint32_t inputs, uint32_t rate, uint32_t frames)
{
    auto card = ZvObjectPtr<FakeSoundcard>::adopt(new FakeSoundcard);
    card->rate = rate;
    Audio::ZvStreamDescription description = Audio::kZvDefaultStreamDescription;
    description.sampleRate = rate;
    description.channelsPerFrame = inputs;
    auto format = Audio::ZvAudioFormat::formatWithDescription(description);
    card->properties[8] = ZvObjectPtr<ZvObject>(format.get());
    card->properties[2] = ZvObjectPtr<ZvObject>(ZvNumber::numberWithInt(static_cast<int32_t>(rate)).get());
    card->setBufferSize(frames);
    return card;
}

void FakeSoundcard::setBufferSize(uint32_t frames)
{
    // Replaces the property without telling anyone; a test that wants the change noticed sends the
    // event itself.
    properties[12] = ZvObjectPtr<ZvObject>(ZvNumber::numberWithInt(static_cast<int32_t>(frames)).get());
}

void FakeSoundcard::render(double, uint32_t, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    for (uint32_t k = 0; k < buffers->count; ++k) {
        Audio::ZvBufferRecord& buffer = buffers->buffers[k];
        if (!buffer.data || buffer.byteSize == 0)
            continue;
        auto* samples = static_cast<float*>(buffer.data);
        const uint32_t count = std::min<uint32_t>(frames, buffer.byteSize / sizeof(float));
        // Channel k carries a sine of 300 * (k + 1) Hz, so the first has 300 Hz and the second
        // 600, which tells the channels apart.
        for (uint32_t i = 0; i < count; ++i)
            samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * (k + 1) *
                                                            static_cast<double>(rendered + i) / rate));
    }
    // Advanced once per call, after all channels, so that they share the same start frame.
    rendered += frames;
}

ZvObjectPtr<SignalSoundcard> SignalSoundcard::make(uint32_t inputs, uint32_t rate, uint32_t frames,
                                                   std::vector<float> left, std::vector<float> right)
{
    auto card = ZvObjectPtr<SignalSoundcard>::adopt(new SignalSoundcard);
    // A temporary FakeSoundcard sets up the properties, so both kinds of card describe themselves
    // alike.
    card->properties = FakeSoundcard::make(inputs, rate, frames)->properties;
    card->rate = rate;
    card->left_ = std::move(left);
    card->right_ = std::move(right);
    return card;
}

void SignalSoundcard::render(double, uint32_t, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    for (uint32_t k = 0; k < buffers->count; ++k) {
        Audio::ZvBufferRecord& buffer = buffers->buffers[k];
        // Even channels play the left signal and odd ones the right, so every input pair carries
        // the same stereo signal.
        const std::vector<float>& source = k % 2 == 0 ? left_ : right_;
        if (!buffer.data || buffer.byteSize == 0 || source.empty())
            continue;
        auto* samples = static_cast<float*>(buffer.data);
        const uint32_t count = std::min<uint32_t>(frames, buffer.byteSize / sizeof(float));
        for (uint32_t i = 0; i < count; ++i)
            samples[i] = source[static_cast<size_t>(rendered + i) % source.size()];
    }
    rendered += frames;
}

// Each step depends on the one before; a failure leaves the later pointers null, which unload()
// copes with.
LoadedModule::LoadedModule(const char* path)
{
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto make = handle ? reinterpret_cast<ZvNewInputDriverFunction>(dlsym(handle, kZvNewInputDriverSymbol)) : nullptr;
    object = make ? make() : nullptr;
    void* found = nullptr;
    if (object && object->queryInterface(kZvInputDriverInterfaceId, &found) == 0)
        driver = static_cast<ZvInputDriver*>(found);
}

LoadedModule::~LoadedModule() { unload(); }

// Both references are given back before dlclose, because the code behind release() lives in the
// module. The pointers are then cleared, so the destructor can call this again after an explicit
// unload.
void LoadedModule::unload()
{
    if (driver)
        driver->release();
    if (object)
        object->release();
    if (handle)
        dlclose(handle);
    driver = nullptr;
    object = nullptr;
    handle = nullptr;
}

std::vector<ScheduledValue> FakeController::scheduled(uint32_t id) const
{
    std::lock_guard lock(mutex_);
    std::vector<ScheduledValue> result;
    // An id of 0 selects every entry. The result is a copy, so the caller can go through it while
    // another thread keeps scheduling.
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
    // An index past the end gives null.
    return index < controllers.size() ? controllers[index].get() : nullptr;
}

} // namespace VinylTest
