// ZvMidiControllerSimulator: MIDI controllers on the in-memory MIDI ports (installed as the MIDI
// back end while it lives), for the Ion and Hercules plug-ins. A controller is an input and an
// output of the same name (either may be added alone). send() hands raw bytes to an open input
// on the calling thread, which stands for the MIDI input thread, so they pass through the real
// parser; written() shows what an output got. queueOnceOpen() keeps messages that pump() sends
// as soon as the input is open: a controller that talks once a program listens (hook pump() to
// a ZvSteppedPluginClock's sleeps for discovery without waiting).
#pragma once

#include "platform/PlatformMidi.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zelvora::PluginTestKit {

class ZvMidiControllerSimulator
{
public:
    ZvMidiControllerSimulator();
    ~ZvMidiControllerSimulator();

    Platform::FakeMidiBackend& backend() { return *backend_; }

    // Before any port is opened.
    void addController(const std::string& name);
    void addInput(const std::string& name);
    void addOutput(const std::string& name);

    bool isInputOpen(const std::string& name);
    // False when the input is not open.
    bool send(const std::string& input, const std::vector<uint8_t>& bytes);
    // Every message the output got, in order.
    std::vector<std::vector<uint8_t>> written(const std::string& output);

    // Messages the input sends, each once, by pump() while the input is open.
    void queueOnceOpen(const std::string& input, const std::vector<std::vector<uint8_t>>& messages);
    // Sends what is queued for open inputs; any thread, one at a time.
    void pump();

private:
    int32_t inputIndex(const std::string& name);
    int32_t outputIndex(const std::string& name);

    std::shared_ptr<Platform::FakeMidiBackend> backend_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::deque<std::vector<uint8_t>>>> queued_;
};

} // namespace Zelvora::PluginTestKit
