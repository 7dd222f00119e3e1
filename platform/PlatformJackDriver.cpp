/*
 * Presents a JACK client as an ASIO driver with two float inputs and two float outputs. The host
 * calls init, createBuffers and start, later stop and disposeBuffers; between start and stop
 * JACK's real-time thread runs process(), which copies inputs into one half of the double buffers,
 * calls the host and copies that half to the output ports. The channel list and its memory change
 * only while the client is inactive, so the real-time thread reads them without a lock. What both
 * sides touch during a run, the running flag, position and time stamp, is atomic.
 */
#include "platform/PlatformJackDriver.h"

#include <jack/jack.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Platform {

namespace {

// The port arrays, both name tables and the range checks on channel numbers all use this count, so
// a change needs matching names in both tables.
constexpr int32_t kJackChannels = 2;
constexpr const char* kInputPortNames[kJackChannels] = {"in_1", "in_2"};
constexpr const char* kOutputPortNames[kJackChannels] = {"out_1", "out_2"};

class JackAsioDriver final : public AsioUnknownObject<AsioDriver>
{
public:
    JackAsioDriver() : AsioUnknownObject<AsioDriver>(kJackAsioDriverClassId)
    {
        copyAsioText(error_, sizeof error_, "No error");
    }

    ~JackAsioDriver() override
    {
        if (client_) {
            // Deactivating first ends the process callbacks, which hold a raw pointer to this
            // object, before any member is destroyed.
            if (active_)
                jack_deactivate(client_);
            jack_client_close(client_);
        }
    }

    bool init(int64_t) noexcept override
    {
        // A second init keeps the client that is already open, so its ports are not registered
        // twice.
        if (client_)
            return true;
        jack_status_t status{};
        // No server of our own: a missing server is an error the user can see, not a surprise
        // process taking over the sound device.
        client_ = jack_client_open(kJackClientName, JackNoStartServer, &status);
        if (!client_) {
            copyAsioText(error_, sizeof error_, "The JACK server is not running");
            return false;
        }
        for (int32_t i = 0; i < kJackChannels; ++i) {
            inputPorts_[i] = jack_port_register(client_, kInputPortNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            outputPorts_[i] = jack_port_register(client_, kOutputPortNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!inputPorts_[i] || !outputPorts_[i]) {
                copyAsioText(error_, sizeof error_, "JACK refused the driver's ports");
                // Closing the client also drops the ports registered so far. With client_ null
                // again the other methods answer kAsioNotPresent or kAsioInvalidMode, and init may
                // be tried once more.
                jack_client_close(client_);
                client_ = nullptr;
                return false;
            }
        }
        // JACK takes these callbacks only while the client is inactive, so they are set here,
        // ahead of the jack_activate in start().
        jack_set_process_callback(client_, &JackAsioDriver::processEntry, this);
        jack_set_buffer_size_callback(client_, &JackAsioDriver::bufferSizeEntry, this);
        jack_set_sample_rate_callback(client_, &JackAsioDriver::sampleRateEntry, this);
        jack_on_shutdown(client_, &JackAsioDriver::shutdownEntry, this);
        frames_ = int32_t(jack_get_buffer_size(client_));
        rate_ = double(jack_get_sample_rate(client_));
        return true;
    }

    void driverName(char name[32]) noexcept override { copyAsioText(name, 32, "JACK"); }
    int32_t driverVersion() noexcept override { return 1; }
    // Hands out the text of the last failure; a later success does not reset it.
    void errorMessage(char text[124]) noexcept override { copyAsioText(text, 124, error_); }

    int32_t start() noexcept override
    {
        if (!client_ || channels_.empty())
            return kAsioInvalidMode;
        if (active_)
            return kAsioOk;
        // Position and half are reset before running_ is stored with release. The process thread
        // loads it with acquire, so a cycle that sees true also sees both resets.
        position_.store(0, std::memory_order_relaxed);
        index_ = 0;
        running_.store(true, std::memory_order_release);
        // process() can run before this call returns, which is why everything it reads is prepared
        // above. On failure running_ is taken back, so samplePosition does not claim a moving
        // clock.
        if (jack_activate(client_) != 0) {
            running_.store(false, std::memory_order_release);
            copyAsioText(error_, sizeof error_, "JACK refused to activate the driver");
            return kAsioHardwareFault;
        }
        active_ = true;
        // Must follow activation, since JACK connects only the ports of an active client.
        // Deactivation drops the connections, so each start makes them again.
        connectToPhysicalPorts();
        return kAsioOk;
    }

    int32_t stop() noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        // Cleared before the deactivation so that cycles starting from here on play silence and do
        // not call the host. Stopping an idle driver is answered with kAsioOk.
        running_.store(false, std::memory_order_release);
        // Deactivating waits for a process cycle under way, so no switch follows the answer.
        if (active_)
            jack_deactivate(client_);
        active_ = false;
        return kAsioOk;
    }

    int32_t channels(int32_t* inputs, int32_t* outputs) noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        if (inputs)
            *inputs = kJackChannels;
        if (outputs)
            *outputs = kJackChannels;
        return kAsioOk;
    }

    int32_t latencies(int32_t* input, int32_t* output) noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        // One period each way, taken from frames_, the size last fixed by init or createBuffers.
        if (input)
            *input = frames_;
        if (output)
            *output = frames_;
        return kAsioOk;
    }

    // The server sets the period: every size the host may ask for is that one.
    int32_t bufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        // Asked from the server and not taken from frames_, which describes the buffers already
        // made. A host that reacts to a size change thus learns the new period: at 256 frames it
        // gets 256 for all three sizes and a granularity of 0.
        int32_t frames = int32_t(jack_get_buffer_size(client_));
        if (minimum)
            *minimum = frames;
        if (maximum)
            *maximum = frames;
        if (preferred)
            *preferred = frames;
        if (granularity)
            *granularity = 0;
        return kAsioOk;
    }

    int32_t canSampleRate(double rate) noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        // The comparison is exact: with the server at 48000, a request for 48000.0 is accepted and
        // 44100.0 gets kAsioNoClock. setSampleRate relies on this and changes nothing.
        return rate == double(jack_get_sample_rate(client_)) ? kAsioOk : kAsioNoClock;
    }

    int32_t sampleRate(double* rate) noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        if (!rate)
            return kAsioInvalidParameter;
        *rate = double(jack_get_sample_rate(client_));
        return kAsioOk;
    }

    // The server's rate is the only one.
    int32_t setSampleRate(double rate) noexcept override { return canSampleRate(rate); }

    int32_t clockSources(AsioClockSource* sources, int32_t* count) noexcept override
    {
        // On entry *count is the room in the array, on return the number of entries filled, which
        // is 1. Its index 0 is the one setClockSource accepts.
        if (!sources || !count || *count < 1)
            return kAsioInvalidParameter;
        sources[0] = AsioClockSource{0, -1, 0, 1, {}};
        copyAsioText(sources[0].name, sizeof sources[0].name, "JACK server");
        *count = 1;
        return kAsioOk;
    }

    int32_t setClockSource(int32_t index) noexcept override { return index == 0 ? kAsioOk : kAsioInvalidParameter; }

    int32_t samplePosition(int64_t* position, int64_t* systemTime) noexcept override
    {
        if (!running_.load(std::memory_order_acquire))
            return kAsioNotAdvancing;
        // Frames completed since start: after three cycles of 256 it is 768. It moves at the end
        // of a cycle, so during the host's callback it is still the first frame of the current
        // period. Either pointer may be null.
        if (position)
            *position = position_.load(std::memory_order_acquire);
        if (systemTime)
            *systemTime = stamp_.load(std::memory_order_acquire);
        return kAsioOk;
    }

    int32_t channelInfo(AsioChannelInfo* info) noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        if (!info || info->channel < 0 || info->channel >= kJackChannels)
            return kAsioInvalidParameter;
        // A channel is active when createBuffers made a buffer for the same direction and number,
        // so before that and after disposeBuffers all of them are inactive.
        info->isActive = 0;
        for (const Channel& channel : channels_) {
            if (channel.isInput == (info->isInput != 0) && channel.number == info->channel)
                info->isActive = 1;
        }
        info->channelGroup = 0;
        info->sampleType = kAsioFloat32Lsb;
        copyAsioText(info->name, sizeof info->name,
                     info->isInput ? kInputPortNames[info->channel] : kOutputPortNames[info->channel]);
        return kAsioOk;
    }

    int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                          const AsioCallbacks* callbacks) noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        // Existing buffers have to be disposed of first, as the process thread and the host hold
        // pointers into them.
        if (active_ || !channels_.empty())
            return kAsioInvalidMode;
        if (!infos || count <= 0 || !callbacks || bufferSize != int32_t(jack_get_buffer_size(client_)))
            return kAsioInvalidParameter;
        // The whole request is checked before anything is allocated or written to infos, so a
        // refused call leaves the driver as it was.
        for (int32_t i = 0; i < count; ++i) {
            if (infos[i].channelNumber < 0 || infos[i].channelNumber >= kJackChannels)
                return kAsioInvalidParameter;
        }
        try {
            // One block holds two halves per channel, zeroed so that the first period carries no
            // stray samples. An exception must not leave this noexcept method, hence the catch,
            // which also empties both vectors so a later attempt is not refused.
            memory_.assign(size_t(count) * 2 * size_t(bufferSize), 0.0f);
            channels_.resize(size_t(count));
        } catch (const std::bad_alloc&) {
            memory_.clear();
            channels_.clear();
            return kAsioNoMemory;
        }
        for (int32_t i = 0; i < count; ++i) {
            Channel& channel = channels_[size_t(i)];
            channel.isInput = infos[i].isInput != 0;
            channel.number = infos[i].channelNumber;
            channel.port = channel.isInput ? inputPorts_[channel.number] : outputPorts_[channel.number];
            for (int half = 0; half < 2; ++half) {
                // Channel i, half h starts at (i * 2 + h) * bufferSize. With two channels of 256
                // frames the block has 1024 floats, and channel 1, half 1 starts at 768. The block
                // is not resized until disposeBuffers, so these pointers hold until then.
                channel.halves[half] = memory_.data() + (size_t(i) * 2 + size_t(half)) * size_t(bufferSize);
                infos[i].buffers[half] = channel.halves[half];
            }
        }
        frames_ = bufferSize;
        // Copied, so the host's structure need not outlive this call.
        callbacks_ = *callbacks;
        // The host has to provide both functions, say that it knows the time info question and
        // then answer it with 1. Otherwise process() uses the plain bufferSwitch.
        timeInfo_ = callbacks_.asioMessage && callbacks_.bufferSwitchTimeInfo &&
                    callbacks_.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                    callbacks_.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        return kAsioOk;
    }

    int32_t disposeBuffers() noexcept override
    {
        if (!client_)
            return kAsioNotPresent;
        // The process thread has to be out of the buffers before they are cleared, and stop()
        // waits for that.
        if (active_)
            stop();
        channels_.clear();
        memory_.clear();
        callbacks_ = AsioCallbacks{};
        return kAsioOk;
    }

    int32_t controlPanel() noexcept override { return kAsioNotPresent; }
    // Only the request to disable time code reading is accepted, which needs no work because
    // process() supplies no time code.
    int32_t future(int32_t selector, void*) noexcept override
    {
        return selector == kAsioFutureDisableTimeCodeRead ? kAsioOk : kAsioInvalidParameter;
    }
    // Outputs are copied out right after the switch, so the call is welcome but changes nothing.
    int32_t outputReady() noexcept override { return kAsioOk; }

private:
    struct Channel
    {
        bool isInput = false;
        int32_t number = 0;
        jack_port_t* port = nullptr;
        float* halves[2] = {nullptr, nullptr};
    };

    static int processEntry(jack_nframes_t frames, void* self) { return static_cast<JackAsioDriver*>(self)->process(frames); }
    static int bufferSizeEntry(jack_nframes_t frames, void* self)
    {
        static_cast<JackAsioDriver*>(self)->bufferSizeChanged(frames);
        return 0;
    }
    static int sampleRateEntry(jack_nframes_t rate, void* self)
    {
        static_cast<JackAsioDriver*>(self)->sampleRateChanged(rate);
        return 0;
    }
    static void shutdownEntry(void* self) { static_cast<JackAsioDriver*>(self)->serverGone(); }

    // JACK's real-time thread: no allocation, no lock.
    int process(jack_nframes_t frames) noexcept
    {
        // The size check also protects memory: each half holds frames_ samples, so copying a
        // longer period would run past its end. A silent cycle moves neither position_ nor index_.
        bool usable = running_.load(std::memory_order_acquire) && int32_t(frames) == frames_;
        if (!usable) {
            // A period of another size than the buffers (the server changed it) plays silence
            // until the host has made new buffers.
            for (int32_t i = 0; i < kJackChannels; ++i) {
                if (void* out = jack_port_get_buffer(outputPorts_[i], frames))
                    std::memset(out, 0, sizeof(float) * frames);
            }
            return 0;
        }
        // jack_get_time counts microseconds and the stamp is in nanoseconds, so 1500 becomes
        // 1500000. It is taken before the host is called, so that time info and samplePosition
        // agree on it.
        stamp_.store(int64_t(jack_get_time()) * 1000, std::memory_order_release);
        for (const Channel& channel : channels_) {
            if (channel.isInput) {
                // The port buffer is fetched anew in each cycle, as JACK may hand out a different
                // address every time.
                if (const void* in = jack_port_get_buffer(channel.port, frames))
                    std::memcpy(channel.halves[index_], in, sizeof(float) * frames);
            }
        }
        if (timeInfo_) {
            AsioTimeInfo time{};
            time.speed = 1.0;
            time.systemTime = stamp_.load(std::memory_order_relaxed);
            time.samplePosition = position_.load(std::memory_order_relaxed);
            time.sampleRate = rate_;
            time.flags = kAsioSystemTimeValid | kAsioSamplePositionValid;
            callbacks_.bufferSwitchTimeInfo(&time, index_, 1);
        } else if (callbacks_.bufferSwitch) {
            callbacks_.bufferSwitch(index_, 1);
        }
        // Our outputs, then silence on output ports the host made no buffer for.
        bool written[kJackChannels] = {false, false};
        for (const Channel& channel : channels_) {
            if (!channel.isInput) {
                if (void* out = jack_port_get_buffer(channel.port, frames)) {
                    // This is the half the host was just given, so its output must be complete
                    // when the callback returns.
                    std::memcpy(out, channel.halves[index_], sizeof(float) * frames);
                    written[channel.number] = true;
                }
            }
        }
        for (int32_t i = 0; i < kJackChannels; ++i) {
            if (!written[i]) {
                // JACK does not clear output buffers, so a port left unwritten would play whatever
                // its memory held.
                if (void* out = jack_port_get_buffer(outputPorts_[i], frames))
                    std::memset(out, 0, sizeof(float) * frames);
            }
        }
        position_.fetch_add(frames, std::memory_order_release);
        // Switches 0, 1, 0, 1 from cycle to cycle, leaving the host the half just played until the
        // next switch.
        index_ ^= 1;
        return 0;
    }

    void bufferSizeChanged(jack_nframes_t frames) noexcept
    {
        // Only tells the host. frames_ keeps the old size, so process() plays silence until the
        // host disposes of its buffers and creates new ones. Without buffers there is nothing to
        // redo, as createBuffers asks the server for the size itself.
        if (int32_t(frames) != frames_ && !channels_.empty() && callbacks_.asioMessage)
            callbacks_.asioMessage(kAsioBufferSizeChange, int32_t(frames), nullptr, nullptr);
    }

    void sampleRateChanged(jack_nframes_t rate) noexcept
    {
        // A notice that repeats the known rate is dropped, so the host hears only of real changes.
        if (double(rate) == rate_)
            return;
        rate_ = double(rate);
        if (callbacks_.sampleRateDidChange)
            callbacks_.sampleRateDidChange(rate_);
    }

    void serverGone() noexcept
    {
        // From here on samplePosition answers kAsioNotAdvancing; the host is then asked to reset
        // the driver.
        running_.store(false, std::memory_order_release);
        if (callbacks_.asioMessage)
            callbacks_.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }

    // Our outputs to the server's playback ports and its capture ports to our inputs, in order,
    // so that the program is heard without a patch bay. A refused connection is not an error.
    void connectToPhysicalPorts() noexcept
    {
        auto connect = [&](unsigned long flags, jack_port_t* const* ours, bool oursAreOutputs) {
            // The flags are seen from JACK's side: playback ports are inputs, so our outputs look
            // for JackPortIsInput. The list ends with a null pointer, so a device with one port
            // gets one connection, and it must be released with jack_free.
            const char** physical = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
            if (!physical)
                return;
            for (int32_t i = 0; i < kJackChannels && physical[i]; ++i) {
                // jack_connect takes the source port first, so the order of the arguments depends
                // on the direction.
                if (oursAreOutputs)
                    jack_connect(client_, jack_port_name(ours[i]), physical[i]);
                else
                    jack_connect(client_, physical[i], jack_port_name(ours[i]));
            }
            jack_free(physical);
        };
        connect(JackPortIsInput, outputPorts_, true);
        connect(JackPortIsOutput, inputPorts_, false);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* inputPorts_[kJackChannels] = {nullptr, nullptr};
    jack_port_t* outputPorts_[kJackChannels] = {nullptr, nullptr};
    std::vector<float> memory_;
    std::vector<Channel> channels_;
    AsioCallbacks callbacks_{};
    bool timeInfo_ = false;
    // Follows jack_activate and jack_deactivate and is used by the host's calls alone; the process
    // thread looks at running_ instead.
    bool active_ = false;
    // Frames in each buffer half. It deliberately does not follow the server's period while
    // buffers exist, since process() compares the two.
    int32_t frames_ = 0;
    double rate_ = 0.0;
    int index_ = 0;   // the process thread's own
    std::atomic<bool> running_{false};
    std::atomic<int64_t> position_{0};
    std::atomic<int64_t> stamp_{0};
    char error_[124] = {};
};

} // namespace

AsioDriver* createJackAsioDriver()
{
    // Gives null instead of throwing when memory runs out. The JACK server is not contacted until
    // init.
    return new (std::nothrow) JackAsioDriver;
}

} // namespace Platform
