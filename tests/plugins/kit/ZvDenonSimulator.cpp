#include "tests/plugins/kit/ZvDenonSimulator.h"

#include <algorithm>

namespace Zelvora::PluginTestKit {

namespace {
constexpr size_t kQueryBytes = 11;
constexpr size_t kQueryChannelByte = 7;

bool isIdentityQuery(const std::vector<uint8_t>& message)
{
    static const uint8_t head[] = {0xF0, 0x00, 0x40, 0x03, 0x12, 0x7F};
    return message.size() == kQueryBytes && std::equal(std::begin(head), std::end(head), message.begin())
        && message[8] == 0x50 && message[9] == 0x21 && message[10] == 0xF7;
}
} // namespace

ZvDenonSimulator::ZvDenonSimulator() : backend_(std::make_shared<Platform::FakeMidiBackend>())
{
    Platform::setMidiBackend(backend_);
}

ZvDenonSimulator::~ZvDenonSimulator() { Platform::setMidiBackend(nullptr); }

size_t ZvDenonSimulator::addUnit(const DenonSimulatedUnit& unit)
{
    std::lock_guard lock(mutex_);
    Entry entry{unit, 0, {}};
    if (entry.unit.outputName.empty())
        entry.unit.outputName = entry.unit.inputName;
    backend_->addSource(entry.unit.inputName);
    backend_->addDestination(entry.unit.outputName);
    units_.push_back(std::move(entry));
    return units_.size() - 1;
}

void ZvDenonSimulator::addLoneInput(const std::string& name) { backend_->addSource(name); }

void ZvDenonSimulator::addLoneOutput(const std::string& name) { backend_->addDestination(name); }

int32_t ZvDenonSimulator::indexOf(const std::vector<std::string>& names, const std::string& name)
{
    auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : int32_t(found - names.begin());
}

std::vector<uint8_t> ZvDenonSimulator::identityReply(const DenonSimulatedUnit& unit)
{
    // F0 00 40 03 <id> <model> ... <byte 10> ... <interval - 1> <jog code> F7
    std::vector<uint8_t> reply{0xF0, 0x00, 0x40, 0x03, 0x12, unit.model, 0x00, unit.channel, 0x50,
                               0x21, unit.byte10, 0, 0, 0, 0, 0, unit.intervalByte, unit.jogCode, 0xF7};
    if (unit.replyLength > 0 && unit.replyLength < 18) {
        // Cut, still ended as a SysEx.
        reply.resize(unit.replyLength - 1);
        reply.push_back(0xF7);
    }
    return reply;
}

void ZvDenonSimulator::answerQueries()
{
    std::lock_guard lock(mutex_);
    const std::vector<std::string> sources = backend_->sources();
    const std::vector<std::string> destinations = backend_->destinations();
    for (Entry& entry : units_) {
        const int32_t output = indexOf(destinations, entry.unit.outputName);
        const int32_t input = indexOf(sources, entry.unit.inputName);
        if (output < 0)
            continue;
        const auto written = backend_->written(uint32_t(output));
        for (; entry.seen < written.size(); ++entry.seen) {
            const auto& message = written[entry.seen];
            entry.received.push_back(message);
            if (entry.unit.silent || input < 0 || !isIdentityQuery(message)
                || message[kQueryChannelByte] != entry.unit.channel)
                continue;
            backend_->deliverLong(uint32_t(input), identityReply(entry.unit));
        }
    }
}

std::vector<std::vector<uint8_t>> ZvDenonSimulator::received(size_t unit)
{
    std::lock_guard lock(mutex_);
    return units_.at(unit).received;
}

std::vector<uint8_t> ZvDenonSimulator::queriedChannels(size_t unit)
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> channels;
    for (const auto& message : units_.at(unit).received) {
        if (isIdentityQuery(message))
            channels.push_back(message[kQueryChannelByte]);
    }
    return channels;
}

} // namespace Zelvora::PluginTestKit
