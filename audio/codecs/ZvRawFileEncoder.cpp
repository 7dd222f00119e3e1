/*
 * Writes sample frames to one file per channel or to a single interleaved file, either straight
 * from the caller's buffers or through a time stretcher. On the stretched path, write() hands over
 * to writeStretched(), which queues input in a ring and runs the stretcher; the stretcher pulls
 * its input back through supplyFrames(), and its output goes to the files. Both paths end in
 * appendToFile(), where type 6 is scrambled. ringFrames_ and ringReadPosition_ are running frame
 * counts that are not wound back between writes, and their difference is the input still waiting.
 */
#include "audio/codecs/ZvRawFileEncoder.h"

#include "audio/codecs/ZvCodecTypes.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Zelvora::Codecs {

using Audio::ZvAudioBuffers;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;

ZvEncoderERaw* ZvEncoderERaw::alloc()
{
    return ZvNew("ZvEncoderERaw::alloc", [] { return new ZvEncoderERaw; });
}

ZvEncoderERaw* ZvEncoderERaw::initWithPath(const ZvString* path, int32_t codecType, const ZvDictionary* options)
{
    if (!path || (codecType != kZvCodecRawTest && codecType != kZvCodecRawEncrypted))
        return ZvFailInit(this);
    const ZvRawLayout layout = rawLayoutFromOptions(options, rawWriterKeys(), ZvRawSide::Writer);
    const uint32_t channels = layout.description.channelsPerFrame;
    // The channel limit also bounds the fixed arrays files_ and ownOutput_, which are indexed by
    // channel without further checks.
    if (channels == 0 || channels > kZvRawMaxChannels || layout.sampleBytes == 0)
        return ZvFailInit(this);
    description_ = layout.description;
    codecType_ = codecType;
    unitBytes_ = layout.unitBytes();
    tempo_ = layout.tempo;
    transpose_ = layout.transpose;

    if (codecType == kZvCodecRawEncrypted) {
        // Without its table nothing could read the file back; and the table works on whole
        // words, so every write must start and end on a word of the file.
        table_ = layout.hasUserValue ? rawTableFromUserValue(layout.userValue) : nullptr;
        // For example, interleaved 16-bit stereo has 4-byte units and passes, while 16-bit mono
        // has 2-byte units and is refused.
        if (!table_ || unitBytes_ % sizeof(int32_t) != 0)
            return ZvFailInit(this);
    }

    fileCount_ = layout.fileCount();
    for (uint32_t i = 0; i < fileCount_; ++i) {
        const ZvObjectPtr<ZvString> name =
            layout.isNonInterleaved() ? rawChannelPath(path, i) : ZvString::stringWithString(path);
        if (!name || !files_[i].open(name.get(), "w+b"))
            return ZvFailInit(this);
    }

    if ((tempo_ != 1.0f || transpose_ != 1.0f) && !makeStretcher())
        return ZvFailInit(this);
    return this;
}

bool ZvEncoderERaw::makeStretcher()
{
    stretcher_ = Dsp::ZvHqTimeStretch::timeStretchWithFormat(description_);
    if (!stretcher_)
        return false;
    ring_ = ZvAudioBuffers::buffersWithFormat(description_, kZvRawStretchRingFrames);
    outputList_ = ZvAudioBuffers::buffersWithFormat(description_, stretcher_->blockSize());
    // One output buffer per channel is required because the loop below and writeStretched() index
    // the list by channel.
    if (!ring_ || !outputList_ || outputList_->numberOfBuffers() < description_.channelsPerFrame)
        return false;
    // These pointers must be taken before the first process() call, while the records still point
    // at the list's own memory.
    for (uint32_t c = 0; c < description_.channelsPerFrame; ++c)
        ownOutput_[c] = outputList_->bufferList()->buffers[c].data;
    stretcher_->setDelegate(this);
    stretcher_->setSpeed(tempo_);
    stretcher_->setTranspose(transpose_);
    ringReadPosition_ = 0;
    return true;
}

ZvEncoderERaw::~ZvEncoderERaw()
{
    // The stretcher keeps this object as its delegate; it goes first.
    if (stretcher_)
        stretcher_->setDelegate(nullptr);
}

// The one place where samples reach a file. It answers 0 without writing when there is nothing to
// write, or when type 6 cannot scramble the data.
uint32_t ZvEncoderERaw::appendToFile(uint32_t index, void* data, uint32_t units)
{
    if (units == 0 || !data)
        return 0;
    if (codecType_ == kZvCodecRawEncrypted) {
        if (reinterpret_cast<uintptr_t>(data) % alignof(int32_t) != 0)
            return 0;
        // The scrambling depends on a word's place in the file, so it starts from the current byte
        // position divided by 4. After 1024 floats the position is 4096 and the next word is
        // number 1024, which keeps the result independent of how the writes are split.
        const int64_t start = files_[index].position();
        if (start < 0)
            return 0;
        auto* words = static_cast<int32_t*>(data);
        scrambleRawWords(words, words, uint32_t(uint64_t(units) * unitBytes_ / sizeof(int32_t)),
                         start / int64_t(sizeof(int32_t)), table_);
    }
    return files_[index].writeUnits(data, units, unitBytes_);
}

int32_t ZvEncoderERaw::write(ZvBufferList* bufferList, uint32_t frames, uint32_t offset)
{
    if (!bufferList || fileCount_ == 0 || frames == 0)
        return 0;
    if (stretcher_)
        return writeStretched(bufferList, frames, offset);

    const uint32_t buffers = std::min(bufferList->count, fileCount_);
    // The offset is in frames, and a unit is one frame's share of a file, so the same skip fits
    // both layouts.
    const uint64_t skip = uint64_t(offset) * unitBytes_;
    uint32_t written = 0;
    for (uint32_t i = 0; i < buffers; ++i) {
        const Audio::ZvBufferRecord& record = bufferList->buffers[i];
        uint32_t units = 0;
        // With 4096 bytes, 4-byte units and an offset of 1000, the skip is 4000 bytes and at most
        // 24 units remain. The size test comes first because the unsigned subtraction would wrap.
        if (record.data && record.byteSize > skip)
            units = uint32_t(std::min<uint64_t>(frames, (record.byteSize - skip) / unitBytes_));
        written = appendToFile(i, static_cast<uint8_t*>(record.data) + (record.data ? skip : 0), units);
    }
    return int32_t(std::min<uint32_t>(written, std::numeric_limits<int32_t>::max()));
}

// Works on one float buffer per channel. Input that does not yet fill a step stays in the ring for
// the next call, so the answer can be 0 although all frames were taken.
int32_t ZvEncoderERaw::writeStretched(ZvBufferList* bufferList, uint32_t frames, uint32_t offset)
{
    const uint32_t channels = description_.channelsPerFrame;
    if (bufferList->count < channels)
        return 0;
    const uint64_t skip = uint64_t(offset) * sizeof(float);
    uint32_t available = frames;
    for (uint32_t c = 0; c < channels; ++c) {
        const Audio::ZvBufferRecord& record = bufferList->buffers[c];
        if (!record.data || record.byteSize <= skip)
            return 0;
        // The shortest channel sets the count for all of them, since they share one ring position.
        available = uint32_t(std::min<uint64_t>(available, (record.byteSize - skip) / sizeof(float)));
    }

    ZvBufferList* output = outputList_->bufferList();
    int64_t total = 0;
    uint32_t done = 0;
    while (done < available) {
        // The ring never holds more than the stretcher has not read yet: a long write goes
        // in as many pieces as it takes.
        const auto room = uint32_t(kZvRawStretchRingFrames - (ringFrames_ - ringReadPosition_));
        // With 300 frames waiting, the room is 16084, so a write of 20000 frames starts with a
        // piece of 16084.
        const uint32_t piece = std::min(available - done, room);
        if (piece == 0)
            break;
        for (uint32_t c = 0; c < channels; ++c) {
            const auto* source =
                reinterpret_cast<const float*>(static_cast<const uint8_t*>(bufferList->buffers[c].data) + skip) + done;
            void* first = nullptr;
            void* second = nullptr;
            uint32_t firstFrames = 0;
            uint32_t secondFrames = 0;
            // A span that crosses the ring's end comes back as two runs: 1000 frames from position
            // 16000 split into 384 and 616.
            ring_->ringSegments(c, ringFrames_, 1, piece, &first, &firstFrames, &second, &secondFrames);
            if (firstFrames)
                std::memcpy(first, source, std::size_t(firstFrames) * sizeof(float));
            if (secondFrames)
                std::memcpy(second, source + firstFrames, std::size_t(secondFrames) * sizeof(float));
        }
        // Moved on only after every channel is copied, because all channels write at the same ring
        // position.
        ringFrames_ += piece;
        done += piece;

        // Strictly more than one block must be waiting; exactly one block stays queued.
        while (int64_t(stretcher_->blockSize()) < ringFrames_ - ringReadPosition_) {
            const int64_t before = ringReadPosition_;
            // This call reaches supplyFrames(), which advances ringReadPosition_; the loop
            // condition and the check below rely on that.
            const uint32_t produced = stretcher_->process(0, output);
            for (uint32_t c = 0; c < channels; ++c) {
                Audio::ZvBufferRecord& record = output->buffers[c];
                record.byteSize = produced * uint32_t(sizeof(float));
                void* samples = record.data;
                if (codecType_ == kZvCodecRawEncrypted && samples) {
                    std::memcpy(ownOutput_[c], samples, record.byteSize);
                    samples = ownOutput_[c];
                }
                appendToFile(c, samples, produced);
            }
            total += produced;
            if (ringReadPosition_ == before)
                break; // a step that takes no input would never end the loop
        }
    }
    return int32_t(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

uint32_t ZvEncoderERaw::supplyFrames(uint32_t frames, ZvBufferList* bufferList, Dsp::ZvDsp* /*processor*/) noexcept
{
    if (!ring_ || !stretcher_ || !bufferList)
        return 0;
    // More is copied than is consumed, so successive calls overlap. With a block of 4096, a hop of
    // 1024 and 1024 frames asked for, 5120 are copied if the buffer has room, but the position
    // moves by 1024.
    const uint32_t block = stretcher_->blockSize() + stretcher_->hopSize();
    const uint32_t buffers = std::min(bufferList->count, description_.channelsPerFrame);
    for (uint32_t i = 0; i < buffers; ++i) {
        Audio::ZvBufferRecord& record = bufferList->buffers[i];
        if (!record.data)
            continue;
        const uint32_t count = std::min<uint32_t>(block, record.byteSize / sizeof(float));
        void* first = nullptr;
        void* second = nullptr;
        uint32_t firstFrames = 0;
        uint32_t secondFrames = 0;
        ring_->ringSegments(i, ringReadPosition_, 1, count, &first, &firstFrames, &second, &secondFrames);
        auto* target = static_cast<float*>(record.data);
        if (firstFrames)
            std::memcpy(target, first, std::size_t(firstFrames) * sizeof(float));
        if (secondFrames)
            std::memcpy(target + firstFrames, second, std::size_t(secondFrames) * sizeof(float));
    }
    const uint32_t advanced = std::min(frames, block);
    // Advanced once, after the loop, so that every channel reads from the same position.
    ringReadPosition_ += advanced;
    return advanced;
}

ZvStreamDescription* ZvEncoderERaw::streamFormat(ZvStreamDescription* description)
{
    if (description)
        *description = description_;
    return description;
}

int32_t ZvEncoderERaw::codecType()
{
    return codecType_;
}

const CLASSINFO* ZvEncoderERaw::classInfo() const
{
    return &classRecord;
}

} // namespace Zelvora::Codecs
