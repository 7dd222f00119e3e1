// ZvSoundcardSerato: the back end over the Serato SL1 USB interface (two stereo inputs, line or
// phono, two stereo outputs, 44100 Hz 16-bit), talking to its pipes through the current
// Platform::SL1Transport. Its own time-critical I/O thread reads the input transfers, renders,
// and writes output transfers of the same sizes, so the device's clock paces the engine; a
// one-sample stretch or squeeze per block absorbs the difference between the frames the device
// delivered and the block size. Owned by the soundcard unit, controlled on the GUI thread.
#pragma once

#include "audio/engine/ZvSoundcard.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Platform {
class SL1Transport;
}

namespace Zelvora::Soundcard {

class ZvSoundcardSerato : public ZvSoundcard, public Threads::ZvThreadDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSoundcardSerato", &ZvSoundcard::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kMinimumFrames = 88;    // 2 ms
    static constexpr uint32_t kMaximumFrames = 882;   // 20 ms
    // The frames in one millisecond, as the device's driver computes it: 44.1 in single
    // precision, used in double.
    static constexpr double kFramesPerMillisecond = 44.099998474121094;
    static constexpr uint32_t kListFrames = 16384;
    static constexpr uint32_t kReadBytes = 9400;
    static constexpr uint32_t kPacketBufferBytes = 9472;
    // Control codes of the device's pipes.
    static constexpr uint32_t kControlConfigureRead = 2244612;
    static constexpr uint32_t kControlStartRead = 2244620;
    static constexpr uint32_t kControlConfigureWrite = 2261000;

    // The entries of every SL1 the transport finds: for the n-th, its line inputs (ID "%03d" of
    // n) and its phono inputs (n + 100).
    static ZvObjectPtr<ZvDictionary> availableDevices();
    // The device name of input number c ("Serato SL1[cd inputs]", "Serato SL1[phono
    // inputs](%d)", ...).
    static ZvObjectPtr<ZvString> nameForInput(int32_t input);
    // The transport's device path of the n-th SL1, or null.
    static ZvObjectPtr<ZvString> devicePathForIndex(int32_t index);

    static ZvSoundcardSerato* alloc();
    // Reads the input number from "DriverID" and finds its device; null (released) without a
    // dictionary or without that device. The pipes stay closed until start.
    ZvSoundcardSerato* initWithDevice(const ZvDictionary* device);
    static ZvObjectPtr<ZvSoundcard> soundcardWithDescription(const ZvDictionary* device);

    ZvObjectPtr<ZvDictionary> deviceDictionary() override;
    // Opens and configures the pipes and starts the I/O thread; false (stopped) when the
    // transport cannot drive the device, a pipe does not open or a request is not answered.
    bool start() override;
    // Ends the I/O thread, closes the pipes, then soundcardDidStop (also when stopped).
    void stop() override;
    bool isRunning() override;
    ZvObjectPtr<ZvArray> availableSampleRates() override;
    uint32_t sampleRate() override;
    // Always false: the device runs at 44100 Hz.
    bool setSampleRate(uint32_t rate) override;
    uint32_t maximumBufferFrames() override;
    uint32_t minimumBufferFrames() override;
    uint32_t bufferFrames() override;
    // Clamps to [88, 882] and rounds to whole milliseconds; restarts a running device.
    bool setBufferFrames(uint32_t frames) override;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers() override;
    void outputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() override;
    void inputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;

    // Stretches (d > 0) or squeezes (d < 0) the block of `frames` 16-bit samples by one sample
    // with the crossfade window; reads and writes s[frames] when stretching. Audio thread safe.
    static void adjustBlockByOneSample(int16_t* samples, int32_t d, uint32_t frames, const float* window) noexcept;
    // Fills `window` with the crossfade for `frames` frames.
    static void makeWindow(float* window, uint32_t frames) noexcept;
    // The buffer length in milliseconds for a frame count, and the frame count for a length.
    static uint32_t millisecondsForFrames(uint32_t frames) noexcept;
    static uint32_t framesForMilliseconds(uint32_t milliseconds) noexcept;

    // ZvThreadDelegate: the I/O thread.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }

    ~ZvSoundcardSerato() override;

protected:
    ZvSoundcardSerato() = default;

private:
    static constexpr int kPipeCount = 7;

    // The configuration of `start` after the pipes are open; false when a request was not
    // answered in time.
    bool configurePipes();
    void closePipes();
    // One round of the I/O thread (audio thread).
    void runOnce() noexcept;
    // Copies an input transfer's frames into two records; answers the frames (audio thread).
    uint32_t readTransfer(const uint8_t* transfer, int32_t bytes, int16_t* first, int16_t* second) noexcept;
    // Builds an output transfer with the input transfer's packet sizes; answers its bytes.
    int32_t writeTransfer(const uint8_t* input, int32_t bytes, uint8_t* output, const int16_t* first,
                          const int16_t* second) noexcept;

    Platform::SL1Transport* transport_ = nullptr;
    uint32_t milliseconds_ = 10;
    uint32_t frames_ = 441;
    int32_t input_ = -1;
    Audio::ZvStreamDescription inputDescription_{};
    Audio::ZvStreamDescription outputDescription_{};
    ZvObjectPtr<Audio::ZvAudioBuffers> inputList_;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputList_;
    std::array<float, kMaximumFrames> window_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> threadStarted_{false};
    ZvObjectPtr<Threads::ZvThread> thread_;
    std::array<std::string, kPipeCount> pipePaths_;
    std::array<bool, kPipeCount> pipeOpen_{};
    // Parameter blocks of the control requests (32-bit little-endian words).
    std::array<uint8_t, 16> block1_{}, block4_{};
    std::array<uint8_t, 8> block2_{}, block3_{}, block5_{};
    // Input transfers A, B and the third stream, and the output transfers A and B.
    std::array<std::array<uint8_t, kPacketBufferBytes>, 3> inputTransfers_{};
    std::array<int32_t, 3> inputBytes_{};
    std::array<std::array<uint8_t, kPacketBufferBytes>, 2> outputTransfers_{};
    std::array<uint8_t, 64> controlReply_{};
};

} // namespace Zelvora::Soundcard
