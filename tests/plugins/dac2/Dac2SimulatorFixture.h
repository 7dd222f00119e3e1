// A Vesk1 or DAC-2 on the far side of a pseudo-terminal: answers the identity request, sends
// packets the test asks for, and decodes what the plug-in writes (three-byte messages and the
// identity request) into the state of the controller's two sides.
#pragma once

#include "tests/plugins/serial/SerialPtyFixture.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Dac2SimulatorOptions
{
    uint8_t model = 3;
    std::string identity = "PCDJ DAC-2";
    size_t replyLength = 42;
    // The reply in two pieces, 0.15 s apart.
    bool splitReply = false;
    bool silent = false;
    // Sends a packet-sized burst every few milliseconds, whatever is asked.
    bool chatter = false;
    // Fader packets sent after the reply (the controller's initial report).
    std::vector<uint8_t> initialReport{};
};

class Dac2Simulator
{
public:
    explicit Dac2Simulator(Dac2SimulatorOptions options = {});
    ~Dac2Simulator();

    Zelvora::ZvObjectPtr<Zelvora::ZvString> portName() const { return pty_.slaveName(); }
    int identityRequests() const;
    void send(const std::vector<uint8_t>& bytes);

    // Every 0x90 message received, in order.
    std::vector<std::array<uint8_t, 2>> messages() const;
    void clearMessages();
    // Bytes that were neither a whole message nor the identity request.
    int strayBytes() const;
    // Waits (up to `seconds`) until `condition` holds over the messages.
    bool waitFor(const std::function<bool(const std::vector<std::array<uint8_t, 2>>&)>& condition,
                 double seconds = 10.0) const;
    // Waits (up to `seconds`) for that many identity requests.
    bool waitForIdentityRequests(int count, double seconds = 10.0) const;
    // The last value written to a register (-1: none).
    int registerValue(uint8_t reg) const;
    // Whether the last light message for this LED or indicator number turned it on (-1: none).
    int led(uint8_t number) const;
    int indicator(uint8_t number) const;

private:
    void run();
    void reply();

    Dac2SimulatorOptions options_;
    SerialPtyPair pty_;
    std::thread thread_;
    std::thread chatter_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::array<uint8_t, 2>> messages_;
    std::map<uint8_t, int> registers_;
    std::map<uint8_t, int> leds_;
    std::map<uint8_t, int> indicators_;
    int identityRequests_ = 0;
    int strayBytes_ = 0;
};
