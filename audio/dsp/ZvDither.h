// ZvDither: adds (or writes) a very low-level noise, about 1e-15 of full scale, to float
// samples so that silent or decaying signals never turn into denormals. One per stream
// description, owned by its user (the deck decode-ahead worker, the deck transports) and used
// by one thread; all instances share one process-wide random generator, advanced atomically.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDsp.h"
#include "audio/dsp/ZvStreamDescription.h"

#include <cstdint>

namespace Zelvora::Dsp {

class ZvDither : public ZvDsp
{
public:
    // The generator's state when the process starts; it is never reseeded.
    static constexpr uint32_t kRandomSeed = 3557;

    static ZvDither* alloc();
    ~ZvDither() override;

    // Allocates one record per channel of `format`, the quantiser scratch and the feed buffers
    // (8192 frames). Fails (releases itself, answers null) when memory cannot be had.
    virtual ZvDither* initWithFormat(const Audio::ZvStreamDescription& format) noexcept;

    static ZvObjectPtr<ZvDither> ditherWithFormat(const Audio::ZvStreamDescription& format);

    // Set: the noise is added to the samples. Clear (the start): it replaces them.
    void setAddMode(bool add) noexcept { addMode_ = add; }
    bool addMode() const noexcept { return addMode_; }

    // Dithers the first min(frames, 8192) float samples of each buffer of the list, buffer i
    // with channel i's quantiser state; buffers past the stream's channels are left alone.
    // Answers the frames done. Advances the shared generator by one step per sample, claimed
    // in one atomic update per call, so concurrent users never lose or share a value.
    // Audio thread safe: no allocation, no lock.
    uint32_t processInPlace(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept override;

    // The shared generator's state now (it moves on whenever any instance processes).
    static uint32_t randomState() noexcept;
    // The state `steps` steps after `state`, in O(log steps).
    static uint32_t advanceRandomState(uint32_t state, uint64_t steps) noexcept;
    // The random value the generator yields on reaching `state`: 15 bits.
    static uint32_t randomValue(uint32_t state) noexcept { return (state >> 16) & 0x7FFF; }

protected:
    ZvDither() = default;

private:
    struct ChannelState
    {
        int32_t previous;  // the last random value
        float first;       // quantisation error of the last sample
        float second;      // and of the one before
        int32_t sign;      // flips each time an exact zero is replaced
    };

    // Claims `count` consecutive steps of the shared generator and answers the state before them.
    static uint32_t claimRandomSteps(uint64_t count) noexcept;

    ChannelState* channels_ = nullptr;
    uint32_t channelCount_ = 0;
    int32_t* quantised_ = nullptr;  // the q values of the current buffer, 8192 of them
    bool addMode_ = false;
    // The previous call's output per position, fed back into the quantiser.
    ZvObjectPtr<Audio::ZvAudioBuffers> feedBuffers_;
};

} // namespace Zelvora::Dsp
