// ZvDecoderERaw: reads the program's raw sample files (codec type 4, and type 6 scrambled by
// the caller's table) while a writer may still be appending to them. Made by the decoder
// factories (the decoder cache opens type 4 over a deck's temporary files) and owned by its
// maker; read and sought from one thread at a time (the cache's worker). It never locks the
// files: its length follows their sizes.
#pragma once

#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/dsp/ZvAudioBuffers.h"

#include <cstdint>

namespace Zelvora::Codecs {

class ZvDecoderERaw : public ZvDecoderFile
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecoderERaw", &ZvDecoderFile::classRecord};

    static ZvDecoderERaw* alloc();

    // Opens by the lower-cased extension ("test" type 4, "eraw" type 6) the files
    // "<temporary folder>/P<i>_<path>" (one per channel) or, for an interleaved layout, the path
    // itself. Otherwise as initWithPathAndType.
    virtual ZvDecoderERaw* initWithPath(const ZvString* path, const ZvDictionary* options);
    // Opens codec type 4 or 6 over the by-type names (rawChannelPath for each channel of a
    // non-interleaved layout, else the path itself). The layout comes from the "ZvDecoder..."
    // options; without options 44100 Hz, 2 channels, 16-bit signed packed. Releases itself and
    // answers null for another type, 0 or more than 8 channels, a bit count without a sample
    // size, a file that does not open, and for type 6 without a table ("ZvDecoderUserValue",
    // the table's full 64-bit address) or with samples (frames, when interleaved) that are not
    // whole 32-bit words.
    virtual ZvDecoderERaw* initWithPathAndType(const ZvString* path, int32_t codecType,
                                               const ZvDictionary* options);

    // Reads up to `packets` frames: one buffer per channel file (non-interleaved), else the
    // first buffer, each cut to its byte size. Answers the frames every channel read; a channel
    // file that gave more (its writer is ahead) is moved back, so the channels stay in step.
    // Fewer frames than asked (0 at the end) while the writer has not yet written that far.
    uint32_t read(uint32_t packets, Audio::ZvBufferList* bufferList, uint32_t offset) override;
    // The frames every channel file holds now; the position is kept.
    int64_t frameCount() override;
    Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) override;
    uint32_t framesPerPacket() override;
    int32_t codecType() override;
    int32_t bitRate() override;
    // The first file's position in frames.
    int64_t position() override;
    // Moves every file to its end; answers position().
    int64_t seekToEnd() override;
    // Moves every file to `frame` (a negative frame becomes 0); answers that frame.
    int64_t seek(int64_t frame) override;

    // How many files are open: the channels of a non-interleaved layout, else 1.
    uint32_t fileCount() const noexcept { return fileCount_; }

    const CLASSINFO* classInfo() const override;
    ~ZvDecoderERaw() override;

protected:
    ZvDecoderERaw() = default;

private:
    ZvDecoderERaw* open(const ZvString* path, int32_t codecType, const ZvDictionary* options, bool byPath);
    // Reads up to `units` units of file `index` into `destination`, through the scratch list
    // and the table for type 6.
    uint32_t readFile(uint32_t index, uint8_t* destination, uint32_t units);
    bool makeScratch(uint32_t frames);

    ZvRawFileHandle files_[kZvRawMaxChannels];
    Audio::ZvStreamDescription description_{};
    int32_t codecType_ = 0;
    const int32_t* table_ = nullptr;
    // Type 6 only: the file's words land here before they are restored into the caller's list.
    ZvObjectPtr<Audio::ZvAudioBuffers> scratch_;
    uint32_t scratchUnits_ = 0;
    uint32_t fileCount_ = 0;
    // Bytes of one unit of file I/O: a sample (one file per channel) or a frame.
    uint32_t unitBytes_ = 0;
};

} // namespace Zelvora::Codecs
