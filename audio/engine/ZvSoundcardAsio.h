// ZvSoundcardAsio: the back end over an ASIO-shaped driver, reached through ZvAsioHost. The
// driver is the audio clock: it calls back once per half buffer and the back end hands the
// driver's own half buffers to the delegate without copying. The callbacks carry no context,
// so one back end at a time is current (a process-wide pointer). Owned by the soundcard unit;
// controlled on the GUI thread, rendered on the driver's thread.
#pragma once

#include "audio/engine/ZvSoundcard.h"
#include "platform/PlatformAsioDriver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Zelvora::Soundcard {

class ZvSoundcardAsio : public ZvSoundcard
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSoundcardAsio", &ZvSoundcard::classRecord};
    const CLASSINFO* classInfo() const override;

    // Start-up and teardown: the driver list is made (by loading the driver with the empty
    // name, which matches none) unless it exists, and destroyed.
    static void initializeStatics();
    static void releaseStatics();

    // {name: {"DriverName": name, "DriverID": name, "DriverType": 128}} for every listed driver;
    // empty without a list or without drivers.
    static ZvObjectPtr<ZvDictionary> availableDevices();

    static ZvSoundcardAsio* alloc();
    // Loads and initialises the driver that "DriverID" names, with `ownerWindow` as its system
    // reference, and creates its buffers. Each failure writes one console-log line and answers
    // null (the object is released). The back end is stopped.
    ZvSoundcardAsio* initWithDevice(const ZvDictionary* device, int64_t ownerWindow);
    static ZvObjectPtr<ZvSoundcard> soundcardWithDescription(const ZvDictionary* device, int64_t ownerWindow);

    // The current back end (borrowed), or null.
    static ZvSoundcardAsio* current() noexcept;

    ZvObjectPtr<ZvDictionary> deviceDictionary() override;
    bool start() override;
    void stop() override;
    bool isRunning() override;
    // One rate: the driver's.
    ZvObjectPtr<ZvArray> availableSampleRates() override;
    uint32_t sampleRate() override;
    // Always false: the driver owns its rate.
    bool setSampleRate(uint32_t rate) override;
    // The driver's, asked each time; 0 (logged) when it does not answer.
    uint32_t maximumBufferFrames() override;
    uint32_t minimumBufferFrames() override;
    // The driver's preferred size, fixed for the back end's life.
    uint32_t bufferFrames() override;
    // Always false.
    bool setBufferFrames(uint32_t frames) override;
    // One record per channel; the data pointers follow the driver's halves at every switch.
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers() override;
    void outputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() override;
    void inputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;
    void showControlPanel() override;
    void setRunning(bool running) override;

    // The description of one channel: `base` with one channel and the layout of `sampleType`.
    static void channelFormat(const Audio::ZvStreamDescription& base, int32_t sampleType,
                              Audio::ZvStreamDescription* description) noexcept;

    // The driver's callbacks (driver thread). bufferSwitch and bufferSwitchTimeInfo allocate
    // nothing and log nothing themselves: their console lines go through a reporter thread.
    static void bufferSwitch(int32_t index, int32_t directProcess) noexcept;
    static void sampleRateDidChange(double rate) noexcept;
    static int32_t asioMessage(int32_t selector, int32_t value, void* message, double* option) noexcept;
    static Platform::AsioTimeInfo* bufferSwitchTimeInfo(Platform::AsioTimeInfo* time, int32_t index,
                                                        int32_t directProcess) noexcept;

    ~ZvSoundcardAsio() override;

protected:
    ZvSoundcardAsio() = default;

private:
    // Points the lists' records at the current half and renders (driver thread).
    void dispatchBuffers() noexcept;
    // Fills `description` for the channel at `position` in the record order, if there is one.
    void channelFormatAt(uint32_t position, Audio::ZvStreamDescription* description) const noexcept;
    void startReporter();
    void stopReporter();

    std::vector<Platform::AsioBufferInfo> bufferInfos_;   // outputs first, then inputs
    std::vector<Platform::AsioChannelInfo> channelInfos_; // same order
    int32_t inputChannels_ = 0;
    int32_t outputChannels_ = 0;
    int32_t bufferFrames_ = 0;
    Audio::ZvStreamDescription outputBase_{};
    Audio::ZvStreamDescription inputBase_{};
    ZvObjectPtr<Audio::ZvAudioBuffers> outputList_;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputList_;
    bool outputReady_ = false;
    std::atomic<int32_t> halfIndex_{0};
    // Set before the driver stops and cleared only after soundcardDidStart, so that no render
    // happens outside a started stream.
    std::atomic<bool> stopped_{true};
    bool ownsDriver_ = false;   // this back end loaded the driver it will dispose of

    // Writes the console lines the driver thread leaves in the report mask.
    std::thread reporter_;
    std::mutex reporterMutex_;
    std::condition_variable reporterWake_;
    bool reporterQuit_ = false;
};

} // namespace Zelvora::Soundcard
