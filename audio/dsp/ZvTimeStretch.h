// The two time stretchers of a deck: ZvTimeStretch (standard quality: 2816-point frames, one
// hop of 938 frames) and ZvHqTimeStretch (high quality: 3072-point frames, a hop of 768 frames
// that drops to 128 for eleven steps after a transient, so that attacks stay sharp). Owned by
// a deck player (one of each per deck) or the raw sample writer; made off the audio thread,
// then run by one thread at a time (see ZvTimeStretchBase).
#pragma once

#include "audio/dsp/ZvTimeStretchBase.h"

#include <cstdint>

namespace Zelvora::Dsp {

class ZvTimeStretch : public ZvTimeStretchBase
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTimeStretch", &ZvTimeStretchBase::classRecord};
    const CLASSINFO* classInfo() const override;

    static ZvTimeStretch* alloc();
    // alloc + initWithFormat; null when that fails.
    static ZvObjectPtr<ZvTimeStretch> timeStretchWithFormat(const Audio::ZvStreamDescription& format);

    ZvTimeStretch* initWithFormat(const Audio::ZvStreamDescription& format) noexcept override;

protected:
    ZvTimeStretch() = default;
};

class ZvHqTimeStretch : public ZvTimeStretchBase
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvHqTimeStretch", &ZvTimeStretchBase::classRecord};
    const CLASSINFO* classInfo() const override;

    static ZvHqTimeStretch* alloc();
    // alloc + initWithFormat; null when that fails.
    static ZvObjectPtr<ZvHqTimeStretch> timeStretchWithFormat(const Audio::ZvStreamDescription& format);

    ZvHqTimeStretch* initWithFormat(const Audio::ZvStreamDescription& format) noexcept override;
    // Also returns to the long hop and clears the transient countdown.
    void reset() noexcept override;

    // The transient test over all channels, between trackPeaks and transposeChannels. Skipped
    // at speed 1 without transposition, where the signal passes unchanged. A transient seen
    // with the long hop starts the countdown that switches to the short hop at the end of the
    // step. Processing thread.
    void lockPhases() noexcept;

    // 0 for the long hop, 1 for the short one.
    int32_t hopMode() const noexcept { return hopMode_; }
    // Steps left in the short hop mode (12 right after a transient was seen).
    int32_t transientCountdown() const noexcept { return countdown_; }

protected:
    ZvHqTimeStretch() = default;

    void testTransients() noexcept override;
    void finishStep() noexcept override;

private:
    int32_t countdown_ = 0;
};

} // namespace Zelvora::Dsp
