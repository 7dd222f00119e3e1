// ZvEncoderERaw: writes the program's raw sample files (codec type 4, and type 6 scrambled by
// the caller's table), optionally time-stretched on the way. Made by ZvEncoder::encoderWithType
// for one load of a deck or the pre-listen player and written chunk by chunk on its decode-ahead
// worker; every write is flushed, so a reader on another thread may follow the files while they
// grow. Releasing it closes the files.
#pragma once

#include "audio/codecs/ZvEncoder.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDspDelegate.h"
#include "audio/dsp/ZvTimeStretch.h"

#include <cstdint>

namespace Zelvora::Codecs {

// The ring of frames waiting for the stretcher.
inline constexpr uint32_t kZvRawStretchRingFrames = 16384;

class ZvEncoderERaw : public ZvEncoder, public Dsp::ZvDspDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvEncoderERaw", &ZvEncoder::classRecord};

    static ZvEncoderERaw* alloc();

    // Creates (or empties) the files of codec type 4 or 6: rawChannelPath for each channel of a
    // non-interleaved layout, else the path itself. The layout comes from the "ZvEncoder..."
    // options; without options 44100 Hz, 2 channels, 16-bit signed packed, interleaved. For
    // float non-interleaved layouts "ZvEncoderTempo" (clamped to [0.7, 1.3]) and
    // "ZvEncoderTranspose" (clamped to [0.05, 2.0]) other than 1.0 make a high-quality time
    // stretcher that every write goes through. Releases itself and answers null for another
    // type, 0 or more than 8 channels, a bit count without a sample size, a file that cannot be
    // created, a stretcher that cannot be made, and for type 6 without a table
    // ("ZvEncoderUserValue", the table's full 64-bit address) or with samples (frames, when
    // interleaved) that are not whole 32-bit words.
    ZvEncoderERaw* initWithPath(const ZvString* path, int32_t codecType, const ZvDictionary* options);

    // Appends `frames` frames from `offset` frames into each buffer (one buffer per channel file,
    // else the first buffer), cut to what the buffers hold, and flushes every file. Type 6
    // scrambles the caller's samples in place before they are written. Answers the frames the
    // last file took; with a stretcher, the stretched frames this call wrote to each file (0
    // while the stretcher is still gathering input). Decode-ahead worker thread.
    int32_t write(Audio::ZvBufferList* bufferList, uint32_t frames, uint32_t offset) override;
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) override;
    int32_t codecType() override;

    // The stretcher's input: copies its block and hop of frames from the ring's read position
    // into each of its buffers and moves the read position on by what it asked for (at most
    // that many). Called by the stretcher inside write().
    uint32_t supplyFrames(uint32_t frames, Audio::ZvBufferList* bufferList, Dsp::ZvDsp* processor) noexcept override;

    float tempo() const noexcept { return tempo_; }
    float transpose() const noexcept { return transpose_; }
    bool isStretching() const noexcept { return stretcher_ != nullptr; }
    // How many files are open: the channels of a non-interleaved layout, else 1.
    uint32_t fileCount() const noexcept { return fileCount_; }

    const CLASSINFO* classInfo() const override;
    ~ZvEncoderERaw() override;

protected:
    ZvEncoderERaw() = default;

private:
    bool makeStretcher();
    int32_t writeStretched(Audio::ZvBufferList* bufferList, uint32_t frames, uint32_t offset);
    // Appends `units` units from `data` to file `index` (scrambled first for type 6, in place);
    // answers the units written.
    uint32_t appendToFile(uint32_t index, void* data, uint32_t units);

    ZvRawFileHandle files_[kZvRawMaxChannels];
    Audio::ZvStreamDescription description_{};
    int32_t codecType_ = 0;
    ZvObjectPtr<Dsp::ZvHqTimeStretch> stretcher_;
    ZvObjectPtr<Audio::ZvAudioBuffers> ring_;
    int64_t ringReadPosition_ = 0;
    // The stretcher points its records at its own output; ownOutput_ keeps the list's memory,
    // where type 6 scrambles a copy (the stretcher's output is its own, not ours to change).
    ZvObjectPtr<Audio::ZvAudioBuffers> outputList_;
    void* ownOutput_[kZvRawMaxChannels] = {};
    int64_t ringFrames_ = 0;
    float transpose_ = 1.0f;
    float tempo_ = 1.0f;
    const int32_t* table_ = nullptr;
    uint32_t fileCount_ = 0;
    // Bytes of one unit of file I/O: a sample (one file per channel) or a frame.
    uint32_t unitBytes_ = 0;
};

} // namespace Zelvora::Codecs
