// The ALSA sequencer back end of the MIDI ports. Each open port is a sequencer client of this
// process with one port of its own, subscribed to (or from) the device's port; an input's reader
// thread turns the events it receives into short messages and SysEx pieces.
#include "platform/PlatformMidi.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr const char* kClientName = "Torvex";

// The sequencer clients this process made: never listed as devices.
std::mutex ownClientsMutex;
// Used under ownClientsMutex by every Sequencer in the process: open() adds an id, the destructor
// takes it out, and listPorts skips the ids it finds here.
std::set<int> ownClients;

void addOwnClient(int client)
{
    std::lock_guard lock(ownClientsMutex);
    ownClients.insert(client);
}

void removeOwnClient(int client)
{
    std::lock_guard lock(ownClientsMutex);
    ownClients.erase(client);
}

bool isOwnClient(int client)
{
    std::lock_guard lock(ownClientsMutex);
    return ownClients.count(client) != 0;
}

// A sequencer handle of ours, registered as our own client while it lives.
struct Sequencer
{
    snd_seq_t* handle = nullptr;
    int client = -1;

    bool open(int mode, int blockMode)
    {
        if (snd_seq_open(&handle, "default", mode, blockMode) < 0) {
            handle = nullptr;
            return false;
        }
        client = snd_seq_client_id(handle);
        addOwnClient(client);
        snd_seq_set_client_name(handle, kClientName);
        return true;
    }
    ~Sequencer()
    {
        if (handle) {
            // Closed before the id leaves the set, so that a listing in another thread does not
            // meet a live client of ours that is no longer marked as ours.
            snd_seq_close(handle);
            removeOwnClient(client);
        }
    }
};

// The devices' ports with both capabilities of `wanted`, in (client, port) order.
std::vector<MidiEndpoint> listPorts(unsigned int wanted)
{
    std::vector<MidiEndpoint> endpoints;
    Sequencer sequencer;
    if (!sequencer.open(SND_SEQ_OPEN_DUPLEX, 0))
        return endpoints;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // Each query gives the next id above the one in the record, so -1 starts before client 0. The
    // port loop starts at -1 for the same reason.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer.handle, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        // Client 0 is the sequencer's own system client, with its timer and announcement ports,
        // not a device.
        if (number == 0 || isOwnClient(number))
            continue;
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(sequencer.handle, port) >= 0) {
            const unsigned int capability = snd_seq_port_info_get_capability(port);
            // Both bits must be present: a port that can be read but not subscribed to lacks one
            // and is passed over.
            if ((capability & wanted) != wanted || (capability & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            endpoints.push_back({snd_seq_client_info_get_name(client), number, snd_seq_port_info_get_port(port)});
        }
    }
    // openInput and openOutput take a position in this list, so the order depends on the ids
    // alone: (20, 1) comes before (24, 0).
    std::sort(endpoints.begin(), endpoints.end(), [](const MidiEndpoint& a, const MidiEndpoint& b) {
        return std::pair(a.client, a.port) < std::pair(b.client, b.port);
    });
    return endpoints;
}

// Seen from the sequencer: a source is read from, a destination is written to. Our own ports take
// the role opposite to the device's, so AlsaInput creates its port with the destination bits and
// AlsaOutput with the source bits.
constexpr unsigned int kSourceCapability = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned int kDestinationCapability = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

bool isChannelEvent(snd_seq_event_type_t type)
{
    switch (type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_KEYPRESS:
    case SND_SEQ_EVENT_CONTROLLER:
    case SND_SEQ_EVENT_PGMCHANGE:
    case SND_SEQ_EVENT_CHANPRESS:
    case SND_SEQ_EVENT_PITCHBEND:
    case SND_SEQ_EVENT_CONTROL14:
    case SND_SEQ_EVENT_NONREGPARAM:
    case SND_SEQ_EVENT_REGPARAM:
        return true;
    default:
        return false;
    }
}

class AlsaInput final : public MidiInput
{
public:
    // The handler is held by reference and called from the reader thread, so it must outlive this
    // object and accept calls from that thread.
    AlsaInput(MidiInputHandler& handler) : handler_(handler) {}

    // A step that fails returns false with the earlier ones done, and the destructor releases
    // whatever exists by then. The thread starts last, since read() uses what the steps before it
    // set.
    bool open(const MidiEndpoint& device)
    {
        // Non-blocking, because read() takes events until the call fails for lack of more and then
        // waits in poll, where the wake descriptor can reach it.
        if (!sequencer_.open(SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK))
            return false;
        port_ = snd_seq_create_simple_port(sequencer_.handle, "Torvex MIDI in", kDestinationCapability,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port_ < 0 || snd_seq_connect_from(sequencer_.handle, port_, device.client, device.port) < 0)
            return false;
        if (snd_midi_event_new(kMidiLongBufferSize, &decoder_) < 0)
            return false;
        // Turns running status off: each decoded message carries its status byte, which the loop
        // in take() needs to find the message's length.
        snd_midi_event_no_status(decoder_, 1);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0)
            return false;
        openedAt_ = std::chrono::steady_clock::now();
        reader_ = std::thread([this] { read(); });
        return true;
    }

    ~AlsaInput() override
    {
        // The flag is set before the wake, so a reader roused by it sees the flag. The join comes
        // before anything is released, because the thread uses the descriptor, the decoder and the
        // sequencer handle; that handle closes after this body, with its member.
        stopping_.store(true);
        if (reader_.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
            reader_.join();
        }
        if (wake_ >= 0)
            ::close(wake_);
        if (decoder_)
            snd_midi_event_free(decoder_);
    }

private:
    void read()
    {
        const int count = snd_seq_poll_descriptors_count(sequencer_.handle, POLLIN);
        // One slot more than the sequencer needs: the last holds wake_, so a single poll waits for
        // events and for the destructor.
        std::vector<pollfd> descriptors(size_t(count) + 1);
        snd_seq_poll_descriptors(sequencer_.handle, descriptors.data(), unsigned(count), POLLIN);
        descriptors[size_t(count)] = {wake_, POLLIN, 0};
        while (!stopping_.load()) {
            if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR)
                break;
            snd_seq_event_t* event = nullptr;
            // The flag is tested between events too, so a device that keeps sending cannot hold up
            // the destructor's join.
            while (!stopping_.load() && snd_seq_event_input(sequencer_.handle, &event) >= 0 && event)
                take(*event);
        }
    }

    void take(const snd_seq_event_t& event)
    {
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            const auto* bytes = static_cast<const uint8_t*>(event.data.ext.ptr);
            // A piece has at most kMidiLongBufferSize bytes and the last one takes the rest; a
            // length of 0 gives no call. The bytes belong to the event, so the handler has to use
            // or copy them during the call.
            for (size_t at = 0; at < event.data.ext.len; at += kMidiLongBufferSize)
                handler_.midiLongData(bytes + at, std::min<size_t>(kMidiLongBufferSize, event.data.ext.len - at));
            return;
        }
        // Real-time and system common events, and the sequencer's own, are dropped.
        if (!isChannelEvent(event.type))
            return;
        // Room for the longest result, a parameter number with its value: four controller messages
        // of 3 bytes, 12 in all.
        uint8_t bytes[16];
        snd_midi_event_reset_decode(decoder_);
        const long length = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &event);
        // Counted from open(); the 32-bit count wraps after about 49.7 days.
        const auto milliseconds = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - openedAt_).count());
        // 14-bit controllers and parameter numbers decode into several messages.
        for (long at = 0; at < length;) {
            const uint8_t status = bytes[at];
            const int data = midiDataBytes(status);
            if (status < 0x80 || at + data >= length)
                break;
            // Status in the low byte, then the data: 90 3C 64 becomes 0x643C90. sendShort takes
            // the same layout apart.
            const uint32_t message = uint32_t(status) | uint32_t(bytes[at + 1]) << 8
                                     | (data == 2 ? uint32_t(bytes[at + 2]) << 16 : 0);
            handler_.midiShortMessage(message, milliseconds);
            at += 1 + data;
        }
    }

    MidiInputHandler& handler_;
    Sequencer sequencer_;
    int port_ = -1;
    snd_midi_event_t* decoder_ = nullptr;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point openedAt_;
    std::thread reader_;
};

class AlsaOutput final : public MidiOutput
{
public:
    bool open(const MidiEndpoint& device)
    {
        if (!sequencer_.open(SND_SEQ_OPEN_OUTPUT, 0))
            return false;
        port_ = snd_seq_create_simple_port(sequencer_.handle, "Torvex MIDI out", kSourceCapability,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port_ < 0 || snd_seq_connect_to(sequencer_.handle, port_, device.client, device.port) < 0)
            return false;
        return snd_midi_event_new(16, &encoder_) >= 0;
    }

    ~AlsaOutput() override
    {
        if (encoder_)
            snd_midi_event_free(encoder_);
    }

    bool sendShort(uint32_t message) override
    {
        const uint8_t status = uint8_t(message);
        if (status < 0x80)
            return false;
        // Masked to 7 bits, so that a stray high bit in the data is not taken for a new status
        // byte.
        const uint8_t bytes[3] = {status, uint8_t(message >> 8 & 0x7F), uint8_t(message >> 16 & 0x7F)};
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_midi_event_reset_encode(encoder_);
        const long used = snd_midi_event_encode(encoder_, bytes, 1 + midiDataBytes(status), &event);
        if (used <= 0 || event.type == SND_SEQ_EVENT_NONE)
            return false;
        return send(event);
    }

    MidiLongSend sendLong(const uint8_t* bytes, size_t count, std::function<void()>) override
    {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // The cast is for the ALSA macro, which takes a plain pointer. The event points at the
        // caller's bytes, which are handed over before send() returns, so the completion callback
        // is neither kept nor called.
        snd_seq_ev_set_sysex(&event, unsigned(count), const_cast<uint8_t*>(bytes));
        return send(event) ? MidiLongSend::sent : MidiLongSend::failed;
    }

private:
    bool send(snd_seq_event_t& event)
    {
        snd_seq_ev_set_source(&event, port_);
        // Addressed to whoever subscribes to our port, which includes the device that open()
        // connected, and sent directly, past the sequencer's queues.
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        return snd_seq_event_output_direct(sequencer_.handle, &event) >= 0;
    }

    Sequencer sequencer_;
    int port_ = -1;
    snd_midi_event_t* encoder_ = nullptr;
};

class AlsaMidiBackend final : public MidiBackend
{
public:
    std::vector<std::string> sources() override { return midiPortNames(listPorts(kSourceCapability), "MIDIIN"); }
    std::vector<std::string> destinations() override
    {
        return midiPortNames(listPorts(kDestinationCapability), "MIDIOUT");
    }

    std::unique_ptr<MidiInput> openInput(uint32_t index, MidiInputHandler& handler) override
    {
        // Listed again at each open, so the index counts in the ports present now; one past the
        // end gives null.
        const std::vector<MidiEndpoint> endpoints = listPorts(kSourceCapability);
        if (index >= endpoints.size())
            return nullptr;
        auto input = std::make_unique<AlsaInput>(handler);
        if (!input->open(endpoints[index]))
            return nullptr;
        return input;
    }

    std::unique_ptr<MidiOutput> openOutput(uint32_t index) override
    {
        const std::vector<MidiEndpoint> endpoints = listPorts(kDestinationCapability);
        if (index >= endpoints.size())
            return nullptr;
        auto output = std::make_unique<AlsaOutput>();
        if (!output->open(endpoints[index]))
            return nullptr;
        return output;
    }
};

} // namespace

std::shared_ptr<MidiBackend> makeAlsaMidiBackend() { return std::make_shared<AlsaMidiBackend>(); }

} // namespace Platform
