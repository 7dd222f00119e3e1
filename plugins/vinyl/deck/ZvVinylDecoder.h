// ZvVinylDecoder: one deck's vinyl input. It holds the deck's input settings, owns its timecode
// engine and, for the Serato and VirtualDJ formats, an absolute decoder, and turns each buffer
// of the deck's stereo input into a speed packet per 64 samples, occasional position jumps and
// library browsing by needle zones. The audio side keeps three (decks 0-2): `process` runs on
// the audio thread under the audio side's lock (taken there with a try), `init`, `setFormat`,
// `reset` and the settings fields change on the GUI thread under the same lock, and
// `loadSelectedTrack` runs on the GUI thread's tick without it.
#pragma once

#include "contract/ZvGraphElements.h"
#include "contract/ZvLibraryIds.h"
#include "plugins/vinyl/decoders/ZvSeratoDecoder.h"
#include "plugins/vinyl/decoders/ZvVinylFormats.h"
#include "plugins/vinyl/decoders/ZvVirtualDjDecoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ZvInputHost;

namespace Zelvora::AudioUnit {
class ZvAudioUnit;
}

namespace Zelvora::Timecode {
class TimecodeEngine;
}

namespace Zelvora::Vinyl {

inline constexpr int32_t kVinylBlockFrames = 64;
inline constexpr float kPreAmpBoost = 56.23413251903491f; // 10^1.75

class ZvVinylDecoder
{
public:
    ZvVinylDecoder();
    virtual ~ZvVinylDecoder();
    ZvVinylDecoder(const ZvVinylDecoder&) = delete;
    ZvVinylDecoder& operator=(const ZvVinylDecoder&) = delete;

    // (Re)builds the record for a buffer size and rate: a new engine and buffers, runtime state
    // cleared, the format applied. `frameCount` is the most frames one process call carries.
    // GUI thread, under the audio side's lock. `tables` serve the absolute decoders.
    void init(int32_t frameCount, int32_t sampleRate, ZvInputHost* host,
              const ZvPositionTableProvider& tables = ZvShippedPositionTables());
    // Clears the runtime state, as when the deck's input changes.
    void reset();
    // Applies `format` and the settings to the engine and the format's fields.
    void setFormat();

    // Audio thread: one buffer of the deck's two input channels; `deck` is the deck's
    // controller. Allocates nothing; at most the init's frame count.
    void process(AudioUnit::ZvAudioUnit* deck, const float* first, const float* second, uint32_t frameCount,
                 int32_t deckIndex) noexcept;
    // GUI thread: schedules the library steps the needle asked for, then a due track load.
    void loadSelectedTrack(int32_t deckIndex);

    // ---- Settings (GUI thread, under the audio side's lock).
    float turntableSpeed = 33.3f;
    int32_t startOffsetSeconds = 0;
    int32_t format = kVinylFormatDefault;
    std::atomic<bool> timecodeOn{false};
    std::atomic<bool> absoluteMode{false};
    float preAmp = 1.0f;
    float gain = 1.0f;
    float balance = 0.0f;
    float thresholdDb = -80.0f;

    // ---- Read by the settings window and tests.
    float levelA() const noexcept { return levelA_.load(std::memory_order_relaxed); }
    float levelB() const noexcept { return levelB_.load(std::memory_order_relaxed); }
    float qualityLevel() const noexcept { return qualityLevel_; }
    // The last buffer's gated speed, published for the GUI thread.
    float speed() const noexcept { return shownSpeed_.load(std::memory_order_relaxed); }
    // The engine's absolute-decoding figure after the last buffer (-1 when it has none).
    double absoluteValue() const noexcept { return absoluteValue_.load(std::memory_order_relaxed); }
    double speedFactor() const noexcept { return speedFactor_; }
    bool swapChannels() const noexcept { return swapChannels_; }
    float meterGainA() const noexcept { return meterGainA_; }
    float meterGainB() const noexcept { return meterGainB_; }
    int32_t forwardZone() const noexcept { return forwardZone_; }
    int32_t backZone() const noexcept { return backZone_; }
    int32_t loadLimit() const noexcept { return loadLimit_; }
    int32_t zoneThreshold() const noexcept { return zoneThreshold_; }
    int32_t zoneState() const noexcept { return zoneState_; }
    int32_t pendingCount() const noexcept { return pendingCount_; }
    int32_t settleBlocks() const noexcept { return settleBlocks_; }
    int32_t silenceCount() const noexcept { return silenceCount_; }
    bool loadPending() const noexcept { return loadPending_.load(std::memory_order_acquire); }
    bool browseArmed() const noexcept { return browseArmed_.load(std::memory_order_relaxed); }
    int32_t pendingTrackSteps() const noexcept { return pendingTrackSteps_.load(std::memory_order_acquire); }
    ZvSeratoDecoder* seratoDecoder() const noexcept { return seratoDecoder_.get(); }
    ZvVirtualDjDecoder* virtualDjDecoder() const noexcept { return virtualDjDecoder_.get(); }
    Timecode::TimecodeEngine* engine() const noexcept { return engine_; }
    const float* channelA() const noexcept { return channelA_.get(); }
    const float* channelB() const noexcept { return channelB_.get(); }

protected:
    // The engine call, a seam for tests that script its results.
    virtual void runEngine(const float* left, const float* right, int32_t frames, double* speeds, double* qualities,
                           double* positions, int32_t* resultCount) noexcept;

private:
    struct AlignedFree
    {
        void operator()(float* block) const noexcept;
    };
    using AlignedFloats = std::unique_ptr<float[], AlignedFree>;

    void releaseEngine() noexcept;
    void applyFormatRow(const ZvVinylFormat& row);
    void stopSerato();
    void handOffToDecoder(float* samples, int32_t count, double speed) noexcept;
    int32_t currentReading(int32_t total) const noexcept;
    void runZones(int32_t reading) noexcept;
    void sendPosition(AudioUnit::ZvAudioUnit* deck) noexcept;

    ZvInputHost* host_ = nullptr;
    const ZvPositionTableProvider* tables_ = &ZvShippedPositionTables();
    float sampleRateKHz_ = 0.0f;
    int32_t sampleRate_ = 0;
    float qualityLevel_ = 0.0f;
    float qualityCoefficient_ = 0.0f;
    std::atomic<float> levelA_{0.0f};
    std::atomic<float> levelB_{0.0f};
    float levelCoefficient_ = 0.0f;
    Timecode::TimecodeEngine* engine_ = nullptr;
    std::vector<double> blockSpeeds_;
    std::vector<double> blockQualities_;
    std::vector<double> blockPositions_;
    AlignedFloats channelA_;
    AlignedFloats channelB_;
    int32_t frameCapacity_ = 0;
    double speedFactor_ = 1.0;
    bool swapChannels_ = false;
    float pendingA_[kVinylBlockFrames] = {};
    float pendingB_[kVinylBlockFrames] = {};
    float meterGainA_ = 3.0f;
    float meterGainB_ = 3.0f;
    int32_t pendingCount_ = 0;
    int32_t blockCapacity_ = 0;
    int32_t zoneCounter_ = 0;
    float speed_ = 0.0f;
    std::atomic<float> shownSpeed_{0.0f};
    std::atomic<double> absoluteValue_{-1.0};
    float previousSpeed_ = 0.0f;
    float lastOutputSpeed_ = 0.0f;
    int32_t readings_[2] = {0, 0};
    int32_t readingIndex_ = 0;
    int32_t settleBlocks_ = 0;
    int32_t candidatePosition_ = 0;
    bool positionSent_ = false;
    int32_t loadLimit_ = 0;
    int32_t forwardZone_ = 0;
    int32_t backZone_ = 0;
    int32_t previousCandidate_ = 0;
    int32_t zoneState_ = 0;
    int32_t silenceCount_ = 0;
    int32_t zoneThreshold_ = 20;
    std::atomic<bool> browseArmed_{false};
    std::atomic<bool> loadPending_{false};
    // Library steps the needle asked for, scheduled by the GUI thread's tick: the library's
    // event list may allocate, so the audio thread only counts them.
    std::atomic<int32_t> pendingTrackSteps_{0};
    ZvObjectPtr<ZvSeratoDecoder> seratoDecoder_;
    ZvObjectPtr<ZvVirtualDjDecoder> virtualDjDecoder_;
};

} // namespace Zelvora::Vinyl
