// ZvSeratoDecoder: absolute position from the signal of a Serato control vinyl or CD. The
// deck's timecode engine gives the speed; this gives the position. One bit per carrier cycle
// comes from the amplitude of successive cycles; the last 26 bits are looked up in the sorted
// position tables. The audio thread only appends samples to a ring (pushAudio); a worker owned
// by the decoder drains it and does the searching, so no table search runs on the audio thread.
// The deck owns one while its format is 30 or 31, and starts and stops the worker under its
// hardware lock.
//
//     auto decoder = ZvSeratoDecoder::create(); decoder->setSampleRate(44100);
//     decoder->setMode(false); decoder->startThread();
//     decoder->pushAudio(samples, n, speed); ... decoder->position(); decoder->stopThread();
#pragma once

#include "foundation/ZvObject.h"
#include "plugins/vinyl/decoders/ZvPositionTables.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Zelvora::Vinyl {

class ZvSeratoDecoder : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSeratoDecoder", &ZvObject::classRecord};

    // One ring entry: the sign of the deck's speed when the sample was pushed, and the sample.
    struct AUDIODATA
    {
        int8_t direction;
        float sample;
    };

    static constexpr int32_t kRingSize = 4096;
    // The worker stays this many entries behind the writer.
    static constexpr int32_t kReadLag = 64;
    // More pending entries than this are dropped.
    static constexpr int32_t kMaxBacklog = 2048;
    static constexpr int32_t kRegisterBits = 26;
    static constexpr uint32_t kKeyMask = 0x3FFFFF0;

    // A decoder with an empty ring; follow with setSampleRate. `tables` must outlive it.
    static ZvObjectPtr<ZvSeratoDecoder> create(const ZvPositionTableProvider& tables = ZvShippedPositionTables());

    // Sizes the ring and records the rate. Not while the worker runs.
    ZvSeratoDecoder* setSampleRate(uint32_t rate);
    uint32_t sampleRateHz() const noexcept;
    void setMode(bool cd) noexcept { cdMode_ = cd; }
    bool cdMode() const noexcept { return cdMode_; }

    // Starts the worker; true once it runs (at once when it already does). False when the
    // system refuses the thread or it has not started within a second.
    bool startThread();
    // Stops and joins the worker and clears the ring positions. True.
    bool stopThread();
    bool isRunning() const noexcept { return running_.load(std::memory_order_acquire); }

    // Audio thread: appends the samples with the speed's direction. False at once, writing
    // nothing, when the worker is not running; else whether a position is valid.
    bool pushAudio(const float* samples, int32_t count, float speed) noexcept;
    // The last accepted position in milliseconds; safe on any thread.
    int32_t position() const noexcept { return position_.load(std::memory_order_relaxed); }
    bool isValid() const noexcept { return valid_.load(std::memory_order_relaxed); }

    // ---- The worker's steps, public so that tests drive them without a thread.
    // One pass over the ring: decodes what lies more than kReadLag entries behind the writer.
    // Answers the entries decoded, 0 when there was too little, -1 when the backlog was dropped.
    int32_t drainPending() noexcept;
    void decodeBits(const AUDIODATA* entries, int32_t count) noexcept;
    // The position of a code in the table for the mode, family and direction, or -1.
    int32_t lookupPosition(uint32_t code, int32_t family) const noexcept;
    // lookupPosition of the code and of its shifts by 1 to 3, each hit moved back by its shift.
    int32_t lookupShifted(uint32_t code, int32_t family) const noexcept;
    // Lets pushAudio accept samples without a worker, so that a test drains by hand.
    void acceptPushesWithoutWorker(bool on) noexcept { running_.store(on, std::memory_order_release); }

    // Read access for tests.
    int64_t writePosition() const noexcept { return writePosition_.load(std::memory_order_acquire); }
    int64_t readPosition() const noexcept { return readPosition_.load(std::memory_order_acquire); }
    int32_t cycleCount() const noexcept { return cycleCount_; }
    int32_t hitCount() const noexcept { return hitCount_; }
    int32_t missCount() const noexcept { return missCount_; }
    int32_t bit() const noexcept { return bit_; }
    uint32_t shiftRegister() const noexcept { return shiftRegister_; }
    float polarity() const noexcept { return polarity_; }
    int32_t sideCount() const noexcept { return sideCount_; }

    const CLASSINFO* classInfo() const override;

private:
    explicit ZvSeratoDecoder(const ZvPositionTableProvider& tables);
    ~ZvSeratoDecoder() override;

    void threadMain();
    // Restarts the cycle count and with it the register's bits of this pass.
    void restartCycles() noexcept;
    int32_t longestCycleSamples() const noexcept;
    void applyCdRule() noexcept;
    void applyVinylRule() noexcept;

    // CD mode: a place on the disc that the register has agreed with cycle by cycle. The CD's
    // keys repeat all over the disc, so every place a key names is followed; a place is
    // accepted once the history it agreed with is long enough to exist nowhere else.
    struct CdTrack
    {
        int32_t family;        // 1 or 2
        int32_t entryPosition; // table position of the entry the next lookup must find again
        int32_t shift;         // the register shift that found it
        int32_t advances;      // entries followed since the track began, each four cycles on
        int32_t hits;          // cycles it agreed with
        int32_t extraHistory;  // the current entry's need beyond its key
        bool locked;           // the track of the accepted position
    };
    static constexpr int32_t kMaxCdTracks = 32;

    const ZvPositionTableProvider& tables_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex startMutex_;
    std::condition_variable started_;
    bool startWanted_ = false;
    std::vector<AUDIODATA> ring_;
    // Each position is written by one side only: the writer by the audio thread, the reader by
    // the worker (which on overrun skips up to the writer instead of zeroing it).
    std::atomic<int64_t> writePosition_{0};
    std::atomic<int64_t> readPosition_{0};
    bool cdMode_ = false;
    std::atomic<float> lastSpeed_{0.0f};
    float maxSample_ = 0.0f;
    float minSample_ = 0.0f;
    float previousSample_ = 0.0f;
    float previousAmplitude_ = 0.0f;
    int32_t cycleCount_ = 0;
    int32_t bit_ = 0;
    uint32_t shiftRegister_ = 0;
    // Bits decided since the cycle count last restarted; the older ones belong to another pass.
    int32_t registerBits_ = 0;
    bool bitOfThisPass_ = false;
    int32_t samplesInCycle_ = 0;
    std::array<CdTrack, kMaxCdTracks> cdTracks_{};
    int32_t cdTrackCount_ = 0;
    int32_t hitCount_ = 0;
    int32_t sideCount_ = 0;
    int32_t lastPosition1_ = 0;
    int32_t lastPosition2_ = 0;
    int32_t missCount_ = 0;
    std::atomic<int32_t> position_{0};
    float polarity_ = -1.0f;
    int32_t direction_ = 0;
    float sampleRateKHz_ = 0.0f;
    std::atomic<bool> valid_{false};
};

} // namespace Zelvora::Vinyl
