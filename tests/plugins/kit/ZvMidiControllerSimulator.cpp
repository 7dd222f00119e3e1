/*
 * Plays the far end of a MIDI connection for tests: ports are added by name to one in-memory back
 * end, which the constructor hands to the platform layer and the destructor takes away again.
 * Later calls look the name up afresh and pass its index to that back end. Messages can also be
 * queued per input; they stay there until pump() finds that input open.
 */
#include "tests/plugins/kit/ZvMidiControllerSimulator.h"

#include <algorithm>

namespace Zelvora::PluginTestKit {

namespace {
// The first match wins, so a second port of the same name can't be reached by name. Callers must
// test for -1 before casting to uint32_t, where it would become 4294967295.
int32_t indexOf(const std::vector<std::string>& names, const std::string& name)
{
    auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : int32_t(found - names.begin());
}
} // namespace

ZvMidiControllerSimulator::ZvMidiControllerSimulator() : backend_(std::make_shared<Platform::FakeMidiBackend>())
{
    Platform::setMidiBackend(backend_);
}

ZvMidiControllerSimulator::~ZvMidiControllerSimulator() { Platform::setMidiBackend(nullptr); }

void ZvMidiControllerSimulator::addController(const std::string& name)
{
    backend_->addSource(name);
    backend_->addDestination(name);
}

void ZvMidiControllerSimulator::addInput(const std::string& name) { backend_->addSource(name); }

void ZvMidiControllerSimulator::addOutput(const std::string& name) { backend_->addDestination(name); }

int32_t ZvMidiControllerSimulator::inputIndex(const std::string& name) { return indexOf(backend_->sources(), name); }

int32_t ZvMidiControllerSimulator::outputIndex(const std::string& name)
{
    return indexOf(backend_->destinations(), name);
}

bool ZvMidiControllerSimulator::isInputOpen(const std::string& name)
{
    const int32_t index = inputIndex(name);
    return index >= 0 && backend_->isInputOpen(uint32_t(index));
}

bool ZvMidiControllerSimulator::send(const std::string& input, const std::vector<uint8_t>& bytes)
{
    const int32_t index = inputIndex(input);
    return index >= 0 && backend_->deliverBytes(uint32_t(index), bytes);
}

std::vector<std::vector<uint8_t>> ZvMidiControllerSimulator::written(const std::string& output)
{
    const int32_t index = outputIndex(output);
    return index < 0 ? std::vector<std::vector<uint8_t>>{} : backend_->written(uint32_t(index));
}

void ZvMidiControllerSimulator::queueOnceOpen(const std::string& input,
                                              const std::vector<std::vector<uint8_t>>& messages)
{
    std::lock_guard lock(mutex_);
    // Each call adds its own entry, even for an input already queued, and pump() takes the entries
    // in call order.
    queued_.emplace_back(input, std::deque<std::vector<uint8_t>>(messages.begin(), messages.end()));
}

void ZvMidiControllerSimulator::pump()
{
    // Held through the deliveries too, so nothing that runs inside one may call queueOnceOpen() or
    // pump() on this thread.
    std::lock_guard lock(mutex_);
    for (auto& [input, messages] : queued_) {
        const int32_t index = inputIndex(input);
        if (index < 0 || !backend_->isInputOpen(uint32_t(index)))
            continue;
        while (!messages.empty()) {
            // A lone status byte goes through as the input thread would hand it on.
            const auto& message = messages.front();
            if (message.size() == 1)
                backend_->deliverShort(uint32_t(index), message[0], 0);
            else
                backend_->deliverBytes(uint32_t(index), message);
            // Removed only after delivery, because message refers to the element inside the deque.
            messages.pop_front();
        }
    }
}

} // namespace Zelvora::PluginTestKit
