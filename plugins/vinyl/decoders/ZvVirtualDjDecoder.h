// ZvVirtualDjDecoder: absolute position from the signal of a VirtualDJ control record. One bit
// per half cycle comes from the amplitude of successive peaks and troughs; the last 16 of each
// kind make a 32-bit code looked up in the sorted position tables. Runs on the audio thread
// inside the deck's processing, under the hardware lock; the deck creates it for format 40.
//
//     auto decoder = ZvVirtualDjDecoder::create(); decoder->setSampleRate(44100);
//     decoder->decode(samples, n, speed); decoder->position();
#pragma once

#include "foundation/ZvObject.h"
#include "plugins/vinyl/decoders/ZvPositionTables.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::Vinyl {

class ZvVirtualDjDecoder : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvVirtualDjDecoder", &ZvObject::classRecord};

    static constexpr int32_t kHalfCyclesNeeded = 32;

    // All fields zero, polarity -1. `tables` must outlive the decoder.
    static ZvObjectPtr<ZvVirtualDjDecoder> create(const ZvPositionTableProvider& tables = ZvShippedPositionTables());

    virtual ZvVirtualDjDecoder* setSampleRate(uint32_t rate);
    uint32_t sampleRateHz() const noexcept;
    int32_t position() const noexcept { return position_.load(std::memory_order_relaxed); }

    // Audio thread: decodes the samples, overwriting them with the direction- and
    // polarity-adjusted values. False when the polarity check fired in this call.
    bool decode(float* samples, int32_t count, float speed) noexcept;
    // The position of the code in the table for the current direction, or -1.
    int32_t lookupPosition(uint32_t code) const noexcept;

    // Read access for tests.
    int32_t halfCycleCount() const noexcept { return halfCycleCount_; }
    int32_t hitCount() const noexcept { return hitCount_; }
    int32_t missCount() const noexcept { return missCount_; }
    uint32_t peakRegister() const noexcept { return peakRegister_; }
    uint32_t troughRegister() const noexcept { return troughRegister_; }
    float polarity() const noexcept { return polarity_; }
    int32_t direction() const noexcept { return direction_; }

    const CLASSINFO* classInfo() const override;

private:
    explicit ZvVirtualDjDecoder(const ZvPositionTableProvider& tables) : tables_(tables) {}
    ~ZvVirtualDjDecoder() override = default;

    // The bit a half cycle gives from its extreme against the previous one's.
    static int32_t decideBit(float ratio, int32_t previousBit) noexcept;
    bool lookupAndCount(float speed) noexcept;

    const ZvPositionTableProvider& tables_;
    float peak_ = 0.0f;
    float previousPeak_ = 0.0f;
    float trough_ = 0.0f;
    float previousTrough_ = 0.0f;
    float previousSample_ = 0.0f;
    int32_t halfCycleCount_ = 0;
    int32_t troughBit_ = 0;
    int32_t peakBit_ = 0;
    uint32_t troughRegister_ = 0;
    uint32_t peakRegister_ = 0;
    int32_t hitCount_ = 0;
    int32_t lastLookup_ = 0;
    int32_t lastAccepted_ = 0;
    int32_t missCount_ = 0;
    // Read by the deck; written only here.
    std::atomic<int32_t> position_{0};
    float polarity_ = -1.0f;
    int32_t direction_ = 0;
    float sampleRateKHz_ = 0.0f;
};

} // namespace Zelvora::Vinyl
