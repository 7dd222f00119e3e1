/*
 * Simulates Denon units by wrapping the in-memory MIDI back end in a gate and installing that gate
 * as the platform's back end. What a plug-in sends takes two paths: the gate logs short messages
 * with their time as they are sent, while the inner back end keeps what was written until
 * answerQueries() collects it into each unit's list. So received() and queriedChannels() show what
 * answerQueries() has collected so far, but timedReceived() reads the gate's log directly. mutex_
 * guards the unit list, logMutex_ the gate's log, and units find their ports by name.
 */
#include "tests/plugins/kit/ZvDenonSimulator.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "plugins/framework/ZvPluginClock.h"

namespace Zelvora::PluginTestKit {

namespace {
constexpr size_t kQueryBytes = 11;
constexpr size_t kQueryChannelByte = 7;

// The length is tested first, so the fixed indexes up to 10 and the callers' reads of byte 7 stay
// within the message. Bytes 6 and 7 are not compared; byte 7 is the asked channel, so a query for
// any channel matches here.
bool isIdentityQuery(const std::vector<uint8_t>& message)
{
    static const uint8_t head[] = {0xF0, 0x00, 0x40, 0x03, 0x12, 0x7F};
    return message.size() == kQueryBytes && std::equal(std::begin(head), std::end(head), message.begin())
        && message[8] == 0x50 && message[9] == 0x21 && message[10] == 0xF7;
}
} // namespace

// The in-memory ports as the plug-in sees them: counts opens, refuses them on request, and logs
// every short message sent with the plug-in clock's time.
class ZvDenonSimulator::GateBackend final : public Platform::MidiBackend,
                                            public std::enable_shared_from_this<GateBackend>
{
public:
    explicit GateBackend(std::shared_ptr<Platform::FakeMidiBackend> inner) : inner_(std::move(inner)) {}

    std::vector<std::string> sources() override { return inner_->sources(); }
    std::vector<std::string> destinations() override { return inner_->destinations(); }
    std::unique_ptr<Platform::MidiInput> openInput(uint32_t index, Platform::MidiInputHandler& handler) override
    {
        // While opens are refused the ports are still listed by sources() and destinations(), and
        // ports already open keep working.
        if (refuse.load())
            return nullptr;
        auto input = inner_->openInput(index, handler);
        if (input)
            inputOpens.fetch_add(1);
        return input;
    }
    std::unique_ptr<Platform::MidiOutput> openOutput(uint32_t index) override;

    void record(uint32_t index, uint32_t message)
    {
        // A short message is packed with its status in the lowest byte and the data bytes above
        // it: with two data bytes, 0x007F4AB0 is logged as B0 4A 7F.
        const auto status = uint8_t(message & 0xFF);
        std::vector<uint8_t> bytes{status};
        for (int at = 0; at < Platform::midiDataBytes(status); ++at)
            bytes.push_back(uint8_t(message >> (8 * (at + 1))));
        const double now = ZvPluginClock::now();
        std::lock_guard lock(logMutex_);
        logs_[index].push_back({now, std::move(bytes)});
    }

    std::vector<TimedMessage> log(uint32_t index)
    {
        std::lock_guard lock(logMutex_);
        // find() rather than operator[], so asking about a port that got nothing adds no empty
        // entry.
        auto found = logs_.find(index);
        return found == logs_.end() ? std::vector<TimedMessage>{} : found->second;
    }

    std::atomic<bool> refuse{false};
    std::atomic<int32_t> inputOpens{0};
    std::atomic<int32_t> outputOpens{0};

private:
    std::shared_ptr<Platform::FakeMidiBackend> inner_;
    std::mutex logMutex_;
    std::map<uint32_t, std::vector<TimedMessage>> logs_;
};

class ZvDenonSimulator::TimedOutput final : public Platform::MidiOutput
{
public:
    TimedOutput(std::unique_ptr<Platform::MidiOutput> inner, std::shared_ptr<GateBackend> gate, uint32_t index)
        : inner_(std::move(inner)), gate_(std::move(gate)), index_(index)
    {
    }
    bool sendShort(uint32_t message) override
    {
        // Logged before it is passed on, so a message the inner output fails to send is in the log
        // too.
        gate_->record(index_, message);
        return inner_->sendShort(message);
    }
    Platform::MidiLongSend sendLong(const uint8_t* bytes, size_t count, std::function<void()> done) override
    {
        return inner_->sendLong(bytes, count, std::move(done));
    }

private:
    std::unique_ptr<Platform::MidiOutput> inner_;
    // Shared ownership: an output that outlives the simulator still has a gate to log to.
    std::shared_ptr<GateBackend> gate_;
    uint32_t index_;
};

// Defined after TimedOutput, which must be complete for make_unique. shared_from_this() needs the
// gate to be owned by a shared_ptr, as the simulator's constructor makes it.
std::unique_ptr<Platform::MidiOutput> ZvDenonSimulator::GateBackend::openOutput(uint32_t index)
{
    if (refuse.load())
        return nullptr;
    auto output = inner_->openOutput(index);
    if (!output)
        return nullptr;
    outputOpens.fetch_add(1);
    return std::make_unique<TimedOutput>(std::move(output), shared_from_this(), index);
}

// gate_ is built from backend_, so backend_ must stay declared before gate_ in the class.
ZvDenonSimulator::ZvDenonSimulator()
    : backend_(std::make_shared<Platform::FakeMidiBackend>()), gate_(std::make_shared<GateBackend>(backend_))
{
    Platform::setMidiBackend(gate_);
}

int32_t ZvDenonSimulator::inputOpens() const { return gate_->inputOpens.load(); }

int32_t ZvDenonSimulator::outputOpens() const { return gate_->outputOpens.load(); }

void ZvDenonSimulator::refuseOpens(bool refuse) { gate_->refuse.store(refuse); }

ZvDenonSimulator::~ZvDenonSimulator() { Platform::setMidiBackend(nullptr); }

size_t ZvDenonSimulator::addUnit(const DenonSimulatedUnit& unit)
{
    std::lock_guard lock(mutex_);
    Entry entry{unit, 0, {}};
    // The fallback goes into the stored copy, so later lookups by outputName need no special case.
    if (entry.unit.outputName.empty())
        entry.unit.outputName = entry.unit.inputName;
    backend_->addSource(entry.unit.inputName);
    backend_->addDestination(entry.unit.outputName);
    units_.push_back(std::move(entry));
    // Units are never removed, so this index stays valid; the methods that take it use at(), which
    // throws for an unknown one.
    return units_.size() - 1;
}

void ZvDenonSimulator::addLoneInput(const std::string& name) { backend_->addSource(name); }

void ZvDenonSimulator::addLoneOutput(const std::string& name) { backend_->addDestination(name); }

// Gives -1 when the name is absent. With equal names the first one wins, so units need distinct
// port names to be told apart.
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
    // A length of 12 keeps bytes 0 to 10 and adds F7, so the fields at 16 and 17 are lost. 0 and
    // values from 18 up leave all 19 bytes.
    if (unit.replyLength > 0 && unit.replyLength < 18) {
        // Cut, still ended as a SysEx.
        reply.resize(unit.replyLength - 1);
        reply.push_back(0xF7);
    }
    return reply;
}

std::vector<ZvDenonSimulator::TimedMessage> ZvDenonSimulator::timedReceived(size_t unit)
{
    std::string name;
    {
        // mutex_ is held just for copying the name, so it is never held together with logMutex_
        // here.
        std::lock_guard lock(mutex_);
        name = units_.at(unit).unit.outputName;
    }
    const int32_t output = indexOf(backend_->destinations(), name);
    return output < 0 ? std::vector<TimedMessage>{} : gate_->log(uint32_t(output));
}

void ZvDenonSimulator::answerQueries()
{
    std::lock_guard lock(mutex_);
    const std::vector<std::string> sources = backend_->sources();
    const std::vector<std::string> destinations = backend_->destinations();
    for (Entry& entry : units_) {
        const int32_t output = indexOf(destinations, entry.unit.outputName);
        const int32_t input = indexOf(sources, entry.unit.inputName);
        // Without an output there is nothing to read; a missing input stops only the answers, not
        // the recording.
        if (output < 0)
            continue;
        const auto written = backend_->written(uint32_t(output));
        // seen counts the messages already taken from this output. It moves on for unanswered ones
        // as well, so a later call starts after them.
        for (; entry.seen < written.size(); ++entry.seen) {
            const auto& message = written[entry.seen];
            // Recorded before the tests below, so messages to a silent unit and queries for
            // another channel still show in received() and queriedChannels().
            entry.received.push_back(message);
            if (entry.unit.silent || input < 0 || !isIdentityQuery(message)
                || message[kQueryChannelByte] != entry.unit.channel)
                continue;
            // Delivered with mutex_ held, so the input handler must not call addUnit(), received()
            // or another method that locks it.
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
