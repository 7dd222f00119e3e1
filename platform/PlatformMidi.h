// MIDI ports: the inputs and outputs of the system's MIDI graph, listed by the names Windows
// gives them (so stored controller maps still match), opened by their place in the list, read as
// short messages and SysEx buffers on a thread of the back end and written to. Two back ends:
// the ALSA sequencer (the process default) and an in-memory one for tests.
//
// Names: the first port of a client is named by the client's name (usually the USB product
// name); its further ports "MIDIIN2 (<client>)", "MIDIIN3 (<client>)" ... among the inputs and
// "MIDIOUT2 (<client>)" ... among the outputs. Lists run in (client, port) order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

// The longest SysEx piece an input hands over at once; a longer SysEx comes in several.
inline constexpr size_t kMidiLongBufferSize = 1024;

// One port of the MIDI graph: its client's name and numbers.
struct MidiEndpoint
{
    std::string clientName;
    int32_t client = 0;
    int32_t port = 0;
};

// The names of `endpoints` (in (client, port) order) as listed: `prefix` is "MIDIIN" or
// "MIDIOUT".
std::vector<std::string> midiPortNames(const std::vector<MidiEndpoint>& endpoints, const char* prefix);

// What an open input delivers, on the back end's reader thread, one call at a time.
class MidiInputHandler
{
public:
    // A channel message: status | data1 << 8 | data2 << 16 (data2 0 for one data byte), and
    // the milliseconds since the input was opened.
    virtual void midiShortMessage(uint32_t message, uint32_t milliseconds) = 0;
    // The next piece (at most kMidiLongBufferSize bytes) of a SysEx, F0 to F7 over the pieces.
    virtual void midiLongData(const uint8_t* bytes, size_t count) = 0;

protected:
    ~MidiInputHandler() = default;
};

// An open input. Destroying it stops delivery and waits for a call under way.
class MidiInput
{
public:
    virtual ~MidiInput() = default;
};

enum class MidiLongSend { sent, pending, failed };

// An open output. Calls come from one thread at a time (callers serialise them).
class MidiOutput
{
public:
    virtual ~MidiOutput() = default;
    // status | data1 << 8 | data2 << 16; as many data bytes as the status takes are sent.
    virtual bool sendShort(uint32_t message) = 0;
    // A whole SysEx (F0 ... F7). `pending`: still being sent; `done` runs (on any thread) when
    // it has gone. `done` is not called for `sent` or `failed`.
    virtual MidiLongSend sendLong(const uint8_t* bytes, size_t count, std::function<void()> done) = 0;
};

class MidiBackend
{
public:
    virtual ~MidiBackend() = default;
    // The names of the present inputs and outputs; a port is opened by its place in the list.
    virtual std::vector<std::string> sources() = 0;
    virtual std::vector<std::string> destinations() = 0;
    // Null when the index is out of range or the port cannot be opened. The handler must
    // outlive the input.
    virtual std::unique_ptr<MidiInput> openInput(uint32_t index, MidiInputHandler& handler) = 0;
    virtual std::unique_ptr<MidiOutput> openOutput(uint32_t index) = 0;
};

// The back end the MIDI ports use: the ALSA sequencer unless one was set. Any thread.
std::shared_ptr<MidiBackend> midiBackend();
// Replaces the back end (null: the ALSA sequencer again). Ports already open keep theirs.
void setMidiBackend(std::shared_ptr<MidiBackend> backend);
// A new ALSA sequencer back end. Ports of the system client 0 and of this process's own
// sequencer clients are never listed.
std::shared_ptr<MidiBackend> makeAlsaMidiBackend();

// Cuts a raw MIDI byte stream into what a sequencer input delivers (see deliverBytes). Keeps
// its state between calls.
class MidiStreamSplitter
{
public:
    void feed(const uint8_t* bytes, size_t count, const std::function<void(uint32_t message)>& shortMessage,
              const std::function<void(const uint8_t* bytes, size_t count)>& longData);

private:
    uint8_t status_ = 0;   // running status; 0 before any
    uint8_t data_[2]{};
    uint8_t have_ = 0;
    uint8_t skip_ = 0;      // data bytes of a system common message still to drop
    bool inSysex_ = false;
    std::vector<uint8_t> sysex_;
};

// In-memory ports for tests: clients and their ports are added by the test (before any port is
// opened: a port's place in the list may move when another is added), which feeds the inputs as
// a device would and reads what was written to the outputs.
class FakeMidiBackend final : public MidiBackend
{
public:
    // Adds a port to the client of that name (made when new); answers its place in the list.
    uint32_t addSource(const std::string& clientName);
    uint32_t addDestination(const std::string& clientName);

    // Feeds the open input at `index` on the calling thread, which stands for the back end's
    // reader thread. False when that input is not open.
    bool deliverShort(uint32_t index, uint32_t message, uint32_t milliseconds);
    // Hands the bytes over in pieces of at most kMidiLongBufferSize.
    bool deliverLong(uint32_t index, const std::vector<uint8_t>& bytes);
    // A raw byte stream as a device sends it, handed over as the sequencer does: each channel
    // message on its own (running status resolved), SysEx in pieces, real-time and system
    // common messages dropped.
    bool deliverBytes(uint32_t index, const std::vector<uint8_t>& bytes, uint32_t milliseconds = 0);
    bool isInputOpen(uint32_t index);

    // Everything written to the output at `index`, one entry per message (short ones with the
    // bytes their status takes).
    std::vector<std::vector<uint8_t>> written(uint32_t index);
    // While held, long sends stay pending until finishLongSends.
    void holdLongSends(bool hold);
    // Finishes every pending long send (their `done` runs on the calling thread).
    void finishLongSends();

    std::vector<std::string> sources() override;
    std::vector<std::string> destinations() override;
    std::unique_ptr<MidiInput> openInput(uint32_t index, MidiInputHandler& handler) override;
    std::unique_ptr<MidiOutput> openOutput(uint32_t index) override;

private:
    class Input;
    class Output;
    struct Port
    {
        MidiEndpoint endpoint;
        MidiInputHandler* handler = nullptr; // set while open
        MidiStreamSplitter splitter;         // deliverBytes' state
        std::vector<std::vector<uint8_t>> written;
    };

    uint32_t addPort(std::vector<Port>& ports, const std::string& clientName);
    // The handler of the open input at `index`; null when it is not open.
    MidiInputHandler* openHandler(uint32_t index);
    int32_t clientNumber(const std::string& clientName);

    std::mutex mutex_;         // guards the lists below
    std::mutex deliveryMutex_; // held while a delivery runs; closing waits for it
    std::vector<std::string> clients_;
    std::vector<Port> sources_;
    std::vector<Port> destinations_;
    bool holdLong_ = false;
    std::vector<std::function<void()>> pendingDone_;
};

// How many data bytes a status byte takes (0xF0-0xFF: the system messages' counts; SysEx 0).
int midiDataBytes(uint8_t status) noexcept;

} // namespace Platform
