// ZvDenonSimulator: Denon units on the in-memory MIDI ports (Platform::FakeMidiBackend). Each
// unit is an input and an output; answerQueries() reads what was written to the outputs since
// the last call, records it, and answers every identity query on the unit's own channel with the
// unit's reply, delivered on the calling thread (which stands for the MIDI input thread).
// Hook answerQueries() to a ZvSteppedPluginClock's sleeps for discovery without waiting.
#pragma once

#include "platform/PlatformMidi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zelvora::PluginTestKit {

struct DenonSimulatedUnit
{
    std::string inputName;   // the client of its input
    std::string outputName;  // the client of its output; empty: the input's name
    uint8_t channel = 0;     // answers queries for this channel
    uint8_t model = 65;      // reply byte 5
    uint8_t byte10 = 10;     // 10 or more: the reply carries the jog fields
    uint8_t intervalByte = 4;// byte 16: interval - 1
    uint8_t jogCode = 0;     // byte 17
    bool silent = false;     // never answers
    size_t replyLength = 19; // below 18: the reply cut to that many bytes, the last F7
};

class ZvDenonSimulator
{
public:
    // Installs the back end it makes; the system's again when it ends.
    ZvDenonSimulator();
    ~ZvDenonSimulator();

    Platform::FakeMidiBackend& backend() { return *backend_; }

    // Adds the unit's ports (before any port is opened); answers its number.
    size_t addUnit(const DenonSimulatedUnit& unit);
    // An input or output alone, which no unit answers through.
    void addLoneInput(const std::string& name);
    void addLoneOutput(const std::string& name);

    // Reads the outputs and answers; any thread, one at a time.
    void answerQueries();
    // What the unit's output got, each short message with the plug-in clock's time
    // (ZvPluginClock::now) when it was sent; SysEx blocks are left out.
    struct TimedMessage
    {
        double time;
        std::vector<uint8_t> bytes;
    };
    std::vector<TimedMessage> timedReceived(size_t unit);

    // Opens of the simulated ports so far (any unit), and whether new opens fail.
    int32_t inputOpens() const;
    int32_t outputOpens() const;
    void refuseOpens(bool refuse);
    // What the unit's output got, one entry per message.
    std::vector<std::vector<uint8_t>> received(size_t unit);
    // The identity queries the unit got, by asked channel.
    std::vector<uint8_t> queriedChannels(size_t unit);

    static std::vector<uint8_t> identityReply(const DenonSimulatedUnit& unit);

private:
    struct Entry
    {
        DenonSimulatedUnit unit;
        size_t seen = 0;
        std::vector<std::vector<uint8_t>> received;
    };
    class GateBackend;
    class TimedOutput;
    static int32_t indexOf(const std::vector<std::string>& names, const std::string& name);

    std::shared_ptr<Platform::FakeMidiBackend> backend_;
    std::mutex mutex_;
    std::vector<Entry> units_;
    std::shared_ptr<GateBackend> gate_;
};

} // namespace Zelvora::PluginTestKit
