/*
 * Lists, opens and feeds MIDI ports through a replaceable back end, with an in-memory one that
 * stands for the devices. Raw bytes go through a splitter, which turns them into packed short
 * messages and SysEx pieces for the input's handler. The in-memory back end uses two locks: one
 * covers a whole delivery, the other guards the port lists and is released before a handler is
 * called. Where both are needed, the delivery lock comes first. Closing an input takes both, so
 * its handler is not called afterwards.
 */
#include "platform/PlatformMidi.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace Platform {

namespace {

std::mutex backendMutex;
std::shared_ptr<MidiBackend> currentBackend; // guarded by backendMutex

} // namespace

// Counts by client number, not name, so two devices of the same name both keep the plain name. Two
// inputs of one client "Pad" become "Pad" and "MIDIIN2 (Pad)".
std::vector<std::string> midiPortNames(const std::vector<MidiEndpoint>& endpoints, const char* prefix)
{
    std::vector<std::string> names;
    std::map<int32_t, int> seen; // ports of each client listed so far
    for (const MidiEndpoint& endpoint : endpoints) {
        const int place = ++seen[endpoint.client];
        if (place == 1)
            names.push_back(endpoint.clientName);
        else
            {
            // Formatted by hand: std::to_string would give the module a unique global symbol,
            // which keeps it from ever being unloaded.
            char number[16];
            std::snprintf(number, sizeof number, "%d", place);
            names.push_back(std::string(prefix) + number + " (" + endpoint.clientName + ")");
        }
    }
    return names;
}

// Channel messages go by the high four bits: 0x95 takes 2 bytes, 0xC5 takes 1. A byte below 0x80
// is no status and gives 0; so does 0xF0, whose length is open.
int midiDataBytes(uint8_t status) noexcept
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0) {
        const uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

std::shared_ptr<MidiBackend> midiBackend()
{
    std::lock_guard lock(backendMutex);
    // Made on first use, under the lock, so two threads asking at once get the same one.
    if (!currentBackend)
        currentBackend = makeAlsaMidiBackend();
    return currentBackend;
}

void setMidiBackend(std::shared_ptr<MidiBackend> backend)
{
    std::lock_guard lock(backendMutex);
    // Null empties the slot, and the next midiBackend call fills it again.
    currentBackend = std::move(backend);
}

// ---- MidiStreamSplitter

void MidiStreamSplitter::feed(const uint8_t* bytes, size_t count, const std::function<void(uint32_t)>& shortMessage,
                              const std::function<void(const uint8_t*, size_t)>& longData)
{
    // Hands over what has gathered, if anything. inSysex_ is left alone, so a long SysEx goes on
    // in the next piece. The bytes are valid only during the callback, as the buffer is cleared
    // after it.
    auto flushSysex = [&] {
        if (!sysex_.empty())
            longData(sysex_.data(), sysex_.size());
        sysex_.clear();
    };
    for (size_t at = 0; at < count; ++at) {
        const uint8_t byte = bytes[at];
        // These may arrive inside a SysEx or between data bytes, so they are skipped before any
        // state changes.
        if (byte >= 0xF8)
            continue; // real-time: its own event, which the reader drops
        if (inSysex_) {
            if (byte == 0xF7 || byte < 0x80) {
                sysex_.push_back(byte);
                // A SysEx of 1025 bytes comes as 1024 and 1. One of exactly 1024 goes out here,
                // and the flush for its F7 then finds nothing to send.
                if (sysex_.size() == kMidiLongBufferSize)
                    flushSysex();
                if (byte == 0xF7) {
                    flushSysex();
                    inSysex_ = false;
                }
                continue;
            }
            // A status byte ends the SysEx unfinished.
            flushSysex();
            inSysex_ = false;
        }
        if (byte == 0xF0) {
            inSysex_ = true;
            // SysEx ends running status, so data bytes after it are dropped until a new status
            // arrives.
            status_ = 0;
            have_ = skip_ = 0;
            sysex_.assign(1, byte);
            continue;
        }
        if (byte >= 0xF1) {
            status_ = 0;
            have_ = 0;
            // System common messages also end running status. Their data bytes are counted off and
            // dropped: 2 after 0xF2, none after a stray 0xF7.
            skip_ = uint8_t(midiDataBytes(byte));
            continue;
        }
        if (byte >= 0x80) {
            status_ = byte;
            // A new status discards a message that was only half received.
            have_ = skip_ = 0;
            continue;
        }
        if (skip_) {
            --skip_;
            continue;
        }
        if (!status_)
            continue;
        data_[have_++] = byte;
        // status_ is kept for running status: 90 3C 40 3E 40 gives 0x403C90, then 0x403E90. A
        // channel status takes at most two data bytes, so data_ cannot overrun.
        if (have_ == midiDataBytes(status_)) {
            shortMessage(uint32_t(status_) | uint32_t(data_[0]) << 8 | (have_ == 2 ? uint32_t(data_[1]) << 16 : 0));
            have_ = 0;
        }
    }
}

// ---- FakeMidiBackend

class FakeMidiBackend::Input final : public MidiInput
{
public:
    Input(FakeMidiBackend& backend, uint32_t index) : backend_(backend), index_(index) {}
    ~Input() override
    {
        // Waits for a delivery under way. The lock is not recursive, so a handler must not destroy
        // its own input from inside a callback.
        std::lock_guard delivery(backend_.deliveryMutex_);
        std::lock_guard lock(backend_.mutex_);
        backend_.sources_[index_].handler = nullptr;
    }

private:
    FakeMidiBackend& backend_;
    uint32_t index_;
};

class FakeMidiBackend::Output final : public MidiOutput
{
public:
    Output(FakeMidiBackend& backend, uint32_t index) : backend_(backend), index_(index) {}

    bool sendShort(uint32_t message) override
    {
        const uint8_t status = uint8_t(message);
        std::vector<uint8_t> bytes{status};
        // 0x403C90 is recorded as 90 3C 40, while status 0xC0 records one data byte. A low byte
        // below 0x80 is no status, and all three bytes are kept.
        const int data = status >= 0x80 ? midiDataBytes(status) : 2;
        for (int place = 0; place < data; ++place)
            bytes.push_back(uint8_t(message >> (8 * (place + 1))));
        std::lock_guard lock(backend_.mutex_);
        backend_.destinations_[index_].written.push_back(std::move(bytes));
        return true;
    }

    MidiLongSend sendLong(const uint8_t* bytes, size_t count, std::function<void()> done) override
    {
        std::lock_guard lock(backend_.mutex_);
        backend_.destinations_[index_].written.emplace_back(bytes, bytes + count);
        // Unless sends are held, the message counts as gone at once and `done` is dropped without
        // running.
        if (!backend_.holdLong_)
            return MidiLongSend::sent;
        backend_.pendingDone_.push_back(std::move(done));
        return MidiLongSend::pending;
    }

private:
    FakeMidiBackend& backend_;
    uint32_t index_;
};

// Ports added under the same name share a client: the first name gets 128, the second 129. The
// caller holds mutex_.
int32_t FakeMidiBackend::clientNumber(const std::string& clientName)
{
    auto found = std::find(clients_.begin(), clients_.end(), clientName);
    if (found == clients_.end()) {
        clients_.push_back(clientName);
        // push_back may have moved the storage, so the iterator is taken anew.
        found = clients_.end() - 1;
    }
    // Numbered as the sequencer numbers its first user clients.
    return int32_t(found - clients_.begin()) + 128;
}

uint32_t FakeMidiBackend::addPort(std::vector<Port>& ports, const std::string& clientName)
{
    Port port;
    port.endpoint.clientName = clientName;
    port.endpoint.client = clientNumber(clientName);
    // Port numbers run over inputs and outputs together: a client with one input and then one
    // output has ports 0 and 1.
    int32_t next = 0;
    for (const Port& other : sources_)
        next += other.endpoint.client == port.endpoint.client;
    for (const Port& other : destinations_)
        next += other.endpoint.client == port.endpoint.client;
    port.endpoint.port = next;
    // Kept in (client, port) order, as the sequencer lists them.
    auto at = std::upper_bound(ports.begin(), ports.end(), port, [](const Port& a, const Port& b) {
        return std::pair(a.endpoint.client, a.endpoint.port) < std::pair(b.endpoint.client, b.endpoint.port);
    });
    return uint32_t(ports.insert(at, std::move(port)) - ports.begin());
}

uint32_t FakeMidiBackend::addSource(const std::string& clientName)
{
    std::lock_guard lock(mutex_);
    return addPort(sources_, clientName);
}

uint32_t FakeMidiBackend::addDestination(const std::string& clientName)
{
    std::lock_guard lock(mutex_);
    return addPort(destinations_, clientName);
}

std::vector<std::string> FakeMidiBackend::sources()
{
    std::lock_guard lock(mutex_);
    std::vector<MidiEndpoint> endpoints;
    for (const Port& port : sources_)
        endpoints.push_back(port.endpoint);
    return midiPortNames(endpoints, "MIDIIN");
}

std::vector<std::string> FakeMidiBackend::destinations()
{
    std::lock_guard lock(mutex_);
    std::vector<MidiEndpoint> endpoints;
    for (const Port& port : destinations_)
        endpoints.push_back(port.endpoint);
    return midiPortNames(endpoints, "MIDIOUT");
}

std::unique_ptr<MidiInput> FakeMidiBackend::openInput(uint32_t index, MidiInputHandler& handler)
{
    std::lock_guard lock(mutex_);
    // A source has room for one handler, so a second open fails until the first input is
    // destroyed.
    if (index >= sources_.size() || sources_[index].handler)
        return nullptr;
    sources_[index].handler = &handler;
    // Starts afresh, so that half a message left from an earlier opening cannot leak into this
    // one.
    sources_[index].splitter = {};
    return std::make_unique<Input>(*this, index);
}

std::unique_ptr<MidiOutput> FakeMidiBackend::openOutput(uint32_t index)
{
    std::lock_guard lock(mutex_);
    // Unlike inputs, an output may be opened more than once; all openings add to the same written
    // list.
    if (index >= destinations_.size())
        return nullptr;
    return std::make_unique<Output>(*this, index);
}

bool FakeMidiBackend::isInputOpen(uint32_t index)
{
    std::lock_guard lock(mutex_);
    return index < sources_.size() && sources_[index].handler;
}

MidiInputHandler* FakeMidiBackend::openHandler(uint32_t index)
{
    // The lock ends with this call, so a caller that uses the handler must hold deliveryMutex_ to
    // keep the input from closing.
    std::lock_guard lock(mutex_);
    return index < sources_.size() ? sources_[index].handler : nullptr;
}

bool FakeMidiBackend::deliverShort(uint32_t index, uint32_t message, uint32_t milliseconds)
{
    // Held until the handler returns. mutex_ is free by then, so the handler can write to outputs.
    std::lock_guard delivery(deliveryMutex_);
    MidiInputHandler* handler = openHandler(index);
    if (!handler)
        return false;
    handler->midiShortMessage(message, milliseconds);
    return true;
}

bool FakeMidiBackend::deliverLong(uint32_t index, const std::vector<uint8_t>& bytes)
{
    std::lock_guard delivery(deliveryMutex_);
    MidiInputHandler* handler = openHandler(index);
    if (!handler)
        return false;
    // 2500 bytes go out as 1024, 1024 and 452. An empty vector makes no call but still answers
    // true.
    for (size_t at = 0; at < bytes.size(); at += kMidiLongBufferSize)
        handler->midiLongData(bytes.data() + at, std::min(kMidiLongBufferSize, bytes.size() - at));
    return true;
}

bool FakeMidiBackend::deliverBytes(uint32_t index, const std::vector<uint8_t>& bytes, uint32_t milliseconds)
{
    std::lock_guard delivery(deliveryMutex_);
    MidiInputHandler* handler = openHandler(index);
    if (!handler)
        return false;
    MidiStreamSplitter* splitter = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Used after mutex_ is released: deliveryMutex_ keeps other deliveries off it, and no port
        // may be added meanwhile, as that could move the list's storage.
        splitter = &sources_[index].splitter;
    }
    splitter->feed(bytes.data(), bytes.size(),
                  [&](uint32_t message) { handler->midiShortMessage(message, milliseconds); },
                  [&](const uint8_t* data, size_t count) { handler->midiLongData(data, count); });
    return true;
}

std::vector<std::vector<uint8_t>> FakeMidiBackend::written(uint32_t index)
{
    std::lock_guard lock(mutex_);
    return index < destinations_.size() ? destinations_[index].written : std::vector<std::vector<uint8_t>>{};
}

void FakeMidiBackend::holdLongSends(bool hold)
{
    std::lock_guard lock(mutex_);
    // Affects later sends only; ending the hold does not finish those already pending.
    holdLong_ = hold;
}

void FakeMidiBackend::finishLongSends()
{
    std::vector<std::function<void()>> done;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that the callbacks run without the lock and may send again. A send they
        // leave pending waits for the next finishLongSends.
        done.swap(pendingDone_);
    }
    for (auto& call : done) {
        if (call)
            call();
    }
}

} // namespace Platform
